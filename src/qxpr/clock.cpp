/*
 * Provides monotonic timestamps and their differences in chosen units, wall-clock times broken
 * down in local time or UTC, strftime formatting with a table of numbered date layouts, a strict
 * fixed-width parser, and shifting of a date text by seconds. QX_DateShift ties these together: it
 * takes a layout from the table, parses the text with StrictParser, does the arithmetic with
 * timegm and gmtime_r, and formats the result with the same layout. StrictParser reads every field
 * at a fixed width and checks ranges and the day against the month unless the mode's low bits turn
 * those checks off.
 */
#include "qxpr/clock.h"

#include <time.h>

#include <array>
#include <cstring>
#include <iterator>

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Returns false when clock_gettime fails, leaving *ns untouched; for example 2 s and 5 ns give
// 2000000005.
bool ReadMonotonic(std::int64_t* ns) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *ns = static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
  return true;
}

}  // namespace

QX_RESULT QX_TimestampNow(QX_TIMESTAMP* out) {
  if (out == nullptr) return QX_EINVAL;
  // Cleared first, so a failed read leaves a record that QX_TimestampDiff treats as absent.
  out->valid = 0;
  if (!ReadMonotonic(&out->ns)) return QX_EINVAL;
  out->valid = QX_TIMESTAMP_VALID;
  return QX_OK;
}

std::int64_t QX_MonotonicMs() {
  std::int64_t ns = 0;
  ReadMonotonic(&ns);
  return ns / 1'000'000;
}

std::int64_t QX_MonotonicCoarseMs() {
  timespec ts{};
  // Falls back to QX_MonotonicMs when the coarse clock cannot be read.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return QX_MonotonicMs();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int64_t QX_TimestampDiff(const QX_TIMESTAMP* earlier, const QX_TIMESTAMP* later, int unit) {
  std::int64_t now = 0;
  // The clock is read only when one side is null or not marked valid, and that side then counts as
  // now; with only earlier valid at 5 s and now at 8 s, the result is 3 s.
  const bool need_now = earlier == nullptr || earlier->valid != QX_TIMESTAMP_VALID ||
                        later == nullptr || later->valid != QX_TIMESTAMP_VALID;
  if (need_now) ReadMonotonic(&now);
  const auto value = [now](const QX_TIMESTAMP* s) {
    return (s != nullptr && s->valid == QX_TIMESTAMP_VALID) ? s->ns : now;
  };
  const std::int64_t d = value(later) - value(earlier);
  // Division truncates toward zero, so -1500000 ns becomes -1 for QX_UNIT_MS; an unknown unit
  // gives 0.
  switch (unit) {
    case QX_UNIT_NS: return d;
    case QX_UNIT_US: return d / 1'000;
    case QX_UNIT_MS: return d / 1'000'000;
    case QX_UNIT_S: return d / kNsPerSecond;
    default: return 0;
  }
}

// ---- wall clock -------------------------------------------------------------------------

namespace {

bool BreakDown(std::time_t secs, int which, std::tm* out) {
  if (which == QX_TIME_LOCAL) return localtime_r(&secs, out) != nullptr;
  if (which == QX_TIME_UTC) return gmtime_r(&secs, out) != nullptr;
  return false;
}

bool BrokenDownNow(int which, std::tm* out) {
  timespec ts{};
  return clock_gettime(CLOCK_REALTIME, &ts) == 0 && BreakDown(ts.tv_sec, which, out);
}

}  // namespace

QX_RESULT QX_TimeFromEpoch(std::int64_t seconds, std::uint32_t nanoseconds, int which,
                           QX_TIME* out) {
  if (out == nullptr || nanoseconds >= kNsPerSecond) return QX_EINVAL;
  std::tm tm{};
  if (!BreakDown(static_cast<std::time_t>(seconds), which, &tm)) return QX_EINVAL;
  // The year must fit QX_TIME's 16-bit field.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 0xFFFF) return QX_EINVAL;
  out->year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  out->day = static_cast<std::uint8_t>(tm.tm_mday);
  // tm_wday counts Sunday as 0, so Sunday is stored as 1.
  out->weekday = static_cast<std::uint8_t>(tm.tm_wday + 1);
  out->hour = static_cast<std::uint8_t>(tm.tm_hour);
  out->minute = static_cast<std::uint8_t>(tm.tm_min);
  // A leap second (tm_sec 60) is held at 59.
  out->second = static_cast<std::uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out->nanoseconds = nanoseconds;
  return QX_OK;
}

QX_RESULT QX_TimeNow(QX_TIME* out, int which) {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return QX_EINVAL;
  // The reference wall clock has millisecond resolution; keep records comparable with it.
  const auto ms_as_ns = static_cast<std::uint32_t>(ts.tv_nsec / 1'000'000 * 1'000'000);
  // For example, a tv_nsec of 123456789 has become 123000000 here.
  return QX_TimeFromEpoch(ts.tv_sec, ms_as_ns, which, out);
}

int QX_TimeCompare(const QX_TIME& a, const QX_TIME& b) {
  // The fields compare in order from year to nanoseconds, so the first difference decides; weekday
  // is left out of the key.
  const auto key = [](const QX_TIME& t) {
    return std::array<std::uint32_t, 7>{t.year, t.month, t.day, t.hour, t.minute, t.second,
                                        t.nanoseconds};
  };
  const auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

// ---- layouts and formatting -----------------------------------------------------------------

namespace {

// Indexed by layout number through QX_DateLayout, which also supplies the format QX_DateShift uses
// for both parsing and formatting.
constexpr const char* kLayouts[] = {
    "",                          // 0: no layout
    "%m%d",                      // 1
    "%m%d%y",                    // 2
    "%m/%d/%y",                  // 3
    "%m%d%Y",                    // 4
    "%m%d%H%M%S",                // 5
    "%y%m%d",                    // 6
    "%y%m%d%H%M%S",              // 7
    "%Y%m%d%H%M%S",              // 8
    "%Y%m%d",                    // 9
    "%d%m%Y",                    // 10
    "%H%M%S",                    // 11
    "%H:%M:%S",                  // 12
    "%d/%m/%Y",                  // 13
    "%a %b %d %H:%M:%S %Y\n",    // 14
    "%b %d %H:%M:%S",            // 15
};

// strftime answers 0 both for "did not fit" and for an empty result; every format here that
// is non-empty yields a non-empty text, so 0 means it did not fit.
bool FormatInto(char* buf, std::size_t size, const char* format, const std::tm& tm) {
  if (std::strftime(buf, size, format, &tm) == 0) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

const char* QX_DateLayout(int index) {
  // Index 0 and any index outside the table give the empty layout, which QX_DateShift refuses.
  if (index < 1 || index >= static_cast<int>(std::size(kLayouts))) return "";
  return kLayouts[index];
}

bool QX_TimeFormatNow(char* buf, std::size_t size, int which, const char* format) {
  // A zero size or an empty format counts as done, without touching buf.
  if (size == 0 || format == nullptr || *format == '\0') return true;
  if (buf == nullptr) return false;
  buf[0] = '\0';
  std::tm tm{};
  if (!BrokenDownNow(which, &tm)) return false;
  return FormatInto(buf, size, format, tm);
}

char* QX_TimeFormat(char* buf, std::size_t size, const char* format, const std::tm* t) {
  // buf is always returned: empty when there is nothing to format, the clock fails or the text
  // does not fit; a null t means the current local time.
  if (buf == nullptr || size == 0) return buf;
  buf[0] = '\0';
  if (format == nullptr || *format == '\0') return buf;
  std::tm tm{};
  if (t != nullptr) {
    tm = *t;
  } else if (!BrokenDownNow(QX_TIME_LOCAL, &tm)) {
    return buf;
  }
  FormatInto(buf, size, format, tm);
  return buf;
}

// ---- strict parse -----------------------------------------------------------------------

namespace {

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// What one conversion reads: its width and its range.
struct Field {
  char conv;
  int width, min, max;
};
// Each field needs exactly its width in digits: %Y needs four, so 2024 parses but 24 does not; %S
// allows 60 for a leap second.
constexpr Field kFields[] = {
    {'H', 2, 0, 23}, {'M', 2, 0, 59}, {'S', 2, 0, 60}, {'d', 2, 1, 31},
    {'m', 2, 1, 12}, {'y', 2, 0, 99}, {'Y', 4, 1, 9999},
};

const Field* FindField(char conv) {
  for (const Field& f : kFields) {
    if (f.conv == conv) return &f;
  }
  return nullptr;
}

// The walk over the format, with what it has read so far.
class StrictParser {
 public:
  // text need not be terminated; only its first `length` bytes are read.
  StrictParser(const char* text, std::size_t length, int mode)
      : text_(text), length_(length), mode_(mode) {}

  int Run(const char* format, std::tm* out) {
    for (const char* f = format; *f != '\0'; ++f) {
      // A space in the format matches any run of white space in the text, including none.
      if (IsSpace(*f)) {
        while (pos_ < length_ && IsSpace(text_[pos_])) ++pos_;
      } else if (*f != '%') {
        if (!Literal(*f)) return -1;
      } else if (*++f == '%') {
        if (!Literal('%')) return -1;
      } else if (!Conversion(*f, out)) {
        return -1;  // also an unknown conversion or a format ending in '%'
      }
    }
    if (!DayFitsMonth()) return -1;
    // This is the count of characters read, which may be fewer than length_; callers that need the
    // whole text compare it with the length.
    return static_cast<int>(pos_);
  }

 private:
  bool Literal(char c) {
    if (pos_ >= length_ || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool Conversion(char conv, std::tm* out) {
    const Field* field = FindField(conv);
    // pos_ never exceeds length_, so the subtraction cannot wrap.
    if (field == nullptr || length_ - pos_ < static_cast<std::size_t>(field->width)) return false;
    int value = 0;
    for (int i = 0; i < field->width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // Bit 0 of the mode turns off the range check, so 13 for %m is then accepted.
    if ((mode_ & 1) == 0 && (value < field->min || value > field->max)) return false;
    pos_ += field->width;
    Store(conv, value, out);
    return true;
  }

  void Store(char conv, int value, std::tm* out) {
    switch (conv) {
      case 'H': out->tm_hour = value; break;
      case 'M': out->tm_min = value; break;
      case 'S': out->tm_sec = value; break;
      // day_, month_ and year_ keep the parsed values for DayFitsMonth; a value of 0 means the
      // field was not read.
      case 'd': out->tm_mday = day_ = value; break;
      case 'm': out->tm_mon = (month_ = value) - 1; break;
      // Two-digit years pivot at 69: 68 means 2068 and 69 means 1969.
      case 'y': year_ = value < 69 ? 2000 + value : 1900 + value; out->tm_year = year_ - 1900; break;
      case 'Y': out->tm_year = (year_ = value) - 1900; break;
    }
  }

  // Checked once the whole format is read, so the order of day, month and year does not
  // matter. Without a year February may have 29 days.
  bool DayFitsMonth() const {
    // Either of the mode's two low bits skips the check, as does a format that has no day or no
    // valid month.
    if ((mode_ & 3) != 0 || day_ == 0 || month_ < 1 || month_ > 12) return true;
    return day_ <= DaysInMonth(month_, year_ != 0 ? year_ : 2000);
  }

  const char* text_;
  std::size_t length_;
  int mode_;
  // Index of the next unread character of text_; it never goes past length_.
  std::size_t pos_ = 0;
  int day_ = 0, month_ = 0, year_ = 0;
};

}  // namespace

int QX_TimeParse(const char* text, std::size_t length, const char* format, std::tm* out, int mode) {
  // A null text is accepted only with length 0, when no character is ever read.
  if (format == nullptr || out == nullptr || (text == nullptr && length != 0)) return -1;
  return StrictParser(text, length, mode).Run(format, out);
}

bool QX_DateShift(const char* text, char* out, std::size_t size, int layout, long seconds) {
  const char* format = QX_DateLayout(layout);
  // An unknown layout gives the empty format and is refused here.
  if (text == nullptr || out == nullptr || size == 0 || *format == '\0') return false;
  out[0] = '\0';
  // Fields the layout does not carry come from today's date, so a time-only text shifts over
  // midnight sensibly.
  std::tm tm{};
  if (!BrokenDownNow(QX_TIME_LOCAL, &tm)) return false;
  // Only the date comes from today; a layout without a time reads as midnight.
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const std::size_t length = std::strlen(text);
  // The parse must consume the whole text, in mode 0 with every check on. For example, layout 12
  // ("%H:%M:%S"), the text 23:30:00 and 3600 seconds give today at 23:30, then 00:30 on the next
  // day, formatted as 00:30:00.
  if (QX_TimeParse(text, length, format, &tm, 0) != static_cast<int>(length)) return false;
  // Calendar arithmetic in UTC: no time zone or daylight-saving rule may move the result.
  std::time_t t = timegm(&tm);
  // timegm answers -1 when the date cannot be represented.
  if (t == static_cast<std::time_t>(-1)) return false;
  t += seconds;
  std::tm shifted{};
  // Breaking the time down in UTC again matches timegm, so the shift is exactly `seconds` with no
  // daylight-saving jump.
  if (gmtime_r(&t, &shifted) == nullptr) return false;
  return FormatInto(out, size, format, shifted);
}
