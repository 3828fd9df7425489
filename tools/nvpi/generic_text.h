// The protection format "GenericText_Internal": a keyed format-preserving transform.
//
// Text: each digit stays a digit, each letter 'A'-'Z' an upper-case letter and each letter
// 'a'-'z' a lower-case letter; every other byte passes unchanged, so the length and the shape of
// a value ("123-45", "Joao da Silva") survive and the result fits wherever the value did. The
// classified characters form a sequence of values (radix 10, 26 or 26 by position) that is
// enciphered as a whole with a 10-round unbalanced Feistel network: round r adds (protect) or
// subtracts (access), modulo each position's radix, a keyed pseudo-random value into one half,
// computed as KMAC256(key, [r] || tweak || values of the other half, "GenericText_Internal")
// with 2 bytes (little-endian) per target position. Even rounds change the first half (n / 2
// positions), odd rounds the rest; access runs the rounds backwards. The tweak is the text with
// every classified character replaced by its class letter ('9', 'A', 'a'): the transform does
// not change it, and two values of different shape never share a permutation.
//
// Binary: the same network with radix 256 over every byte; the round byte carries 0x80 and the
// tweak is the length as 8 bytes little-endian, so binary and text rounds never share an input.
// Protect gives the result in base 64, access takes base 64 and gives the bytes back.
//
// An object holds only the keyed state of KMAC256 (wiped when it goes); it is immutable and
// may be used by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qxpr/buffer.h"
#include "qxpr/kmac.h"
#include "qxpr/result.h"

namespace nvpi_standin {

inline constexpr std::string_view kGenericText = "GenericText_Internal";
inline constexpr std::size_t kProtectionKeySize = 32;
inline constexpr int kFeistelRounds = 10;

using ProtectionKey = std::span<const std::uint8_t, kProtectionKeySize>;

class GenericText {
 public:
  // Keys the transform with the 32-byte protection key (not kept; only the KMAC state).
  explicit GenericText(ProtectionKey key) noexcept : prf_(key, kGenericText) {}

  // Protects, resp. accesses, the text in place (same length, same classes). QX_OK, or
  // QX_ENOMEM for the working memory (the text is unchanged then).
  QX_RESULT ProtectText(std::span<std::uint8_t> text) const;
  QX_RESULT AccessText(std::span<std::uint8_t> text) const;

  // Appends the base 64 text of the protected `bytes` to `out`. The buffer's failures.
  QX_RESULT ProtectBinary(std::span<const std::uint8_t> bytes, QX_BUFFER* out) const;
  // Appends the bytes that the protected base 64 `text` stands for to `out`. QX_EILSEQ for a
  // text that is not strict base 64 (nothing appended); the buffer's failures.
  QX_RESULT AccessBinary(std::span<const std::uint8_t> text, QX_BUFFER* out) const;

 private:
  enum class Direction { kProtect, kAccess };

  QX_RESULT Text(std::span<std::uint8_t> text, Direction direction) const;
  // The network over `values`; `radix_of(k)` is the radix of position k (at most 256).
  template <typename RadixOf>
  QX_RESULT Feistel(std::span<std::uint8_t> values, RadixOf radix_of,
                    std::span<const std::uint8_t> tweak, std::uint8_t domain,
                    Direction direction) const;

  qxpr::Kmac256 prf_;
};

}  // namespace nvpi_standin
