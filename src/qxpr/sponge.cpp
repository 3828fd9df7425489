/*
 * Drives the Keccak sponge over state_: Absorb XORs input into the first kRate bytes and permutes
 * whenever pos_ reaches kRate, Finish pads and permutes once, then Squeeze and SqueezeXor read
 * rate bytes and permute before each further block. pos_ serves both phases, and squeezing_ has
 * assertions require all absorbing before the one Finish and all squeezing after it.
 */
#include "qxpr/sponge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cassert>

#include "qxpr/memory.h"

namespace qxpr {

namespace {

// The little-endian 64-bit word at `p` (the byte view of a lane).
std::uint64_t LoadLane(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    // Big-endian hosts build the word from the last byte down, so p[0] ends as the low byte, as
    // memcpy gives on little-endian hosts.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// XORs `lane`, in its byte view, into the 8 bytes at `p`.
void StoreLaneXor(std::uint8_t* p, std::uint64_t lane) {
  std::uint64_t v = LoadLane(p) ^ lane;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace

void Sponge256::Absorb(std::span<const std::uint8_t> bytes) noexcept {
  assert(!squeezing_);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // E.g. 10 bytes at pos_ 0 go in as one lane into state_[0] and then two single bytes, leaving
    // pos_ at 10.
    if (pos_ % 8 == 0 && bytes.size() - i >= 8) {  // whole lanes while they last
      state_[pos_ / 8] ^= LoadLane(bytes.data() + i);
      i += 8;
      pos_ += 8;
    } else {
      KeccakXorByte(state_, pos_++, bytes[i++]);
    }
    if (pos_ == kRate) {
      KeccakF1600(state_);
      pos_ = 0;
    }
  }
}

void Sponge256::AbsorbZerosToRate() noexcept {
  assert(!squeezing_);
  if (pos_ == 0) return;
  KeccakF1600(state_);  // zeros change nothing in the state: only the permutation is due
  pos_ = 0;
}

void Sponge256::Finish(std::uint8_t domain) noexcept {
  assert(!squeezing_);
  KeccakXorByte(state_, pos_, domain);
  // pos_ is below kRate here because Absorb resets it on reaching kRate; at kRate - 1 both padding
  // bytes land in the same byte.
  KeccakXorByte(state_, kRate - 1, 0x80);
  KeccakF1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge256::Squeeze(std::span<std::uint8_t> out) noexcept {
  std::ranges::fill(out, std::uint8_t{0});
  SqueezeXor(out);
}

void Sponge256::SqueezeXor(std::span<std::uint8_t> bytes) noexcept {
  assert(squeezing_);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (pos_ == kRate) {
      KeccakF1600(state_);
      pos_ = 0;
    }
    if (pos_ % 8 == 0 && bytes.size() - i >= 8) {
      StoreLaneXor(bytes.data() + i, state_[pos_ / 8]);
      i += 8;
      pos_ += 8;
    } else {
      bytes[i++] ^= KeccakByte(state_, pos_++);
    }
  }
}

void Sponge256::Wipe() noexcept {
  QX_MemWipe(state_.data(), sizeof state_);
  pos_ = 0;
  squeezing_ = false;
}

}  // namespace qxpr
