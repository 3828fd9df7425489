#include "nbibllog/log_nsu.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "basico/kovra_path.h"
#include "qxpr/clock.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

constexpr char kCategory[] = "NBIBLLOG";
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kHalf = 500000;
constexpr std::uint32_t kDumpStep = 50;
// Once the last dumped index reaches the top of the number space, the next dump would need an
// index past kDumpCeiling + kDumpStep, which no file reaches.
constexpr std::uint32_t kDumpCeiling = 999999;

enum class Mode { kDay, k500K, k1M };

// 1M wins over 500K when a file somehow carries both bits.
Mode ModeOf(std::uint32_t flags) {
  if (flags & kFlag1M) return Mode::k1M;
  if (flags & kFlag500K) return Mode::k500K;
  return Mode::kDay;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (m 1..12).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds since 1970 at which the broken-down local time `t` would fall in UTC.
std::int64_t LocalFieldsAsUtc(const std::tm& t) {
  return DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                       static_cast<unsigned>(t.tm_mday)) *
             kSecondsPerDay +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// Day number of the transaction's local date: that date at 12:00 local time, in seconds since
// 1970, divided by 86400. The local offset is the one of the transaction moment itself.
std::int64_t DayNumber(const LogKey& key) {
  const std::int64_t offset = LocalFieldsAsUtc(key.local) - static_cast<std::int64_t>(key.time);
  std::tm noon = key.local;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 0;
  return (LocalFieldsAsUtc(noon) - offset) / kSecondsPerDay;
}

// Breaks `when` down in local time. False when the clock cannot convert it.
bool LocalTime(std::time_t when, std::tm* out) {
  QX_TIME t{};
  if (QX_TimeFromEpoch(static_cast<std::int64_t>(when), 0, QX_TIME_LOCAL, &t) != QX_OK) {
    return false;
  }
  *out = std::tm{};
  out->tm_year = t.year - 1900;
  out->tm_mon = t.month - 1;
  out->tm_mday = t.day;
  out->tm_wday = t.weekday - 1;
  out->tm_hour = t.hour;
  out->tm_min = t.minute;
  out->tm_sec = t.second;
  out->tm_isdst = -1;
  return true;
}

// "YYYYMMDDhhmmss" of a broken-down time.
std::array<char, 15> Stamp(const std::tm& t) {
  std::array<char, 15> text{};
  QX_StrPrintf(text.data(), text.size(), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900,
               t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

void WriteNsu(LogKey* key, std::uint32_t value) {
  QX_StrPrintf(key->nsu.data(), key->nsu.size(), "%06u", value % k1MTotal);
}

void WriteNsuText(LogKey* key, const char* text) {
  std::memcpy(key->nsu.data(), text, key->nsu.size());
}

// The NSU text of the key: at most six characters, up to a NUL.
std::string_view NsuText(const LogKey& key) {
  const char* p = key.nsu.data();
  std::size_t n = 0;
  while (n < 6 && p[n] != '\0') ++n;
  return {p, n};
}

// Decimal value after leading blanks; stops at the first non-digit (none parsed: 0).
std::uint32_t NumericNsu(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  std::uint32_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
  }
  return value;
}

QX_RESULT Generate1M(std::uint32_t* i, std::uint32_t base, LogKey* key) {
  while (*i < k1MTotal) {
    const std::uint32_t value =
        static_cast<std::uint32_t>((std::uint64_t{*i} + base) % k1MTotal);
    if (value != 0) {
      WriteNsu(key, value);
      return QX_OK;
    }
    ++*i;  // "000000" is never given out
  }
  WriteNsu(key, base);
  return QX_ENOBUFS;
}

QX_RESULT Generate500K(std::uint32_t i, std::uint32_t base, LogKey* key) {
  const std::uint64_t value = std::uint64_t{i} + base;
  // A base raised by the chronological skip can push the sum past six digits before the half
  // is used up; those numbers would collide with the other half's or wrap, so refuse them.
  if (i < k500KTotal && value < k1MTotal) {
    WriteNsu(key, static_cast<std::uint32_t>(value));
    return QX_OK;
  }
  WriteNsuText(key, base >= kHalf ? "000000" : "500000");
  return QX_ENOBUFS;
}

QX_RESULT GenerateDay(std::uint32_t i, int day, LogKey* key) {
  const std::uint32_t block = i / 10000;
  const std::uint32_t rest = i % 10000;
  const std::uint32_t prefix =
      block < 3 ? block * 31 + static_cast<std::uint32_t>(day) : block + 91;
  if (prefix > 99) {
    WriteNsuText(key, "000000");
    return QX_ENOBUFS;
  }
  QX_StrPrintf(key->nsu.data(), key->nsu.size(), "%02u%04u", prefix, rest);
  return QX_OK;
}

// Index of a day-mode NSU: the prefix must belong to the key's day of month.
QX_RESULT DayIndex(std::string_view text, int day, std::uint32_t* i) {
  if (text.size() != 6) return QX_EACCES;
  for (char c : text) {
    if (c < '0' || c > '9') return QX_EACCES;
  }
  const std::uint32_t prefix = static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
  const std::uint32_t rest = NumericNsu(text.substr(2));
  std::uint32_t block = 0;
  if (prefix >= 94) {
    block = prefix - 91;
  } else {
    block = prefix <= 31 ? 0 : prefix <= 62 ? 1 : 2;
    if (prefix != block * 31 + static_cast<std::uint32_t>(day)) return QX_EACCES;
  }
  *i = block * 10000 + rest;
  return QX_OK;
}

// Exhaustion threshold and total of a mode.
void Limits(Mode mode, std::uint32_t* threshold, std::uint32_t* total) {
  switch (mode) {
    case Mode::k1M:
      *threshold = k1MThreshold;
      *total = k1MTotal;
      return;
    case Mode::k500K:
      *threshold = k500KThreshold;
      *total = k500KTotal;
      return;
    case Mode::kDay:
      *threshold = kDayModeThreshold;
      *total = kDayModeTotal;
      return;
  }
}

// Takes every due entry off the alert queue, so that names whose quiet time is over are gone.
void DrainDueAlerts(BK_TIMEDQUEUE* alerts) {
  void* data = nullptr;
  while (BK_TimedQueueTake(alerts, &data, 0) == QX_OK) BK_TimedQueueFree(data);
}

const char* ConflogOrDefault(const char* conflog) {
  return conflog != nullptr ? conflog : BK_KovraPath(kConflogPath);
}

std::array<char, 16> FlexSection(int log_type) {
  std::array<char, 16> section{};
  QX_StrPrintf(section.data(), section.size(), "LogFlex_%03d", log_type);
  return section;
}

// The integer `key` of the type's own section, else of `fallback`, else `def`.
std::int32_t FlexInt(int log_type, const char* fallback, const char* key, std::int32_t def,
                     const char* file) {
  return QX_InifileGetInt(FlexSection(log_type).data(), key,
                          QX_InifileGetInt(fallback, key, def, file), file);
}

// True when `text` is a date "YYYYMMDD" of the calendar (eight digits, month 01-12, a day of
// that month).
bool IsCalendarDate(std::string_view text) {
  if (text.size() != 8) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

// The value of DataVigenciaOffsetNsu in `section` of `file` when it is a calendar date, else ""
// (absent, empty or malformed alike). The value is read whole: one longer than a date is
// refused, never cut to its first eight characters.
std::string OffsetDate(const char* section, const char* file) {
  std::array<char, 64> value{};
  QX_InifileGetString(section, "DataVigenciaOffsetNsu", "", value.data(), value.size(), file);
  return IsCalendarDate(value.data()) ? std::string(value.data()) : std::string();
}

}  // namespace

std::uint32_t MinimumIndex(const NsuSettings& settings, const char* file_date_yyyymmdd,
                           std::uint32_t flags) {
  if (!settings.offsets_enabled) return 0;
  // A 500K file with the skip positions itself by the clock; an offset would fight it.
  if ((flags & kFlag500K) && (flags & kFlagSkip)) return 0;
  const std::string_view date = file_date_yyyymmdd != nullptr ? file_date_yyyymmdd : "";
  if (!settings.offset_date.empty() && settings.offset_date != date) return 0;
  if ((flags & (kFlag500K | kFlag1M)) && settings.offset_nsu_500k != 0) {
    return settings.offset_nsu_500k;
  }
  return settings.offset_nsu;
}

std::uint32_t ScaledTimeOfDay(const LogKey& key) {
  const int seconds = key.local.tm_hour * 3600 + key.local.tm_min * 60 + key.local.tm_sec;
  if (seconds <= 0) return 0;
  const auto scaled = static_cast<std::uint32_t>(seconds * 5.787037037037037);
  return scaled < kHalf ? scaled : kHalf - 1;  // a leap second must not reach the other half
}

std::uint32_t NewFileBase(const LogKey& key, std::uint32_t flags, PreviousDayFile previous,
                          void* user) {
  switch (ModeOf(flags)) {
    case Mode::k1M: {
      if (previous == nullptr) return 0;
      LogKey yesterday = key;
      yesterday.time = key.time - kSecondsPerDay;
      yesterday.read = true;
      if (!LocalTime(yesterday.time, &yesterday.local)) return 0;
      QX_StrPrintf(yesterday.date.data(), yesterday.date.size(), "%04d%02d%02d",
                   yesterday.local.tm_year + 1900, yesterday.local.tm_mon + 1,
                   yesterday.local.tm_mday);
      LogFileState state;
      std::uint64_t count = 0;
      if (!previous(user, yesterday, &state, &count)) return 0;
      std::uint32_t i = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
      GenerateNsu(&i, state, &yesterday);  // an exhausted file still names a number
      return NumericNsu(NsuText(yesterday));
    }
    case Mode::k500K: {
      const std::uint32_t a = (flags & kFlagSkip) ? ScaledTimeOfDay(key) : 0;
      const bool even = DayNumber(key) % 2 == 0;
      const bool inverted = (flags & kFlagInverted) != 0;
      return even == inverted ? a + kHalf : a;
    }
    case Mode::kDay:
      return 0;
  }
  return 0;
}

std::uint64_t RecordCount(std::uint64_t size, std::uint32_t record_length) {
  if (size == 0 || record_length == 0) return 1;
  return (size - 1) / record_length + 1;
}

std::uint32_t NextIndex(std::uint64_t record_count, std::uint32_t minimum_index) {
  const std::uint32_t count =
      record_count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(record_count);
  // A minimum at the very top leaves nothing to assign; the top index is numbered by no mode,
  // so the insert is refused instead of wrapping round to a low, forbidden index.
  if (minimum_index == 0xFFFFFFFFu) return minimum_index;
  return count <= minimum_index ? minimum_index + 1 : count;
}

QX_RESULT GenerateNsu(std::uint32_t* i, const LogFileState& state, LogKey* key) {
  if (i == nullptr || key == nullptr) return QX_EINVAL;
  switch (ModeOf(state.flags)) {
    case Mode::k1M:
      return Generate1M(i, state.nsu_base, key);
    case Mode::k500K:
      return Generate500K(*i, state.nsu_base, key);
    case Mode::kDay:
      return GenerateDay(*i, key->local.tm_mday, key);
  }
  return QX_EINVAL;
}

QX_RESULT IndexOfNsu(const LogFileState& state, std::uint64_t record_count, const LogKey& key,
                     std::uint32_t* i) {
  if (i == nullptr) return QX_EINVAL;
  const std::string_view text = NsuText(key);
  std::uint32_t index = 0;
  switch (ModeOf(state.flags)) {
    case Mode::k1M: {
      const std::uint32_t n = NumericNsu(text);
      index = n >= state.nsu_base ? n - state.nsu_base : n + k1MTotal - state.nsu_base;
      break;
    }
    case Mode::k500K: {
      const std::uint32_t n = NumericNsu(text);
      if (n <= state.nsu_base) return QX_EACCES;
      index = n - state.nsu_base;
      break;
    }
    case Mode::kDay: {
      const QX_RESULT rc = DayIndex(text, key.local.tm_mday, &index);
      if (rc != QX_OK) return rc;
      break;
    }
  }
  if (index <= state.minimum_index || index >= record_count) return QX_EACCES;
  *i = index;
  return QX_OK;
}

void ExhaustionWarning(BK_TIMEDQUEUE* alerts, const LogFileState& state, std::uint32_t i) {
  std::uint32_t threshold = 0;
  std::uint32_t total = 0;
  Limits(ModeOf(state.flags), &threshold, &total);
  if (i < threshold) return;
  if (alerts != nullptr) {
    DrainDueAlerts(alerts);
    const std::string name = state.log_path + "1";
    if (BK_TimedQueueFind(alerts, name.c_str(), BK_TQ_EXACT)) return;
    BK_TimedQueuePut(alerts, name.c_str(), nullptr, 0, kExhaustionQuietMs);
  }
  const std::size_t remaining = i < total ? total - i : 0;
  QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "ALERTA: Restam %zu/%llu (%.1f%%) NSUs no arquivo '%s'",
                remaining, static_cast<unsigned long long>(total),
                static_cast<double>(remaining) * 100.0 / total, state.log_path.c_str());
}

void DumpIndexTo(const char* path, NsuSettings& settings, const LogFileState& state,
                 const LogKey& key, std::uint32_t i) {
  if (!settings.dump_enabled) return;
  const char* file = path != nullptr ? path : BK_KovraPath(kIndexDumpPath);
  const std::string date(key.date.data(), strnlen(key.date.data(), key.date.size()));
  std::lock_guard<std::mutex> hold(settings.dump_lock);
  if (date != settings.dump_date) {
    settings.dump_date = date;
    settings.dump_last = 0;
  }
  const std::uint32_t last = settings.dump_last;
  const std::uint32_t limit = (last < kDumpCeiling ? last : kDumpCeiling) + kDumpStep;
  if (i <= limit) return;
  const auto section = FlexSection(settings.log_type);
  std::array<char, 12> value{};
  QX_StrPrintf(value.data(), value.size(), "%u", i);
  const char* key_name = (state.flags & kFlag500K) ? "OffsetNsu500K" : "OffsetNsu";
  // A failed write is not retried (the next dump is 50 indexes on); the day's date goes only
  // with an index that was written, so the file never pairs it with another day's index.
  if (QX_InifileWriteString(section.data(), key_name, value.data(), file) == 1 && last == 0) {
    QX_InifileWriteString(section.data(), "DataVigenciaOffsetNsu", date.c_str(), file);
  }
  settings.dump_last = i;
}

void DumpIndex(NsuSettings& settings, const LogFileState& state, const LogKey& key,
               std::uint32_t i) {
  DumpIndexTo(nullptr, settings, state, key, i);
}

bool ChronologicalSkip(LogFileState* state, const LogKey& key, std::time_t log_last_write,
                       int interval_hours) {
  if (state == nullptr) return false;
  if (!(state->flags & kFlag500K) || !(state->flags & kFlagSkip)) return false;
  std::tm quiet_until{};
  if (!LocalTime(log_last_write + static_cast<std::time_t>(interval_hours) * 3600, &quiet_until)) {
    return false;
  }
  if (std::strcmp(Stamp(key.local).data(), Stamp(quiet_until).data()) <= 0) return false;
  const std::uint32_t position =
      state->nsu_base < kHalf ? state->nsu_base : state->nsu_base - kHalf;
  const std::uint32_t scaled = ScaledTimeOfDay(key);
  // A transaction dated before the base's position would move the numbering backwards.
  if (scaled < position) return false;
  const std::uint32_t minimum = scaled - position;
  if (minimum == state->minimum_index) return false;
  state->minimum_index = minimum;
  return true;
}

int Default500K(int log_type) { return log_type >= 315 && log_type < 800 ? 1 : 0; }

void NsuSettingsFromConfig(NsuSettings* settings, int log_type, const char* conflog) {
  if (settings == nullptr) return;
  const char* file = ConflogOrDefault(conflog);
  settings->log_type = log_type;
  settings->dump_enabled = QX_InifileGetInt("LogFlex", "HabilitaDumpIndicesUsados", 0, file) > 0;
  settings->offsets_enabled = false;
  settings->offset_nsu = 0;
  settings->offset_nsu_500k = 0;
  settings->offset_date.clear();
  if (QX_InifileGetInt("Log", "HabilitaOffsetNsu", 0, file) == 0) return;
  const std::int32_t offset = FlexInt(log_type, "Log", "OffsetNsu", 15000, file);
  const std::int32_t offset_500k = FlexInt(log_type, "Log", "OffsetNsu500K", 0, file);
  settings->offset_nsu = offset > 0 ? static_cast<std::uint32_t>(offset) : 0;
  settings->offset_nsu_500k = offset_500k > 0 ? static_cast<std::uint32_t>(offset_500k) : 0;
  // The type's own date, else the general one; a value that is not a date counts as absent.
  settings->offset_date = OffsetDate(FlexSection(log_type).data(), file);
  if (settings->offset_date.empty()) settings->offset_date = OffsetDate("Log", file);
  settings->offsets_enabled = settings->offset_nsu != 0 || settings->offset_nsu_500k != 0;
}

std::uint32_t PlacementNumberingFlags(int log_type, int default_500k, const char* conflog) {
  const char* file = ConflogOrDefault(conflog);
  std::uint32_t flags = 0;
  switch (FlexInt(log_type, "LogFlex", "HabilitaModo500K", default_500k, file)) {
    case 1:
      flags |= kFlag500K;
      break;
    case 2:
      flags |= kFlag500K | kFlagInverted;
      break;
    default:
      break;
  }
  if (FlexInt(log_type, "LogFlex", "HabilitaModo1M", 0, file) == 1) flags |= kFlag1M;
  if (FlexInt(log_type, "LogFlex", "HabilitaModoTronco", 1, file) == 1) flags |= kFlagGroup;
  if (FlexInt(log_type, "LogFlex", "HabilitaSkipCronico", 0, file) == 1) flags |= kFlagSkip;
  return flags;
}

int SkipIntervalHours(const char* conflog) {
  const std::int32_t hours =
      QX_InifileGetInt("LogFlex", "IntervaloHorasSkipCronico", 1, ConflogOrDefault(conflog));
  if (hours < 2) return 1;
  if (hours > 11) return 12;
  return hours;
}

}  // namespace nbibllog
