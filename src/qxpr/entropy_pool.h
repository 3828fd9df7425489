// The entropy pool behind the strong generators: a Keccak-f[1600] duplex object.
//
// The rate is 1026 bits (capacity 574), so each duplexing call takes at most 128 whole bytes
// of input and still has room for its padding: a 1 bit right after the input and a 1 in the
// last rate bit (pad10*1). Entropy is fed in as input; output is fetched "with forgetting":
// every byte handed out is cleared in the state, and the cleared bytes count as the input of
// the next duplexing call. A byte once handed out can therefore not be read back from the
// pool, not even by someone who later sees the whole state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/entropy_sources.h"
#include "qxpr/keccak.h"

namespace qxpr {

// A pool is the sink the entropy sources feed.
class EntropyPool final : public EntropySink {
 public:
  // Input bytes of one duplexing call; the last two rate bits, in byte 128, are the padding's.
  static constexpr std::size_t kRateBytes = 128;

  // A cleared state with the label "qx_entropy" and its terminating NUL fed in, so that the
  // pool's output is bound to this construction.
  EntropyPool() noexcept;

  // Wipes the state.
  ~EntropyPool();

  EntropyPool(const EntropyPool&) = delete;
  EntropyPool& operator=(const EntropyPool&) = delete;

  // XORs `bytes` into the state from the current input position, making a duplexing call
  // whenever 128 input bytes are collected. The next fetch begins with a duplexing call, so
  // no output ever precedes the permutation of what was fed.
  void Feed(std::span<const std::uint8_t> bytes) noexcept override;

  // Fills `out` with output bytes, clearing each one in the state as it is taken.
  void Fetch(std::span<std::uint8_t> out) noexcept;

 private:
  void Absorbed() noexcept;
  void Duplex() noexcept;

  KeccakState state_{};
  std::size_t in_pos_ = 0;            // input bytes of the coming duplexing call
  std::size_t out_pos_ = kRateBytes;  // next output byte; kRateBytes asks for a duplexing call
};

}  // namespace qxpr
