/*
 * Checks the text helpers through their C entry points. It covers result codes and untouched bytes
 * of bounded copies, duplicates from the allocator, unsigned and ASCII-only folded compares, and
 * byte search with embedded NULs. It also covers trims with separate sets and wildcard matching,
 * including a many-star pattern that must finish quickly.
 */
#include "qxpr/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(TextTest, BoundedCopyReportsCutsAndBadBuffers) {
  struct Case {
    const char* src;
    std::size_t size;
    const char* expected;
    QX_RESULT rc;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc", QX_ERANGE},
      {"abc", 4, "abc", QX_OK},
      {"abc", 1, "", QX_ERANGE},
      {nullptr, 4, "", QX_OK},
  };
  for (const Case& c : cases) {
    std::array<char, 8> dst;
    // Filling with '#' lets the check below see that no byte past `size` was written.
    dst.fill('#');
    EXPECT_EQ(QX_StrCopy(dst.data(), c.size, c.src), c.rc) << c.expected;
    EXPECT_STREQ(dst.data(), c.expected);
    EXPECT_EQ(dst[c.size], '#');  // nothing beyond the given size
  }
  // Only dst[0] is '#'; the checks below expect it unchanged, since a rejected call writes
  // nothing.
  std::array<char, 4> dst{'#'};
  EXPECT_EQ(QX_StrCopy(nullptr, 4, "a"), QX_EINVAL);
  EXPECT_EQ(QX_StrCopy(dst.data(), 0, "a"), QX_EINVAL);
  EXPECT_EQ(dst[0], '#');
}

TEST(TextTest, BoundedCopyOfNBytesStopsAtNulAndNeverReadsBeyondN) {
  // There is no NUL here, so each call must stop at n instead of reading on.
  const std::array<char, 3> unterminated{'x', 'y', 'z'};
  std::array<char, 8> dst{};
  EXPECT_EQ(QX_StrCopyN(dst.data(), dst.size(), unterminated.data(), 3), QX_OK);
  EXPECT_STREQ(dst.data(), "xyz");
  EXPECT_EQ(QX_StrCopyN(dst.data(), dst.size(), unterminated.data(), 2), QX_OK);
  EXPECT_STREQ(dst.data(), "xy");
  // The NUL at index 2 comes before n = 5, so the whole text is copied but QX_ENODATA is returned.
  EXPECT_EQ(QX_StrCopyN(dst.data(), dst.size(), "ab", 5), QX_ENODATA);
  EXPECT_STREQ(dst.data(), "ab");
  // Size 3 keeps two bytes and the NUL, cutting "xyz" to "xy".
  EXPECT_EQ(QX_StrCopyN(dst.data(), 3, unterminated.data(), 3), QX_ERANGE);
  EXPECT_STREQ(dst.data(), "xy");
  EXPECT_EQ(QX_StrCopyN(dst.data(), dst.size(), nullptr, 0), QX_OK);
  EXPECT_STREQ(dst.data(), "");
}

TEST(TextTest, DuplicatesComeFromTheAllocator) {
  qxpr::MemText copy(QX_StrDup("kovra"));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy.get(), "kovra");
  // Six bytes: five letters and the terminating NUL.
  EXPECT_EQ(QX_MemSize(copy.get()), 6u);
  qxpr::MemText part(QX_StrDupN("kovra", 3));
  EXPECT_STREQ(part.get(), "kov");
  EXPECT_EQ(QX_StrDup(nullptr), nullptr);
  qxpr::MemText with_nul = qxpr::StrDup(std::string_view("a\0b", 3));
  // Four bytes are compared: the embedded NUL is copied and the terminating NUL follows it.
  EXPECT_EQ(std::memcmp(with_nul.get(), "a\0b", 4), 0);
}

// QX_StrCaseCmp only promises a sign, so results are reduced to -1, 0 or 1 before comparison.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(TextTest, CaseInsensitiveCompareFoldsAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"Kovra", "kOVRA", 0},
      {"abc", "ABD", -1},
      {"ab", "ABC", -1},
      {"A", "_", 1},            // letters compare as lower case ('a' > '_')
      {"\xC9", "\xE9", -1},     // bytes above 0x7F are not folded
      {"\x80", "a", 1},         // and compare as unsigned
      {nullptr, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(QX_StrCaseCmp(c.a, c.b)), c.sign) << (c.a ? c.a : "null") << " " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(Sign(QX_StrCaseCmp(c.b, c.a)), -c.sign);
  }
}

TEST(TextTest, BoundedCompareOrdersBytesThenLength) {
  // Bytes after an embedded NUL still count: 'b' against 'c' gives -1.
  EXPECT_EQ(QX_MemCompare("a\0b", 3, "a\0c", 3), -1);
  EXPECT_EQ(QX_MemCompare("\x80", 1, "\x7F", 1), 1);
  // "ab" is a prefix of "abc", and the shorter range orders first.
  EXPECT_EQ(QX_MemCompare("abc", 2, "abc", 3), -1);
  EXPECT_EQ(QX_MemCompare("abc", 3, "abc", 3), 0);
  EXPECT_EQ(QX_MemCompare(nullptr, 0, "", 0), 0);
}

TEST(TextTest, FindLocatesTheFirstOccurrence) {
  // The NUL at index 2 must not end the search.
  const std::string_view hay("ab\0abcabc", 9);
  EXPECT_EQ(QX_MemFind(hay.data(), hay.size(), "abc", 3), hay.data() + 3);
  EXPECT_EQ(QX_MemFind(hay.data(), hay.size(), "\0a", 2), hay.data() + 2);
  EXPECT_EQ(QX_MemFind(hay.data(), hay.size(), "abd", 3), nullptr);
  // A haystack of two bytes cannot hold the three-byte needle.
  EXPECT_EQ(QX_MemFind(hay.data(), 2, "abc", 3), nullptr);
  EXPECT_EQ(QX_MemFind(hay.data(), hay.size(), "", 0), hay.data());
}

TEST(TextTest, TrimUsesSeparateSets) {
  struct Case {
    const char* text;
    const char* leading;
    const char* trailing;
    const char* expected;
  };
  // The leading and trailing sets differ: "00120" keeps its last '0' because its trailing set is
  // null.
  const Case cases[] = {
      {"  value \t", " ", " \t", "value"},
      {"00120", "0", nullptr, "120"},
      {"xxxx", "x", "x", ""},
      {"ab;;", nullptr, ";", "ab"},
      {"", " ", " ", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ASSERT_EQ(QX_StrTrim(text.data(), c.leading, c.trailing), QX_OK);
    EXPECT_STREQ(text.c_str(), c.expected) << c.text;
  }
  EXPECT_EQ(QX_StrTrim(nullptr, " ", " "), QX_EINVAL);
}

TEST(TextTest, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    std::uint32_t flags;
    bool matches;
  };
  // "abcbcd" against "a*bcd" needs the star to retry past its first try; bytes above 0x7F are
  // never folded, so "\xC9T" fails.
  const Case cases[] = {
      {"LOG_229.dat", "log_*.DAT", 0, true},
      {"LOG_229.dat", "log_*.DAT", QX_MATCH_EXACT, false},
      {"LOG_229.dat", "LOG_???.dat", QX_MATCH_EXACT, true},
      {"LOG_22.dat", "LOG_???.dat", 0, false},
      {"abcbcd", "a*bcd", 0, true},  // the star must give back what it took first
      {"abc", "*", 0, true},
      {"", "*", 0, true},
      {"", "?", 0, false},
      {"abc", "a*c*", 0, true},
      {"abc", "abc*d", 0, false},
      {"\xC9T", "\xE9t", 0, false},
      {nullptr, nullptr, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QX_StrMatch(c.text, c.pattern, c.flags), c.matches)
        << (c.text ? c.text : "null") << " ~ " << (c.pattern ? c.pattern : "null");
  }
}

// A backtracking matcher that revisits every star takes exponential time here.
TEST(TextTest, WildcardMatchStaysPolynomialOnManyStars) {
  std::string pattern;
  // Forty "a*" pairs and a final 'b' are matched against 2000 'a's. Without a 'b' the scan must
  // fail, and with one appended it must match, both in bounded time.
  for (int i = 0; i < 40; ++i) pattern += "a*";
  pattern += "b";
  const std::string text(2000, 'a');
  EXPECT_FALSE(QX_StrMatch(text.c_str(), pattern.c_str(), 0));
  EXPECT_TRUE(QX_StrMatch((text + "b").c_str(), pattern.c_str(), 0));
}

}  // namespace
