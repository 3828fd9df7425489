// Standard base 64 (the alphabet A-Z a-z 0-9 + /, padded with '=') for the binary results of
// the protector: a protected binary value travels as text.
//
// Decoding is strict, so that every protected value has exactly one spelling: the length is a
// multiple of four, only the alphabet appears before the padding, at most two '=' close the
// text and the bits the padding leaves unused are zero. No blanks or line breaks are accepted.
#pragma once

#include <cstdint>
#include <span>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace nvpi_standin {

// The length of the base 64 text of `n` bytes.
constexpr std::size_t Base64Length(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the base 64 text of `bytes` to `out`. The buffer's QX_ENOMEM / QX_ENOBUFS (nothing
// appended then).
QX_RESULT Base64Encode(std::span<const std::uint8_t> bytes, QX_BUFFER* out);

// Appends the bytes that the base 64 `text` stands for to `out`. QX_EILSEQ for a text that is
// not strict base 64 (nothing appended then); the buffer's failures.
QX_RESULT Base64Decode(std::span<const std::uint8_t> text, QX_BUFFER* out);

}  // namespace nvpi_standin
