// Clocks, time records and date texts.
//
// Intervals are measured with the monotonic clock (QX_TIMESTAMP); events are stamped with the
// wall clock (QX_TIME); dates travel in fixed text layouts named by an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qxpr/result.h"

// Wall-clock time record. Records compare field by field (year down to nanoseconds); the
// weekday is not compared.
struct QX_TIME {
  std::uint16_t year;
  std::uint8_t month;    // 1-12
  std::uint8_t day;      // 1-31
  std::uint8_t weekday;  // 1-7, 1 = Sunday
  std::uint8_t hour;     // 0-23
  std::uint8_t minute;   // 0-59
  std::uint8_t second;   // 0-59
  std::uint32_t nanoseconds;  // milliseconds of the wall clock times 1 000 000
};

enum : int { QX_TIME_LOCAL = 0, QX_TIME_UTC = 1 };

// Monotonic time stamp: nanoseconds of the monotonic clock and a tag that says it was taken.
inline constexpr std::uint32_t QX_TIMESTAMP_VALID = 368;
struct QX_TIMESTAMP {
  std::int64_t ns;
  std::uint32_t valid;  // QX_TIMESTAMP_VALID once taken
};

// Units of QX_TimestampDiff.
enum : int { QX_UNIT_NS = 1, QX_UNIT_US = 2, QX_UNIT_MS = 3, QX_UNIT_S = 4 };

// Fills `out` with the wall clock now, local time or UTC. QX_EINVAL for another selector
// or a null `out`.
QX_RESULT QX_TimeNow(QX_TIME* out, int which);

// Breaks the moment `seconds` + `nanoseconds` after 1970-01-01 UTC down into `out`, in local
// time or UTC, keeping the nanoseconds as given. QX_EINVAL for another selector, a null `out`,
// nanoseconds of a second or more, or a year the record cannot hold.
QX_RESULT QX_TimeFromEpoch(std::int64_t seconds, std::uint32_t nanoseconds, int which, QX_TIME* out);

// Compares two records: negative, 0 or positive as `a` is earlier, equal or later.
int QX_TimeCompare(const QX_TIME& a, const QX_TIME& b);

// Takes a monotonic stamp. QX_EINVAL when the platform has no monotonic clock.
QX_RESULT QX_TimestampNow(QX_TIMESTAMP* out);

// Returns later - earlier in `unit`, truncated toward zero. A null stamp or one without the
// valid tag stands for the current time. Another unit gives 0.
std::int64_t QX_TimestampDiff(const QX_TIMESTAMP* earlier, const QX_TIMESTAMP* later, int unit);

// Milliseconds of the monotonic clock; the cheap form for deadlines and pacing.
std::int64_t QX_MonotonicMs();

// Milliseconds of the monotonic clock as of the last timer tick (a few milliseconds behind at
// most): for hot paths that only need to tell seconds apart, at a fraction of the cost.
std::int64_t QX_MonotonicCoarseMs();

// Returns the strftime format of date layout `index` (1..15), or "" for any other index.
const char* QX_DateLayout(int index);

// Formats the wall clock now (local or UTC) with the strftime `format` into `buf` of `size`
// bytes. Returns true on success; an empty format or a size of 0 also counts as success
// (nothing is written). False when the text does not fit or `which` is unknown.
bool QX_TimeFormatNow(char* buf, std::size_t size, int which, const char* format);

// Formats the broken-down time `t` (or local now when null) with `format` into `buf`.
// Returns `buf`; it holds "" when the time cannot be converted or does not fit.
char* QX_TimeFormat(char* buf, std::size_t size, const char* format, const std::tm* t);

// Parses `text` (exactly `length` bytes looked at) with the strict `format`:
// %H %M %S %d %m %y take two digits, %Y four, %% a percent sign, white space in the format
// matches any run of white space (none included), other characters match themselves.
// Mode bit 0 turns off the range checks; with bits 0 and 1 both clear a day beyond its
// month's length fails. Fills the fields of `out` it parses (year as years since 1900, month
// 0-based, as struct tm). Returns the characters consumed, or -1 on a mismatch.
int QX_TimeParse(const char* text, std::size_t length, const char* format, std::tm* out, int mode);

// Parses `text` with date layout `layout`, adds `seconds`, normalises through the calendar and
// writes the result with the same layout into `out` of `size` bytes. False when the text does
// not match the whole layout, the layout is unknown or the result does not fit.
bool QX_DateShift(const char* text, char* out, std::size_t size, int layout, long seconds);
