#include "qxpr/keccak.h"

#include <bit>

namespace qxpr {

namespace {

// Iota: the round constants, the output of the degree-8 LFSR placed at bit positions 2^j - 1.
constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho: the rotation of lane (x, y), at index x + 5y. Following pi's cycle from (1, 0), the
// t-th lane reached is rotated by the triangular number (t + 1)(t + 2) / 2 modulo 64.
constexpr std::array<int, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// Pi: lane (x, y) moves to (y, 2x + 3y).
constexpr std::size_t PiTarget(std::size_t i) {
  const std::size_t x = i % 5;
  const std::size_t y = i / 5;
  return y + 5 * ((2 * x + 3 * y) % 5);
}

// All loops below have constant bounds and index constant tables, so the compiler unrolls them
// and keeps the lanes in registers; written as loops they stay readable against the step
// definitions.
void Round(KeccakState& a, std::uint64_t constant) {
  // Theta: XOR each lane with the parities of the two neighbouring columns.
  std::array<std::uint64_t, 5> parity;
#pragma GCC unroll 5
  for (std::size_t x = 0; x < 5; ++x) {
    parity[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  }
  // Theta, rho and pi in one pass into b.
  KeccakState b;
#pragma GCC unroll 25
  for (std::size_t i = 0; i < kKeccakLanes; ++i) {
    const std::size_t x = i % 5;
    const std::uint64_t d = parity[(x + 4) % 5] ^ std::rotl(parity[(x + 1) % 5], 1);
    b[PiTarget(i)] = std::rotl(a[i] ^ d, kRho[i]);
  }
  // Chi: combine each row non-linearly.
#pragma GCC unroll 25
  for (std::size_t i = 0; i < kKeccakLanes; ++i) {
    const std::size_t row = i - i % 5;
    a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
  }
  // Iota.
  a[0] ^= constant;
}

}  // namespace

void KeccakF1600(KeccakState& state) {
  for (const std::uint64_t constant : kRoundConstants) Round(state, constant);
}

}  // namespace qxpr
