/*
 * Tests ApplyFillList in two ways: the exact bytes each code 1..21 writes for one fixed key and
 * UTC moment, and how the list walk treats null destinations, unknown codes and the -1 end marker.
 */
#include "nbibllog/log_fill.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nbibllog {
namespace {

TEST(LogFill, WritesEveryCode) {
  LogKey key;
  // Seven bytes are copied so that the NUL after the six digits comes along.
  std::memcpy(key.nsu.data(), "123456", 7);
  std::memcpy(key.date.data(), "20240507", 9);
  key.local.tm_hour = 9;
  key.local.tm_min = 8;
  key.local.tm_sec = 7;
  std::tm utc{};
  // tm_mon counts from 0, so 4 gives month "05"; code 15 then reads "0506" followed by "235958".
  utc.tm_mon = 4;
  utc.tm_mday = 6;
  utc.tm_hour = 23;
  utc.tm_min = 59;
  utc.tm_sec = 58;

  struct Case {
    int code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, "123456"}, {2, std::string("123456\0", 7)}, {3, "0507"}, {4, std::string("0507\0", 5)},
      {5, "240507"}, {6, std::string("240507\0", 7)}, {7, "20240507"},
      {8, std::string("20240507\0", 9)}, {9, "090807"}, {10, std::string("090807\0", 7)},
      {11, std::string("0507090807\0", 11)}, {12, "2024"}, {13, "235958"},
      {14, std::string("235958\0", 7)}, {15, "0506235958"}, {16, "\x12\x34\x56"},
      {17, "\x05\x07"}, {18, std::string("\x09\x08\x07", 3)},
      {19, std::string("\x05\x07\x09\x08\x07", 5)},
      {20, "2N9C"},  // 123456 = 2*36^3 + 23*36^2 + 9*36 + 12
      {21, std::string("2N9C\0", 5)},
  };
  for (const Case& c : cases) {
    // Sixteen '#' bytes are more than the longest expectation, which is 11 bytes for code 11. The
    // byte right after the expected width must still be '#', which catches a code that writes one
    // byte too many, such as an unwanted NUL.
    std::string out(16, '#');
    // A list of one entry with no -1 entry: the end of the span stops the walk.
    const QX_LogPreenche list[] = {{c.code, out.data()}};
    ApplyFillList(list, key, utc);
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected) << "code " << c.code;
    EXPECT_EQ(out[c.expected.size()], '#') << "code " << c.code << " wrote past its width";
  }
}

TEST(LogFill, SkipsNullAndUnknownAndStopsAtMinusOne) {
  LogKey key;
  // Six bytes are copied, the NUL included. strtoul skips the blanks but then finds no digit, so
  // the base-36 text is "0000", which b shows.
  std::memcpy(key.nsu.data(), "  abc", 6);  // does not parse: base 36 of 0
  std::memcpy(key.date.data(), "20240507", 9);
  std::string a(8, '#'), b(8, '#'), c(8, '#');
  // The null destination and the unknown code 99 leave a untouched. Code 20 writes four characters
  // into b with no NUL. c is never reached, because the walk stops at -1.
  const QX_LogPreenche list[] = {{1, nullptr}, {99, a.data()}, {20, b.data()}, {-1, nullptr},
                                 {3, c.data()}};
  ApplyFillList(list, key, std::tm{});
  EXPECT_EQ(a, "########");
  EXPECT_EQ(b, "0000####");
  EXPECT_EQ(c, "########");
}

}  // namespace
}  // namespace nbibllog
