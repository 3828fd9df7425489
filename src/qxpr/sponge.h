// The Keccak sponge of SHAKE256 and cSHAKE256 (capacity 512 bits, rate 136 bytes).
//
// A Sponge256 absorbs bytes, is finished once with the domain bits of its function (SHAKE256
// or cSHAKE256) and then squeezes as many bytes as wanted. It is a plain value: copying one
// copies the absorbed state, which is how a keyed prefix is computed once and reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/keccak.h"

namespace qxpr {

class Sponge256 {
 public:
  static constexpr std::size_t kRate = 136;

  // The domain bits that follow the input, with the first padding bit (FIPS 202, SP 800-185).
  static constexpr std::uint8_t kShake = 0x1F;
  static constexpr std::uint8_t kCshake = 0x04;

  Sponge256() = default;
  Sponge256(const Sponge256&) = default;
  Sponge256& operator=(const Sponge256&) = default;
  ~Sponge256() { Wipe(); }

  // XORs `bytes` into the state, permuting at every full rate. Only before Finish.
  void Absorb(std::span<const std::uint8_t> bytes) noexcept;
  // Absorbs zero bytes up to the next multiple of the rate (the end of a bytepad).
  void AbsorbZerosToRate() noexcept;
  // Pads with `domain` and the last padding bit and switches to squeezing. Once.
  void Finish(std::uint8_t domain) noexcept;
  // Fills `out` with the next output bytes. Only after Finish.
  void Squeeze(std::span<std::uint8_t> out) noexcept;
  // XORs the next output bytes into `bytes` (as Squeeze, without a buffer of its own).
  void SqueezeXor(std::span<std::uint8_t> bytes) noexcept;
  // Clears the state (the sponge starts again empty).
  void Wipe() noexcept;

 private:
  KeccakState state_{};
  std::size_t pos_ = 0;  // next byte of the rate to absorb into or squeeze from
  bool squeezing_ = false;
};

// SHAKE256 of the concatenation of what Absorb is given, as a running transcript.
class Shake256 {
 public:
  void Absorb(std::span<const std::uint8_t> bytes) noexcept { sponge_.Absorb(bytes); }
  // Finishes the transcript and fills `out`; the transcript is then spent.
  void Squeeze(std::span<std::uint8_t> out) noexcept {
    if (!finished_) sponge_.Finish(Sponge256::kShake);
    finished_ = true;
    sponge_.Squeeze(out);
  }

 private:
  Sponge256 sponge_;
  bool finished_ = false;
};

}  // namespace qxpr
