// Integers to text and back, and hexadecimal text to bytes, all with explicit result codes.
//
// Parsing is strict: the whole given range must be the number, so a stray byte in a field of
// a message or file is reported rather than ignored. Digits beyond 9 are the letters a..z
// (either case when parsing, lower case when writing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qxpr/result.h"

// Writes `value` in `base` (2..36) into `buf` (`size` bytes including the NUL); the signed
// variant writes a leading '-' for negative values. QX_EINVAL for another base, a null `buf`
// or a size of 0; QX_ERANGE when the text does not fit (`buf` then holds an empty text).
QX_RESULT QX_StrFromU64(char* buf, std::size_t size, std::uint64_t value, int base);
QX_RESULT QX_StrFromI64(char* buf, std::size_t size, std::int64_t value, int base);

// Parses exactly `len` bytes at `text` as an integer in `base` (2..36): an optional sign ('+'
// or '-' for the signed kinds, only '+' for the unsigned ones) followed by digits only.
// Results: QX_EINVAL for an empty text, no digit where the first is due, a bad base or a null
// `out`; QX_EILSEQ when a later byte is not a digit; QX_ERANGE when the value does not fit the
// type. `*out` always receives the value of the digits accepted before the stop (0 when none).
QX_RESULT QX_StrToI32(const char* text, std::size_t len, int base, std::int32_t* out);
QX_RESULT QX_StrToI64(const char* text, std::size_t len, int base, std::int64_t* out);
QX_RESULT QX_StrToU32(const char* text, std::size_t len, int base, std::uint32_t* out);
QX_RESULT QX_StrToU64(const char* text, std::size_t len, int base, std::uint64_t* out);

// Skips leading spaces and tabs of the `len` bytes at `text`, then parses the rest strictly
// in base 10 as above (trailing blanks are bytes that are not digits: QX_EILSEQ).
QX_RESULT QX_StrTrimToI32(const char* text, std::size_t len, std::int32_t* out);
QX_RESULT QX_StrTrimToI64(const char* text, std::size_t len, std::int64_t* out);
QX_RESULT QX_StrTrimToU32(const char* text, std::size_t len, std::uint32_t* out);
QX_RESULT QX_StrTrimToU64(const char* text, std::size_t len, std::uint64_t* out);

// How QX_HexToBytes treats an odd number of digits; without either flag it is QX_EINVAL.
enum : std::uint32_t {
  QX_HEX_ODD_LEADING_ZERO = 0x1,   // "abc" -> 0a bc, as a number is read
  QX_HEX_ODD_TRAILING_ZERO = 0x2,  // "abc" -> ab c0, as a nibble string is read
};

// Converts the `len` hexadecimal digits at `hex` (either case) into bytes at `out`, two digits
// per byte. `*written` (may be null) receives the number of bytes the text needs, also when
// the result is QX_ERANGE (`out_size` too small; nothing written). QX_EINVAL for a byte that
// is not a hex digit (bytes before it may be written), an odd length without an alignment
// flag, both flags, or null pointers.
QX_RESULT QX_HexToBytes(const char* hex, std::size_t len, std::uint8_t* out, std::size_t out_size,
                        std::size_t* written, std::uint32_t flags);

namespace qxpr {

// The strict parse over a string_view, for any of the four integer types above.
template <typename T>
QX_RESULT ParseInteger(std::string_view text, int base, T* out);

extern template QX_RESULT ParseInteger(std::string_view, int, std::int32_t*);
extern template QX_RESULT ParseInteger(std::string_view, int, std::int64_t*);
extern template QX_RESULT ParseInteger(std::string_view, int, std::uint32_t*);
extern template QX_RESULT ParseInteger(std::string_view, int, std::uint64_t*);

// Value of a digit in bases up to 36, or 36 for a byte that is no digit in any base.
constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

}  // namespace qxpr
