// The Keccak-f[1600] permutation, the core of the entropy pools.
//
// The state is 25 lanes of 64 bits; lane i holds the column x = i % 5 and row y = i / 5. The
// byte-oriented constructions built on it (sponge, duplex) see the state as 200 bytes, each
// lane contributing its bytes least significant first; KeccakByte and KeccakXorByte give that
// view without caring about the machine's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qxpr {

inline constexpr std::size_t kKeccakLanes = 25;
inline constexpr std::size_t kKeccakStateBytes = 8 * kKeccakLanes;

using KeccakState = std::array<std::uint64_t, kKeccakLanes>;

// Applies the 24 rounds of Keccak-f[1600] to `state` in place.
void KeccakF1600(KeccakState& state);

// Byte `index` (below kKeccakStateBytes; the caller keeps it in range) of the byte view.
constexpr std::uint8_t KeccakByte(const KeccakState& state, std::size_t index) {
  return static_cast<std::uint8_t>(state[index / 8] >> (8 * (index % 8)));
}

// XORs `value` into byte `index` (below kKeccakStateBytes) of the byte view.
constexpr void KeccakXorByte(KeccakState& state, std::size_t index, std::uint8_t value) {
  state[index / 8] ^= static_cast<std::uint64_t>(value) << (8 * (index % 8));
}

}  // namespace qxpr
