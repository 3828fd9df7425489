/*
 * Exercises the clock API through gtest: strict parsing with QX_TimeParse, the numbered date
 * layouts and the two formatting calls, calendar shifts with QX_DateShift, monotonic stamp
 * differences and wall-clock records. The table-driven tests check every row and stream its text
 * and format into the failure message, so one bad row does not hide the others. Tests that read
 * the live clocks check only bounds and relations between results, never exact values.
 */
#include "qxpr/clock.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Offers the whole C string by passing strlen(text) as the length; the length-limit cases call
// QX_TimeParse directly instead.
int Parse(const char* text, const char* format, std::tm* tm, int mode = 0) {
  return QX_TimeParse(text, std::strlen(text), format, tm, mode);
}

// Each row gives the characters expected to be consumed, or -1 for a mismatch. Mode 0 keeps every
// check, mode 1 turns off all range checks and mode 2 only the day-of-month check, so "230229"
// passes in modes 1 and 2 but not 0. The %d%m%Y rows show that February 29 is still judged by a
// year parsed after the day: 2000 passes, 2023 and 1900 fail.
TEST(ClockTest, StrictParseDaysAndYears) {
  const struct {
    const char* text;
    const char* format;
    int mode;
    int consumed;
  } cases[] = {
      {"240229", "%y%m%d", 0, 6},     // 2024 is a leap year
      {"230229", "%y%m%d", 0, -1},    // 2023 is not
      {"230229", "%y%m%d", 1, 6},     // range checks off
      {"230229", "%y%m%d", 2, 6},     // day-of-month check off
      {"29022023", "%d%m%Y", 0, -1},  // the day comes before month and year
      {"29021900", "%d%m%Y", 0, -1},  // divisible by 100, not by 400
      {"29022000", "%d%m%Y", 0, 8},
      {"310431", "%y%m%d", 0, -1},    // April has 30 days
      {"2359", "%H%M", 0, 4},
      {"2400", "%H%M", 0, -1},
      {"2400", "%H%M", 1, 4},
      {"0060", "%M%S", 0, 4},         // a leap second
      {"0000", "%m%d", 0, -1},
      {"12:30", "%H:%M", 0, 5},
      {"12-30", "%H:%M", 0, -1},
      {"1230", "%H%M", 0, 4},
      {"123", "%H%M", 0, -1},         // text ends inside a field
      {"1a30", "%H%M", 0, -1},
      {"12%30", "%H%%%M", 0, 5},
      {"12 : 30", "%H : %M", 0, 7},
      {"12:30", "%H : %M", 0, 5},
      {"12\t \t:30", "%H : %M", 0, 8},
      {"2024", "%Y", 0, 4},
      {"0000", "%Y", 0, -1},
      {"12", "%j", 0, -1},            // conversions outside the list fail
      {"12", "%H%", 0, -1},
      {"123456", "%H%M", 0, 4},       // stops at the end of the format
  };
  for (const auto& c : cases) {
    std::tm tm{};
    // The streamed text and format name the failing row in the gtest output.
    EXPECT_EQ(Parse(c.text, c.format, &tm, c.mode), c.consumed) << c.text << " / " << c.format;
  }
}

// Boundary rows show the pivot: "99" gives 1999, "68" gives 2068 and "69" gives 1969. Month "12"
// reads back as tm_mon 11 because months are stored 0-based.
TEST(ClockTest, TwoDigitYearPivot) {
  std::tm tm{};
  ASSERT_EQ(Parse("9912", "%y%m", &tm), 4);
  EXPECT_EQ(tm.tm_year + 1900, 1999);
  EXPECT_EQ(tm.tm_mon, 11);
  ASSERT_EQ(Parse("6812", "%y%m", &tm), 4);
  EXPECT_EQ(tm.tm_year + 1900, 2068);
  ASSERT_EQ(Parse("6901", "%y%m", &tm), 4);
  EXPECT_EQ(tm.tm_year + 1900, 1969);
}

TEST(ClockTest, ParseReadsOnlyTheGivenLength) {
  std::tm tm{};
  // With length 3 the text ends inside the two-digit %M field, so the parse fails even though a
  // fourth digit follows in memory.
  EXPECT_EQ(QX_TimeParse("1230", 3, "%H%M", &tm, 0), -1);
  // A null text with length 0 is accepted: a conversion that needs digits fails, and an empty
  // format consumes nothing and returns 0.
  EXPECT_EQ(QX_TimeParse(nullptr, 0, "%H", &tm, 0), -1);
  EXPECT_EQ(QX_TimeParse(nullptr, 0, "", &tm, 0), 0);
}

TEST(ClockTest, Layouts) {
  EXPECT_STREQ(QX_DateLayout(1), "%m%d");
  EXPECT_STREQ(QX_DateLayout(8), "%Y%m%d%H%M%S");
  EXPECT_STREQ(QX_DateLayout(14), "%a %b %d %H:%M:%S %Y\n");
  EXPECT_STREQ(QX_DateLayout(15), "%b %d %H:%M:%S");
  // Index 0, 16 and -3 lie outside 1..15 and give the empty layout.
  EXPECT_STREQ(QX_DateLayout(0), "");
  EXPECT_STREQ(QX_DateLayout(16), "");
  EXPECT_STREQ(QX_DateLayout(-3), "");

  // Preset to "x" so that a call which writes nothing can be told apart from one that writes "".
  char buf[64] = "x";
  EXPECT_TRUE(QX_TimeFormatNow(buf, sizeof buf, QX_TIME_LOCAL, QX_DateLayout(0)));
  EXPECT_TRUE(QX_TimeFormatNow(buf, 0, QX_TIME_LOCAL, "%Y"));
  EXPECT_FALSE(QX_TimeFormatNow(buf, sizeof buf, 7, "%Y"));
  ASSERT_TRUE(QX_TimeFormatNow(buf, sizeof buf, QX_TIME_UTC, QX_DateLayout(9)));
  EXPECT_EQ(std::strlen(buf), 8u);
  // Layout 9 produces eight characters, as in the DateShift rows, so a 5-byte buffer cannot hold
  // them; the call fails and leaves buf as "".
  EXPECT_FALSE(QX_TimeFormatNow(buf, 5, QX_TIME_UTC, QX_DateLayout(9)));
  EXPECT_STREQ(buf, "");
}

TEST(ClockTest, FormatGivenTime) {
  // tm_year 124 is 2024 and tm_mon 1 is February; tm_wday 4 supplies "Thu" for layout 14, which
  // reads the weekday as given rather than computing it.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_wday = 4;
  char buf[64];
  EXPECT_STREQ(QX_TimeFormat(buf, sizeof buf, QX_DateLayout(13), &tm), "29/02/2024");
  EXPECT_STREQ(QX_TimeFormat(buf, sizeof buf, QX_DateLayout(14), &tm), "Thu Feb 29 13:05:09 2024\n");
  // Four bytes cannot hold the ten characters of "29/02/2024" plus the NUL, so the result is "".
  EXPECT_STREQ(QX_TimeFormat(buf, 4, QX_DateLayout(13), &tm), "");
}

// 86400 seconds is one day: from 2024-02-28 it lands on the leap day, from 2023-02-28 on March 1.
// Layout 10 shifted back one second crosses into the previous year, and layout 11 wraps past
// midnight (235959 + 2 s = 000001). The text must match the layout's full length.
TEST(ClockTest, DateShift) {
  const struct {
    const char* text;
    int layout;
    long seconds;
    const char* expected;  // null: the shift fails
  } cases[] = {
      {"20240228", 9, 86400, "20240229"},
      {"20230228", 9, 86400, "20230301"},
      {"20241231235959", 8, 1, "20250101000000"},
      {"01012024", 10, -1, "31122023"},
      {"010120240", 10, 0, nullptr},           // text longer than the layout
      {"2024022", 9, 0, nullptr},              // shorter
      {"20240230", 9, 0, nullptr},             // no such day
      {"235959", 11, 2, "000001"},
      {"20240101", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    // Preset to "junk" so that a success has to overwrite it.
    char out[32] = "junk";
    const bool ok = QX_DateShift(c.text, out, sizeof out, c.layout, c.seconds);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.text;
    } else {
      ASSERT_TRUE(ok) << c.text;
      EXPECT_STREQ(out, c.expected) << c.text;
    }
  }
  char out[32];
  EXPECT_FALSE(QX_DateShift("20240101", out, 8, 9, 0));  // no room for the NUL
}

TEST(ClockTest, TimestampDifferences) {
  QX_TIMESTAMP a{}, b{};
  ASSERT_EQ(QX_TimestampNow(&a), QX_OK);
  EXPECT_EQ(a.valid, QX_TIMESTAMP_VALID);
  b = a;
  // b lies 1.5 s after a, so truncation toward zero gives 1 s, 1500 ms, 1 500 000 us; swapping the
  // stamps gives -1500 ms, and unit 5 is unknown and yields 0.
  b.ns += 1'500'000'000;
  EXPECT_EQ(QX_TimestampDiff(&a, &b, QX_UNIT_S), 1);
  EXPECT_EQ(QX_TimestampDiff(&a, &b, QX_UNIT_MS), 1500);
  EXPECT_EQ(QX_TimestampDiff(&a, &b, QX_UNIT_US), 1'500'000);
  EXPECT_EQ(QX_TimestampDiff(&a, &b, QX_UNIT_NS), 1'500'000'000);
  EXPECT_EQ(QX_TimestampDiff(&a, &b, 5), 0);
  EXPECT_EQ(QX_TimestampDiff(&b, &a, QX_UNIT_MS), -1500);

  // A stamp that was never taken stands for now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A zeroed stamp lacks QX_TIMESTAMP_VALID and so stands for now, like a null pointer; after the
  // 20 ms sleep both differences are at least 20.
  QX_TIMESTAMP none{};
  EXPECT_GE(QX_TimestampDiff(&a, &none, QX_UNIT_MS), 20);
  EXPECT_GE(QX_TimestampDiff(&a, nullptr, QX_UNIT_MS), 20);
  EXPECT_EQ(QX_TimestampNow(nullptr), QX_EINVAL);
}

TEST(ClockTest, WallClockRecords) {
  QX_TIME local{}, utc{};
  ASSERT_EQ(QX_TimeNow(&local, QX_TIME_LOCAL), QX_OK);
  ASSERT_EQ(QX_TimeNow(&utc, QX_TIME_UTC), QX_OK);
  EXPECT_EQ(QX_TimeNow(&utc, 2), QX_EINVAL);
  EXPECT_GE(local.year, 2024);
  EXPECT_GE(local.weekday, 1);
  EXPECT_LE(local.weekday, 7);
  // The wall clock has millisecond resolution, so nanoseconds is always a multiple of 1 000 000.
  EXPECT_EQ(local.nanoseconds % 1'000'000, 0u);

  // Fields in declaration order: 2024-02-29, weekday 5, 10:00:00, 0 ns.
  QX_TIME a{2024, 2, 29, 5, 10, 0, 0, 0};
  QX_TIME b = a;
  b.weekday = 1;  // ignored
  EXPECT_EQ(QX_TimeCompare(a, b), 0);
  b.nanoseconds = 1;
  EXPECT_LT(QX_TimeCompare(a, b), 0);
  b = a;
  // An earlier year decides the comparison even though month 12 is later than 2.
  b.year = 2023;
  b.month = 12;
  EXPECT_GT(QX_TimeCompare(a, b), 0);
}

}  // namespace
