/*
 * Checks return values, truncation, overflow chaining and buffer growth of the formatting
 * functions.
 */
#include "qxpr/format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

TEST(FormatTest, PrintfReturnsLengthOrASuggestedLargerSize) {
  std::array<char, 12> buf;
  buf.fill('#');
  EXPECT_EQ(QX_StrPrintf(buf.data(), 10, "%s-%03d", "nsu", 7), 7);
  EXPECT_STREQ(buf.data(), "nsu-007");
  // "0123456789" needs 11 bytes, so it is cut to 9 characters and the result is 10 + 3 + 1 = 14.
  EXPECT_EQ(QX_StrPrintf(buf.data(), 10, "%s", "0123456789"), 10 + 10 / 3 + 1);
  EXPECT_STREQ(buf.data(), "012345678");
  // Bytes past size are never touched, even on truncation.
  EXPECT_EQ(buf[10], '#');
  EXPECT_EQ(QX_StrPrintf(buf.data(), 10, "%s", "012345678"), 9);  // exactly fits
  // Measuring with size 0 gives SuggestedSize(0), which is 1.
  EXPECT_EQ(QX_StrPrintf(nullptr, 0, "%d", 1), 1);
  EXPECT_LT(QX_StrPrintf(nullptr, 4, "%d", 1), 0);
}

// The second text overflows; the third must not undo that by fitting again.
TEST(FormatTest, AppendChainKeepsTheOverflowMark) {
  std::array<char, 16> buf{};
  std::size_t pos = QX_StrAppendf(buf.data(), buf.size(), 0, "%s ", "rede");
  EXPECT_EQ(pos, 5u);
  pos = QX_StrAppendf(buf.data(), buf.size(), pos, "valor=%lld", 123456789012LL);
  // After "rede " only 11 bytes remain, so the 18-character text is cut to 10 characters plus its
  // NUL.
  EXPECT_EQ(pos, QX_APPEND_OVERFLOW);
  EXPECT_STREQ(buf.data(), "rede valor=1234");  // cut and terminated
  pos = QX_StrAppendf(buf.data(), buf.size(), pos, "x");
  // The mark is at or past every limit, so this call writes nothing and returns the mark again.
  EXPECT_EQ(pos, 715827882u);
  EXPECT_STREQ(buf.data(), "rede valor=1234");
}

TEST(FormatTest, AppendAtTheEdges) {
  std::array<char, 8> buf{};
  EXPECT_EQ(QX_StrAppendf(buf.data(), buf.size(), 0, "%s", "1234567"), 7u);  // fills exactly
  EXPECT_EQ(QX_StrAppendf(buf.data(), buf.size(), 7, "%s", ""), 7u);
  // Position 7 leaves one byte, which the NUL needs.
  EXPECT_EQ(QX_StrAppendf(buf.data(), buf.size(), 7, "%s", "8"), QX_APPEND_OVERFLOW);
  EXPECT_EQ(QX_StrAppendf(buf.data(), buf.size(), 8, "%s", ""), QX_APPEND_OVERFLOW);
  EXPECT_EQ(QX_StrAppendf(nullptr, 8, 0, "%s", ""), QX_APPEND_OVERFLOW);
}

TEST(FormatTest, BufferAppendfGrowsAndKeepsATerminatingNul) {
  qxpr::Buffer buf;
  ASSERT_EQ(QX_BufferAppendf(buf.get(), "%s=%d;", "a", 1), QX_OK);
  const std::string long_value(100, 'v');
  ASSERT_EQ(QX_BufferAppendf(buf.get(), "%s=%s;", "b", long_value.c_str()), QX_OK);
  const auto used = buf.used();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(used.data()), used.size()),
            "a=1;b=" + long_value + ";");
  EXPECT_EQ(used.data()[used.size()], '\0');

  std::array<std::uint8_t, 4> memory{};
  QX_BUFFER fixed;
  ASSERT_EQ(QX_BufferWrap(&fixed, memory.data(), memory.size(), 0, QX_BUFFER_FIXED), QX_OK);
  // "four" needs 5 bytes with its NUL, and a fixed 4-byte buffer cannot grow.
  EXPECT_EQ(QX_BufferAppendf(&fixed, "%s", "four"), QX_ENOBUFS);  // no room for the NUL
  EXPECT_EQ(QX_BufferAppendf(&fixed, "%s", "abc"), QX_OK);
  EXPECT_EQ(fixed.end, 3u);
  QX_BufferRelease(&fixed);
}

}  // namespace
