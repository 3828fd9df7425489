#include "qxpr/entropy_pool.h"

#include <array>

#include "qxpr/memory.h"

namespace qxpr {

namespace {

// "qx_entropy" with its terminating NUL.
constexpr std::array<std::uint8_t, 11> kLabel = {'q', 'x', '_', 'e', 'n', 't',
                                                  'r', 'o', 'p', 'y', 0};

constexpr std::uint8_t kPadFirst = 0x01;  // the 1 right after the input
constexpr std::uint8_t kPadLast = 0x02;   // the 1 in rate bit 1025, bit 1 of byte 128

}  // namespace

EntropyPool::EntropyPool() noexcept { Feed(kLabel); }

EntropyPool::~EntropyPool() { QX_MemWipe(state_.data(), sizeof(state_)); }

void EntropyPool::Feed(std::span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t byte : bytes) {
    KeccakXorByte(state_, in_pos_, byte);
    Absorbed();
  }
  out_pos_ = kRateBytes;
}

void EntropyPool::Fetch(std::span<std::uint8_t> out) noexcept {
  for (std::uint8_t& byte : out) {
    if (out_pos_ == kRateBytes) Duplex();
    byte = KeccakByte(state_, out_pos_);
    // XOR-ing the byte into itself clears it: to the duplex, the byte handed out is input.
    KeccakXorByte(state_, out_pos_, byte);
    ++out_pos_;
    Absorbed();
  }
}

void EntropyPool::Absorbed() noexcept {
  if (++in_pos_ == kRateBytes) Duplex();
}

void EntropyPool::Duplex() noexcept {
  KeccakXorByte(state_, in_pos_, kPadFirst);
  KeccakXorByte(state_, kRateBytes, kPadLast);
  KeccakF1600(state_);
  in_pos_ = 0;
  out_pos_ = 0;
}

}  // namespace qxpr
