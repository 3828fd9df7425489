#include "qxpr/sponge.h"

#include <algorithm>
#include <cassert>

#include "qxpr/memory.h"

namespace qxpr {

void Sponge256::Absorb(std::span<const std::uint8_t> bytes) noexcept {
  assert(!squeezing_);
  for (const std::uint8_t b : bytes) {
    KeccakXorByte(state_, pos_, b);
    if (++pos_ == kRate) {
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
  for (std::uint8_t& b : bytes) {
    if (pos_ == kRate) {
      KeccakF1600(state_);
      pos_ = 0;
    }
    b ^= KeccakByte(state_, pos_++);
  }
}

void Sponge256::Wipe() noexcept {
  QX_MemWipe(state_.data(), sizeof state_);
  pos_ = 0;
  squeezing_ = false;
}

}  // namespace qxpr
