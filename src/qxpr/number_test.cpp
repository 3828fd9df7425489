/*
 * Exercises the conversions through their C entry points: writing in several bases with exact
 * buffer limits, strict parsing with its result codes and the partial value left in `*out`, the
 * blank-skipping variants, and hex decoding under both odd-length flags. Table cases run in loops,
 * and each failure message names its input.
 */
#include "qxpr/number.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(NumberTest, UnsignedAndSignedToText) {
  struct Case {
    std::int64_t value;
    bool is_signed;
    int base;
    const char* expected;
  };
  const Case cases[] = {
      {255, false, 16, "ff"},
      {0, false, 10, "0"},
      {35, false, 36, "z"},
      {-1, false, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
      {-255, true, 16, "-ff"},
      {std::numeric_limits<std::int64_t>::min(), true, 10, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    // 70 bytes exceeds any output, so every case should return QX_OK.
    std::array<char, 70> buf{};
    const QX_RESULT rc = c.is_signed ? QX_StrFromI64(buf.data(), buf.size(), c.value, c.base)
                                     : QX_StrFromU64(buf.data(), buf.size(),
                                                     static_cast<std::uint64_t>(c.value), c.base);
    EXPECT_EQ(rc, QX_OK) << c.expected;
    EXPECT_STREQ(buf.data(), c.expected);
  }
}

TEST(NumberTest, ToTextRejectsBadBasesAndShortBuffers) {
  std::array<char, 8> buf{};
  EXPECT_EQ(QX_StrFromU64(buf.data(), buf.size(), 255, 37), QX_EINVAL);
  EXPECT_EQ(QX_StrFromU64(buf.data(), buf.size(), 255, 1), QX_EINVAL);
  EXPECT_EQ(QX_StrFromU64(nullptr, 8, 255, 10), QX_EINVAL);
  // "255" needs 4 bytes with the NUL, so 3 fails and leaves an empty text; "-255" likewise needs 5
  // bytes.
  EXPECT_EQ(QX_StrFromU64(buf.data(), 3, 255, 10), QX_ERANGE);
  EXPECT_STREQ(buf.data(), "");
  EXPECT_EQ(QX_StrFromI64(buf.data(), 4, -255, 10), QX_ERANGE);
  EXPECT_EQ(QX_StrFromI64(buf.data(), 5, -255, 10), QX_OK);
  EXPECT_STREQ(buf.data(), "-255");
}

// Each case parses `text` as all four types; `rc` and `value` per type, value as text.
struct ParseCase {
  std::string_view text;
  int base;
  QX_RESULT rc_i32;
  // Expected int32 value after the call, including the digits accepted before a failure.
  std::int64_t i32;
  QX_RESULT rc_u64;
  std::uint64_t u64;
};

TEST(NumberTest, StrictParseOfSignedAndUnsigned) {
  // On failure the value is the digits accepted before the stop: "2147483648" overflows int32 at
  // its last digit, leaving 214748364, yet fits uint64. A leading blank is QX_EINVAL and a
  // trailing one QX_EILSEQ.
  const ParseCase cases[] = {
      {"12x", 10, QX_EILSEQ, 12, QX_EILSEQ, 12},
      {"-", 10, QX_EINVAL, 0, QX_EINVAL, 0},
      {"", 10, QX_EINVAL, 0, QX_EINVAL, 0},
      {"x1", 10, QX_EINVAL, 0, QX_EINVAL, 0},
      {" 1", 10, QX_EINVAL, 0, QX_EINVAL, 0},
      {"1 ", 10, QX_EILSEQ, 1, QX_EILSEQ, 1},
      {std::string_view("12\0", 3), 10, QX_EILSEQ, 12, QX_EILSEQ, 12},
      {"+42", 10, QX_OK, 42, QX_OK, 42},
      {"-42", 10, QX_OK, -42, QX_EINVAL, 0},
      {"ff", 16, QX_OK, 255, QX_OK, 255},
      {"FF", 16, QX_OK, 255, QX_OK, 255},
      {"fg", 16, QX_EILSEQ, 15, QX_EILSEQ, 15},
      {"z", 36, QX_OK, 35, QX_OK, 35},
      {"102", 2, QX_EILSEQ, 2, QX_EILSEQ, 2},
      {"1", 37, QX_EINVAL, 0, QX_EINVAL, 0},
      {"2147483647", 10, QX_OK, 2147483647, QX_OK, 2147483647},
      {"2147483648", 10, QX_ERANGE, 214748364, QX_OK, 2147483648},
      {"-2147483648", 10, QX_OK, -2147483648LL, QX_EINVAL, 0},
      {"-2147483649", 10, QX_ERANGE, -214748364, QX_EINVAL, 0},
      {"18446744073709551615", 10, QX_ERANGE, 1844674407, QX_OK, 18446744073709551615ull},
      {"18446744073709551616", 10, QX_ERANGE, 1844674407, QX_ERANGE, 1844674407370955161ull},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Start from nonzero values so the checks prove `*out` is rewritten even when parsing fails at
    // the first byte.
    std::int32_t i32 = -1;
    std::uint64_t u64 = 1;
    EXPECT_EQ(QX_StrToI32(c.text.data(), c.text.size(), c.base, &i32), c.rc_i32);
    EXPECT_EQ(i32, c.i32);
    EXPECT_EQ(QX_StrToU64(c.text.data(), c.text.size(), c.base, &u64), c.rc_u64);
    EXPECT_EQ(u64, c.u64);
  }
}

TEST(NumberTest, SixtyFourAndThirtyTwoBitLimits) {
  std::int64_t i64 = 0;
  std::uint32_t u32 = 0;
  const auto i64_of = [&](std::string_view text) {
    return QX_StrToI64(text.data(), text.size(), 10, &i64);
  };
  const auto u32_of = [&](std::string_view text) {
    return QX_StrToU32(text.data(), text.size(), 10, &u32);
  };
  EXPECT_EQ(i64_of("9223372036854775807"), QX_OK);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(i64_of("-9223372036854775808"), QX_OK);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(i64_of("9223372036854775808"), QX_ERANGE);
  EXPECT_EQ(i64_of("-9223372036854775809"), QX_ERANGE);
  // The negative overflow stops at the last digit after accumulating toward the minimum, so the
  // first 18 digits remain as a negative value.
  EXPECT_EQ(i64, -922337203685477580);
  EXPECT_EQ(u32_of("4294967295"), QX_OK);
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(u32_of("4294967296"), QX_ERANGE);
  EXPECT_EQ(QX_StrToU32("123", 2, 10, &u32), QX_OK);  // exactly the given length
  EXPECT_EQ(u32, 12u);
  EXPECT_EQ(QX_StrToU32("1", 1, 10, nullptr), QX_EINVAL);
}

TEST(NumberTest, TrimmedParseSkipsLeadingBlanksOnly) {
  struct Case {
    std::string_view text;
    QX_RESULT rc;
    std::int32_t value;
  };
  // "0x10" accepts the leading 0 and stops at 'x'; all-blank input is empty after trimming, hence
  // QX_EINVAL.
  const Case cases[] = {
      {" \t42", QX_OK, 42}, {"  -7", QX_OK, -7}, {" \t ", QX_EINVAL, 0},
      {"42 ", QX_EILSEQ, 42}, {"0x10", QX_EILSEQ, 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = -1;
    EXPECT_EQ(QX_StrTrimToI32(c.text.data(), c.text.size(), &value), c.rc) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  std::uint64_t u64 = 0;
  // 22 bytes: two spaces and the 20 digits of the uint64 maximum.
  EXPECT_EQ(QX_StrTrimToU64("  18446744073709551615", 22, &u64), QX_OK);
  EXPECT_EQ(u64, 18446744073709551615ull);
}

TEST(NumberTest, HexToBytes) {
  struct Case {
    std::string_view hex;
    std::uint32_t flags;
    QX_RESULT rc;
    std::vector<std::uint8_t> bytes;
  };
  // "1 " has even length yet fails on the blank; without a flag, the odd-length "abc" is
  // QX_EINVAL.
  const Case cases[] = {
      {"0aFf", 0, QX_OK, {0x0a, 0xff}},
      {"", 0, QX_OK, {}},
      {"abc", 0, QX_EINVAL, {}},
      {"abc", QX_HEX_ODD_LEADING_ZERO, QX_OK, {0x0a, 0xbc}},
      {"abc", QX_HEX_ODD_TRAILING_ZERO, QX_OK, {0xab, 0xc0}},
      {"abc", QX_HEX_ODD_LEADING_ZERO | QX_HEX_ODD_TRAILING_ZERO, QX_EINVAL, {}},
      {"g0", 0, QX_EINVAL, {}},
      {"0g", 0, QX_EINVAL, {}},
      {"1 ", 0, QX_EINVAL, {}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> out{};
    // Starts at 99 so a passing case proves `written` was set; it then bounds the bytes compared.
    std::size_t written = 99;
    EXPECT_EQ(QX_HexToBytes(c.hex.data(), c.hex.size(), out.data(), out.size(), &written,
                            c.flags),
              c.rc)
        << c.hex;
    if (c.rc == QX_OK) {
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + written), c.bytes) << c.hex;
    }
  }
  // Prefilled bytes reveal any write; 6 digits need 3 bytes but only 2 fit.
  std::array<std::uint8_t, 2> small{0x11, 0x22};
  std::size_t needed = 0;
  EXPECT_EQ(QX_HexToBytes("abcdef", 6, small.data(), small.size(), &needed, 0), QX_ERANGE);
  EXPECT_EQ(needed, 3u);
  EXPECT_EQ(small[0], 0x11);  // nothing written
}

}  // namespace
