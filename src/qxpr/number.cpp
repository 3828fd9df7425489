/*
 * Converts 64-bit integers to text in bases 2 to 36, parses text into four integer types, and
 * decodes hexadecimal text into bytes. The writers build digits in a local array in WriteNumber
 * and copy them out only when they fit. Every parser, plain or trimmed, ends in ParseInteger,
 * which accumulates digits through the overflow-checked AddDigit. QX_HexToBytes checks flags and
 * sizes before DecodeHex writes anything.
 */
#include "qxpr/number.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace {

// Indexed by digit value, so the first `base` characters are the digits of that base; writing uses
// only these lower-case letters.
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

bool ValidBase(int base) { return base >= 2 && base <= 36; }

std::string_view ViewOf(const char* text, std::size_t len) {
  return text != nullptr ? std::string_view(text, len) : std::string_view{};
}

QX_RESULT WriteNumber(char* buf, std::size_t size, bool negative, std::uint64_t magnitude,
                      int base) {
  if (!ValidBase(base) || buf == nullptr || size == 0) return QX_EINVAL;
  std::array<char, 66> text{};  // 64 binary digits, a sign and the NUL
  // Digits fill backwards from the last slot, which stays the zero-initialized NUL; 255 in base 10
  // puts '5', '5', '2' at 64, 63 and 62, so pos ends at 62 and length is 4.
  std::size_t pos = text.size() - 1;
  // do-while so that zero still writes the single digit '0'.
  do {
    text[--pos] = kDigits[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (negative) text[--pos] = '-';
  const std::size_t length = text.size() - pos;  // with the NUL
  // A text that does not fit leaves an empty string rather than a truncated number; `size` is at
  // least 1 here, so buf[0] is in range.
  if (length > size) {
    buf[0] = '\0';
    return QX_ERANGE;
  }
  std::memcpy(buf, text.data() + pos, length);
  return QX_OK;
}

// Adds one digit to `value`, away from zero for positive texts and toward the minimum for
// negative ones, so the most negative value parses without passing through an overflow.
template <typename T>
bool AddDigit(T& value, int base, int digit, bool negative) {
  // Multiply first, then add or subtract, each step checked. For int32 "-2147483648" the value
  // goes -214748364, -2147483640, -2147483648 and never needs +2147483648.
  T next;
  if (__builtin_mul_overflow(value, static_cast<T>(base), &next)) return false;
  return negative ? !__builtin_sub_overflow(next, static_cast<T>(digit), &value)
                  : !__builtin_add_overflow(next, static_cast<T>(digit), &value);
}

template <typename T>
QX_RESULT ParseTrimmed(const char* text, std::size_t len, T* out) {
  std::string_view view = ViewOf(text, len);
  const std::size_t first = view.find_first_not_of(" \t");
  // All-blank input leaves an empty view, which ParseInteger rejects as QX_EINVAL; trailing blanks
  // stay and fail later as non-digits.
  view.remove_prefix(first == std::string_view::npos ? view.size() : first);
  return qxpr::ParseInteger(view, 10, out);
}

// `out` must hold the byte count QX_HexToBytes computed. With odd length and `leading_zero`, the
// first digit is a byte on its own; otherwise the last lone digit gets a low nibble of 0, so "abc"
// gives 0a bc or ab c0.
QX_RESULT DecodeHex(std::string_view hex, std::uint8_t* out, bool leading_zero) {
  std::size_t i = 0;
  std::size_t o = 0;
  if (hex.size() % 2 != 0 && leading_zero) {
    const int digit = qxpr::DigitValue(hex[i++]);
    if (digit >= 16) return QX_EINVAL;
    out[o++] = static_cast<std::uint8_t>(digit);
  }
  for (; i < hex.size(); i += 2) {
    const int high = qxpr::DigitValue(hex[i]);
    const int low = i + 1 < hex.size() ? qxpr::DigitValue(hex[i + 1]) : 0;
    if (high >= 16 || low >= 16) return QX_EINVAL;
    out[o++] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return QX_OK;
}

}  // namespace

namespace qxpr {

template <typename T>
QX_RESULT ParseInteger(std::string_view text, int base, T* out) {
  // Zeroed before the other checks, so every later return leaves a defined value: the digits
  // accepted so far.
  if (out == nullptr) return QX_EINVAL;
  *out = 0;
  if (!ValidBase(base) || text.empty()) return QX_EINVAL;
  // Only signed types take '-'; for unsigned ones the '-' stays and fails the first-digit check as
  // QX_EINVAL.
  const bool negative = std::is_signed_v<T> && text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // A missing or bad first digit, including a bare sign, is QX_EINVAL; a bad later byte is
  // QX_EILSEQ.
  if (text.empty() || DigitValue(text.front()) >= base) return QX_EINVAL;
  T value = 0;
  for (const char c : text) {
    const int digit = DigitValue(c);
    if (digit >= base) return QX_EILSEQ;
    if (!AddDigit(value, base, digit, negative)) return QX_ERANGE;
    *out = value;
  }
  return QX_OK;
}

template QX_RESULT ParseInteger(std::string_view, int, std::int32_t*);
template QX_RESULT ParseInteger(std::string_view, int, std::int64_t*);
template QX_RESULT ParseInteger(std::string_view, int, std::uint32_t*);
template QX_RESULT ParseInteger(std::string_view, int, std::uint64_t*);

}  // namespace qxpr

QX_RESULT QX_StrFromU64(char* buf, std::size_t size, std::uint64_t value, int base) {
  return WriteNumber(buf, size, false, value, base);
}

QX_RESULT QX_StrFromI64(char* buf, std::size_t size, std::int64_t value, int base) {
  // Unsigned negation keeps the magnitude of the most negative value exact.
  const auto magnitude = static_cast<std::uint64_t>(value);
  return WriteNumber(buf, size, value < 0, value < 0 ? 0 - magnitude : magnitude, base);
}

QX_RESULT QX_StrToI32(const char* text, std::size_t len, int base, std::int32_t* out) {
  return qxpr::ParseInteger(ViewOf(text, len), base, out);
}

QX_RESULT QX_StrToI64(const char* text, std::size_t len, int base, std::int64_t* out) {
  return qxpr::ParseInteger(ViewOf(text, len), base, out);
}

QX_RESULT QX_StrToU32(const char* text, std::size_t len, int base, std::uint32_t* out) {
  return qxpr::ParseInteger(ViewOf(text, len), base, out);
}

QX_RESULT QX_StrToU64(const char* text, std::size_t len, int base, std::uint64_t* out) {
  return qxpr::ParseInteger(ViewOf(text, len), base, out);
}

QX_RESULT QX_StrTrimToI32(const char* text, std::size_t len, std::int32_t* out) {
  return ParseTrimmed(text, len, out);
}

QX_RESULT QX_StrTrimToI64(const char* text, std::size_t len, std::int64_t* out) {
  return ParseTrimmed(text, len, out);
}

QX_RESULT QX_StrTrimToU32(const char* text, std::size_t len, std::uint32_t* out) {
  return ParseTrimmed(text, len, out);
}

QX_RESULT QX_StrTrimToU64(const char* text, std::size_t len, std::uint64_t* out) {
  return ParseTrimmed(text, len, out);
}

QX_RESULT QX_HexToBytes(const char* hex, std::size_t len, std::uint8_t* out, std::size_t out_size,
                        std::size_t* written, std::uint32_t flags) {
  const bool leading = (flags & QX_HEX_ODD_LEADING_ZERO) != 0;
  const bool trailing = (flags & QX_HEX_ODD_TRAILING_ZERO) != 0;
  if ((hex == nullptr && len > 0) || (leading && trailing) ||
      (flags & ~(QX_HEX_ODD_LEADING_ZERO | QX_HEX_ODD_TRAILING_ZERO)) != 0 ||
      (len % 2 != 0 && !leading && !trailing)) {
    return QX_EINVAL;
  }
  // Rounds up: 3 digits need 2 bytes, 6 need 3. `*written` is set before the range check so a
  // caller can size a retry.
  const std::size_t needed = len / 2 + len % 2;
  if (written != nullptr) *written = needed;
  if (needed > out_size) return QX_ERANGE;
  if (out == nullptr && needed > 0) return QX_EINVAL;
  return DecodeHex(ViewOf(hex, len), out, leading);
}
