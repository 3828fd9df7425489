/*
 * Tests the NSU arithmetic and its settings against worked tables. Each generated NSU is read back
 * to the same index, and NSUs of other files, days or ranges are refused with the output left
 * untouched. The helpers an insert relies on (record count, next index, minimum index, new-file
 * base, chronological skip) are checked with exact numbers. Key, State and WithNsu build inputs
 * the way the log does, and Generate keeps the index GenerateNsu may move. LogNsuExhaustionTest
 * owns a timed queue and a trace sink to observe the rate-limited warning, and LogNsuFilesTest
 * uses a temporary directory for the index dump, its fault sweep and the conflog readers.
 */
#include "nbibllog/log_nsu.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/inifile.h"
#include "qxpr/inifile_fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

// A transaction key at the local time y-m-d h:mi:s, as the log builds it.
LogKey Key(int y, int m, int d, int h = 10, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // tm_isdst -1 lets mktime decide whether daylight time applies, so key.time, key.local and
  // key.date all describe the same wall-clock moment; fields not set above stay zero.
  t.tm_isdst = -1;
  LogKey key;
  key.time = std::mktime(&t);
  localtime_r(&key.time, &key.local);
  // The date is formatted from the local breakdown rather than from the arguments, so it always
  // agrees with key.local, from which day mode takes its day of month.
  std::strftime(key.date.data(), key.date.size(), "%Y%m%d", &key.local);
  return key;
}

// Only flags, base and minimum vary between tests; the path and record length stay fixed.
LogFileState State(std::uint32_t flags, std::uint32_t base = 0, std::uint32_t minimum = 0) {
  LogFileState state;
  // ExhaustionWarning traces this path and keys its quiet time on it with "1" appended, which the
  // quiet-time test looks up by exact name.
  state.log_path = "/log/LOG_0105.dat";
  state.flags = flags;
  state.nsu_base = base;
  state.minimum_index = minimum;
  // FirstInsertAfterOffset passes this length to RecordCount.
  state.log_record = 214;
  return state;
}

LogKey WithNsu(LogKey key, const char* nsu) {
  // snprintf truncates to the key's buffer and NUL-terminates, so test strings of any length fit.
  std::snprintf(key.nsu.data(), key.nsu.size(), "%s", nsu);
  return key;
}

// Generates index `i` and reads the NSU back: what the insert and a later read would see.
struct Generated {
  QX_RESULT rc;
  std::uint32_t index;
  std::string nsu;
};
// i is taken by value and its address passed on, so the returned index is the one GenerateNsu
// left, which in 1M mode has stepped past an index that would give "000000".
Generated Generate(std::uint32_t i, const LogFileState& state, LogKey key) {
  const QX_RESULT rc = GenerateNsu(&i, state, &key);
  return {rc, i, key.nsu.data()};
}

constexpr std::uint64_t kBigFile = 2000000;  // a record count past every index used below

struct NsuCase {
  const char* what;
  std::uint32_t flags;
  std::uint32_t base;
  int day;
  std::uint32_t index;
  QX_RESULT rc;
  std::uint32_t final_index;  // the index the record takes (1M skips "000000")
  const char* nsu;
};

// Each case generates an NSU and, when it succeeded, maps it back to the same index.
TEST(LogNsuTest, GeneratesAndMapsBack) {
  // Worked numbers: index 1 on day 5 is "050001". Block 2 takes the day plus 62 as prefix (day 5
  // gives 67, day 31 gives 93). Block 3 starts at "940000" whatever the day, and its 60000 indexes
  // 30000..89999 end exactly on "999999". 500K adds the index to the base. 1M adds it modulo
  // 1000000, so 999990 + 10 would be "000000" and the record moves to index 11, "000001". Base 1
  // at index 999999 also lands on "000000", and the skip reaches 1000000, which is exhausted.
  const NsuCase cases[] = {
      {"day 1", 0, 0, 5, 1, QX_OK, 1, "050001"},
      {"day end of block 0", 0, 0, 5, 9999, QX_OK, 9999, "059999"},
      {"day block 1", 0, 0, 5, 10000, QX_OK, 10000, "360000"},
      {"day end of block 2", 0, 0, 5, 29999, QX_OK, 29999, "679999"},
      {"day block 3", 0, 0, 5, 30000, QX_OK, 30000, "940000"},
      {"day last", 0, 0, 5, 89999, QX_OK, 89999, "999999"},
      {"day exhausted", 0, 0, 5, 90000, QX_ENOBUFS, 90000, "000000"},
      {"day far past", 0, 0, 5, 0xFFFFFFFF, QX_ENOBUFS, 0xFFFFFFFF, "000000"},
      {"day 31 block 2", 0, 0, 31, 29999, QX_OK, 29999, "939999"},
      {"day 31 block 3", 0, 0, 31, 30000, QX_OK, 30000, "940000"},
      {"500K lower half", kFlag500K, 0, 5, 1, QX_OK, 1, "000001"},
      {"500K upper half", kFlag500K, 500000, 5, 1, QX_OK, 1, "500001"},
      {"500K upper last", kFlag500K, 500000, 5, 499999, QX_OK, 499999, "999999"},
      {"500K lower exhausted", kFlag500K, 0, 5, 500000, QX_ENOBUFS, 500000, "500000"},
      {"500K upper exhausted", kFlag500K, 500000, 5, 500000, QX_ENOBUFS, 500000, "000000"},
      {"500K skip base fits", kFlag500K | kFlagSkip, 700000, 5, 299999, QX_OK, 299999, "999999"},
      {"500K skip past six digits", kFlag500K | kFlagSkip, 700000, 5, 300000, QX_ENOBUFS, 300000,
       "000000"},
      {"1M plain", kFlag1M, 123456, 5, 7, QX_OK, 7, "123463"},
      {"1M wraps", kFlag1M, 999990, 5, 9, QX_OK, 9, "999999"},
      {"1M skips 000000", kFlag1M, 999990, 5, 10, QX_OK, 11, "000001"},
      {"1M beats 500K bit", kFlag1M | kFlag500K, 999990, 5, 12, QX_OK, 12, "000002"},
      {"1M last index lands on 000000", kFlag1M, 1, 5, 999999, QX_ENOBUFS, 1000000, "000001"},
      {"1M exhausted names the base", kFlag1M, 999990, 5, 1000000, QX_ENOBUFS, 1000000, "999990"},
  };
  for (const NsuCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LogFileState state = State(c.flags, c.base);
    const LogKey key = Key(2024, 3, c.day);
    const Generated g = Generate(c.index, state, key);
    EXPECT_EQ(g.rc, c.rc);
    EXPECT_EQ(g.index, c.final_index);
    EXPECT_EQ(g.nsu, c.nsu);
    // A failed generation writes a placeholder ("000000", "500000" or the base) that is not the
    // NSU of that index, so only successes are mapped back.
    if (c.rc != QX_OK) continue;
    std::uint32_t back = 0;
    // kBigFile keeps the past-the-end refusal out of play, so the round trip checks only the
    // numbering.
    EXPECT_EQ(IndexOfNsu(state, kBigFile, WithNsu(key, c.nsu), &back), QX_OK);
    EXPECT_EQ(back, c.final_index);
  }
}

// count is the record count measured at open, and minimum is the file's minimum index.
struct RefusedCase {
  const char* what;
  std::uint32_t flags;
  std::uint32_t base;
  std::uint32_t minimum;
  std::uint64_t count;
  int day;
  const char* nsu;
};

TEST(LogNsuTest, RefusesNsusOfOtherFilesAndDays) {
  // "365000" is block 1 index 15000, refused because an index must lie above the minimum. "050010"
  // is index 10 in a 10-record file, refused because valid indexes lie below the count. "500000"
  // and "400000" are index 0, the header. With base 999990, "000001" is index 11 (after the
  // "000000" skip), so minimum 11 and count 11 each refuse it.
  const RefusedCase cases[] = {
      {"day prefix of day 5 read on day 6", 0, 0, 0, kBigFile, 6, "050001"},
      {"day block 1 of another day", 0, 0, 0, kBigFile, 6, "360001"},
      {"day block 2 of another day", 0, 0, 0, kBigFile, 6, "670001"},
      {"day prefix 00", 0, 0, 0, kBigFile, 5, "000001"},
      {"day header", 0, 0, 0, kBigFile, 5, "050000"},
      {"day not digits", 0, 0, 0, kBigFile, 5, "05a001"},
      {"day too short", 0, 0, 0, kBigFile, 5, "05001"},
      {"day at the minimum", 0, 0, 15000, kBigFile, 5, "365000"},
      {"day past the end", 0, 0, 0, 10, 5, "050010"},
      {"500K at the base", kFlag500K, 500000, 0, kBigFile, 5, "500000"},
      {"500K other half", kFlag500K, 500000, 0, kBigFile, 5, "000123"},
      {"500K past the end", kFlag500K, 0, 0, 100, 5, "000100"},
      {"1M at the minimum", kFlag1M, 999990, 11, kBigFile, 5, "000001"},
      {"1M past the end", kFlag1M, 999990, 0, 11, 5, "000001"},
      {"1M the base itself is the header", kFlag1M, 400000, 0, kBigFile, 5, "400000"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A sentinel: a refusal must leave *i as it was.
    std::uint32_t i = 12345;
    EXPECT_EQ(IndexOfNsu(State(c.flags, c.base, c.minimum), c.count,
                         WithNsu(Key(2024, 3, c.day), c.nsu), &i),
              QX_EACCES);
    EXPECT_EQ(i, 12345u);
  }
  // Just inside the limits the same files accept.
  std::uint32_t i = 0;
  // Index 15001 is one above the minimum, and with count 101 index 100 is the last record, so both
  // are accepted.
  EXPECT_EQ(IndexOfNsu(State(0, 0, 15000), kBigFile, WithNsu(Key(2024, 3, 5), "365001"), &i),
            QX_OK);
  EXPECT_EQ(i, 15001u);
  EXPECT_EQ(IndexOfNsu(State(kFlag500K), 101, WithNsu(Key(2024, 3, 5), "000100"), &i), QX_OK);
  EXPECT_EQ(i, 100u);
  // Numeric modes read the number after leading blanks.
  EXPECT_EQ(IndexOfNsu(State(kFlag500K), kBigFile, WithNsu(Key(2024, 3, 5), "  0042"), &i), QX_OK);
  EXPECT_EQ(i, 42u);
}

TEST(LogNsuTest, RecordCountAndNextIndex) {
  // The header fills the first record, so any size up to 214 bytes counts 1 and the first insert
  // gets index 1. 215 gives 214/214 + 1 = 2, and 429 gives 428/214 + 1 = 3, counting the partly
  // written third record.
  struct {
    std::uint64_t size;
    std::uint32_t length;
    std::uint64_t count;
  } counts[] = {
      {0, 214, 1},   {1, 214, 1},   {214, 214, 1}, {215, 214, 2},
      {428, 214, 2}, {429, 214, 3}, {5000, 0, 1},  // no record length: header only
  };
  for (const auto& c : counts) {
    EXPECT_EQ(RecordCount(c.size, c.length), c.count) << c.size << "/" << c.length;
  }
  // A count of 0x100000005 does not fit 32 bits and saturates to 0xFFFFFFFF instead of truncating
  // to index 5.
  struct {
    std::uint64_t count;
    std::uint32_t minimum;
    std::uint32_t index;
  } next[] = {
      {1, 0, 1},
      {7, 0, 7},
      {1, 15000, 15001},
      {15001, 15000, 15001},
      {20000, 15000, 20000},
      {0x100000005ull, 0, 0xFFFFFFFF},
      {5, 0xFFFFFFFF, 0xFFFFFFFF},  // nothing may be assigned, not a wrap to index 0
  };
  for (const auto& c : next) {
    EXPECT_EQ(NextIndex(c.count, c.minimum), c.index) << c.count << "/" << c.minimum;
  }
}

// Turns the offsets on only when one of them is non-zero, and returns s so it can go straight into
// MinimumIndex.
NsuSettings* Offsets(NsuSettings* s, std::uint32_t offset, std::uint32_t offset_500k,
                     const char* date) {
  s->offsets_enabled = offset != 0 || offset_500k != 0;
  s->offset_nsu = offset;
  s->offset_nsu_500k = offset_500k;
  s->offset_date = date;
  return s;
}

TEST(LogNsuTest, MinimumIndexFollowsTheOffsets) {
  struct {
    const char* what;
    std::uint32_t offset;
    std::uint32_t offset_500k;
    const char* offset_date;
    std::uint32_t flags;
    std::uint32_t minimum;
  } cases[] = {
      {"off", 0, 0, "", 0, 0},
      {"day file", 15000, 0, "", 0, 15000},
      {"on its date", 15000, 0, "20240305", 0, 15000},
      {"on another date", 15000, 0, "20240304", 0, 0},
      {"500K without own offset", 15000, 0, "", kFlag500K, 15000},
      {"500K with own offset", 15000, 7000, "", kFlag500K, 7000},
      {"1M with the 500K offset", 15000, 7000, "", kFlag1M, 7000},
      {"day file ignores the 500K offset", 15000, 7000, "", 0, 15000},
      {"500K with skip", 15000, 7000, "", kFlag500K | kFlagSkip, 0},
      {"1M with skip keeps it", 15000, 7000, "", kFlag1M | kFlagSkip, 7000},
  };
  // Every case uses the file date 20240305, so a differing offset date gives 0. 500K and 1M files
  // prefer OffsetNsu500K when it is non-zero. Only the 500K-with-skip pairing drops the offset,
  // while 1M with skip keeps it.
  for (const auto& c : cases) {
    NsuSettings s;
    EXPECT_EQ(MinimumIndex(*Offsets(&s, c.offset, c.offset_500k, c.offset_date), "20240305",
                           c.flags),
              c.minimum)
        << c.what;
  }
}

// The whole path of the first insert of a day with OffsetNsu 15000 on day 5.
TEST(LogNsuTest, FirstInsertAfterOffset) {
  NsuSettings s;
  LogKey key = Key(2024, 3, 5);
  // An offset with no date applies on any day, so the minimum index is 15000.
  LogFileState state = State(0, 0, MinimumIndex(*Offsets(&s, 15000, 0, ""), key.date.data(), 0));
  // An empty file counts 1 record, which NextIndex raises to 15000 + 1 = 15001; that index falls
  // in block 1, so day 5 gives "365001".
  std::uint32_t i = NextIndex(RecordCount(0, state.log_record), state.minimum_index);
  EXPECT_EQ(i, 15001u);
  ASSERT_EQ(GenerateNsu(&i, state, &key), QX_OK);
  EXPECT_STREQ(key.nsu.data(), "365001");
}

// The table fits seconds since midnight × 500000 / 86400 truncated. 1 s gives 5.79, which
// truncates to 5, and 01:00 gives 20833. 23:59:59 (86399 s) gives 499994, so the scale never
// reaches 500000.
TEST(LogNsuTest, ScaledTimeOfDay) {
  struct {
    int h, mi, s;
    std::uint32_t scaled;
  } cases[] = {{0, 0, 0, 0}, {0, 0, 1, 5}, {1, 0, 0, 20833}, {12, 0, 0, 250000},
               {23, 59, 59, 499994}};
  for (const auto& c : cases) {
    EXPECT_EQ(ScaledTimeOfDay(Key(2024, 3, 5, c.h, c.mi, c.s)), c.scaled) << c.h << ":" << c.mi;
  }
}

// 2024-01-01 is day 19723 since 1970 (odd), 2024-01-02 day 19724 (even).
TEST(LogNsuTest, BaseOf500KFiles) {
  struct {
    const char* what;
    int day;
    int hour;
    std::uint32_t flags;
    std::uint32_t base;
  } cases[] = {
      {"even day", 2, 10, kFlag500K, 0},
      {"odd day", 1, 10, kFlag500K, 500000},
      {"even day inverted", 2, 10, kFlag500K | kFlagInverted, 500000},
      {"odd day inverted", 1, 10, kFlag500K | kFlagInverted, 0},
      {"even day early morning", 2, 0, kFlag500K, 0},
      {"odd day late evening", 1, 23, kFlag500K, 500000},
      {"even day with skip at 01:00", 2, 1, kFlag500K | kFlagSkip, 20833},
      {"odd day with skip at 01:00", 1, 1, kFlag500K | kFlagSkip, 520833},
      {"day mode", 1, 10, 0, 0},
  };
  // Without skip the hour changes nothing. With skip the base is the half's start plus the scaled
  // 01:00, 20833, so the odd day gives 520833.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LogKey key = Key(2024, 1, c.day, c.hour);
    const std::uint32_t base = NewFileBase(key, c.flags, nullptr, nullptr);
    EXPECT_EQ(base, c.base);
    // Skip and day-mode bases are not 0 or 500000, so the expected text below would not apply to
    // them.
    if ((c.flags & kFlagSkip) || !(c.flags & kFlag500K)) continue;
    EXPECT_EQ(Generate(1, State(c.flags, base), key).nsu, base == 0 ? "000001" : "500001");
  }
}

// The previous day's file as the log would report it.
struct Yesterday {
  bool exists = true;
  LogFileState state;
  std::uint64_t count = 0;
  std::vector<std::string> asked;  // dates asked for

  // PreviousDayFile callback: user carries this object, each call records the date asked for, and
  // the test fails if the key would create a file.
  static bool Find(void* user, const LogKey& previous_day, LogFileState* state,
                   std::uint64_t* count) {
    auto* self = static_cast<Yesterday*>(user);
    self->asked.emplace_back(previous_day.date.data());
    EXPECT_TRUE(previous_day.read);  // looking must not create files
    // A missing file answers false and leaves *state and *count untouched, which must give base 0.
    if (!self->exists) return false;
    *state = self->state;
    *count = self->count;
    return true;
  }
};

TEST(LogNsuTest, BaseOf1MFilesContinuesYesterday) {
  struct {
    const char* what;
    bool exists;
    std::uint32_t flags;
    std::uint32_t base;
    std::uint64_t count;
    std::uint32_t expected;
  } cases[] = {
      {"no file yesterday", false, kFlag1M, 0, 0, 0},
      {"continues", true, kFlag1M, 100, 51, 151},
      {"skips 000000 on the way", true, kFlag1M, 999990, 10, 1},
      {"yesterday exhausted", true, kFlag1M, 999990, 1000000, 999990},
      {"yesterday in day mode", true, 0, 0, 12, 310012},  // 2024-03-31, index 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Yesterday y;
    y.exists = c.exists;
    y.state = State(c.flags, c.base);
    y.count = c.count;
    // The new file carries both the 1M and 500K bits, and 1M wins. Its base is the NSU yesterday's
    // file would give its next record, whose index is yesterday's count: 100 + 51 = 151. 999990 +
    // 10 would be "000000" and skips to 1. A count of 1000000 is exhausted and yields yesterday's
    // base. A day-mode file of 2024-03-31 at index 12 gives "310012".
    EXPECT_EQ(NewFileBase(Key(2024, 4, 1), kFlag1M | kFlag500K, &Yesterday::Find, &y), c.expected);
    // Exactly one lookup, for the day before 2024-04-01, across the month boundary.
    EXPECT_EQ(y.asked, std::vector<std::string>{"20240331"});
  }
  // With no callback there is nothing to continue, so the 1M base is 0.
  EXPECT_EQ(NewFileBase(Key(2024, 4, 1), kFlag1M, nullptr, nullptr), 0u);
}

struct ChronoCase {
  const char* what;
  std::uint32_t flags;
  std::uint32_t base;
  std::uint32_t minimum;
  int idle_seconds;  // between the last write and the transaction
  int interval_hours;
  bool changed;
  std::uint32_t new_minimum;
};

// The transaction is at 01:00:00, scaled 20833.
TEST(LogNsuTest, ChronologicalSkip) {
  const std::uint32_t skip = kFlag500K | kFlagSkip;
  // Bases 10000 and 510000 both sit 10000 into their half, so the new minimum is 20833 - 10000 =
  // 10833. The pause must be strictly longer than the interval: 3600 s against 1 hour does
  // nothing, and 3601 s skips. Base 530000 sits 30000 in, above 20833, so the minimum 77 stays.
  // Reaching the same minimum again returns false because nothing changed.
  const ChronoCase cases[] = {
      {"lower half after a pause", skip, 10000, 0, 7200, 1, true, 10833},
      {"upper half after a pause", skip, 510000, 0, 7200, 1, true, 10833},
      {"long interval not yet over", skip, 10000, 0, 7200, 3, false, 0},
      {"exactly the interval", skip, 10000, 0, 3600, 1, false, 0},
      {"one second past the interval", skip, 10000, 0, 3601, 1, true, 10833},
      {"no pause", skip, 10000, 0, 300, 1, false, 0},
      {"dated before the base position", skip, 530000, 77, 36000, 1, false, 77},
      {"already there", skip, 10000, 10833, 7200, 1, false, 10833},
      {"without skip bit", kFlag500K, 10000, 0, 7200, 1, false, 0},
      {"day file", kFlagSkip, 10000, 0, 7200, 1, false, 0},
  };
  for (const ChronoCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LogKey key = Key(2024, 3, 5, 1, 0, 0);
    LogFileState state = State(c.flags, c.base, c.minimum);
    EXPECT_EQ(ChronologicalSkip(&state, key, key.time - c.idle_seconds, c.interval_hours),
              c.changed);
    EXPECT_EQ(state.minimum_index, c.new_minimum);
  }
}

// Collects the trace texts of the log.
struct TraceCapture : QX_TRACESINK {
  std::vector<std::string> texts;
  // Registers itself as the trace sink for its lifetime and keeps the text of each NBIBLLOG
  // record, ignoring other categories. The callback gets the sink back and casts it to this type,
  // which holds because TraceCapture derives from QX_TRACESINK.
  TraceCapture() {
    fn = [](const QX_TRACEMSG* record, QX_TRACESINK* sink) -> QX_RESULT {
      if (std::string(record->category) == "NBIBLLOG") {
        static_cast<TraceCapture*>(sink)->texts.emplace_back(record->message);
      }
      return QX_OK;
    };
    QX_TraceRegisterSink(this);
  }
  // Registering null removes the sink before the captured texts are destroyed.
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
};

class LogNsuExhaustionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh queue, so quiet times never carry over between tests.
  void SetUp() override { ASSERT_EQ(BK_TimedQueueCreate(&alerts_), QX_OK); }
  void TearDown() override { BK_TimedQueueDestroy(alerts_); }
  BK_TIMEDQUEUE* alerts_ = nullptr;
  // Constructed with the fixture, so traces are captured from the start of each test.
  TraceCapture trace_;
};

TEST_F(LogNsuExhaustionTest, WarnsFromTheThresholdOfEachMode) {
  // Remaining is the total less i: 90000 - 30000 = 60000 (66.7%), 500000 - 400000 = 100000
  // (20.0%), and 1M at 899999 leaves 100001 (10.0%). The index just under each threshold stays
  // silent.
  struct {
    std::uint32_t flags;
    std::uint32_t below;
    std::uint32_t at;
    const char* text;
  } cases[] = {
      {0, 29999, 30000, "ALERTA: Restam 60000/90000 (66.7%) NSUs no arquivo '/log/a'"},
      {kFlag500K, 399999, 400000, "ALERTA: Restam 100000/500000 (20.0%) NSUs no arquivo '/log/b'"},
      {kFlag1M, 799999, 899999, "ALERTA: Restam 100001/1000000 (10.0%) NSUs no arquivo '/log/c'"},
      {0, 0, 90000, "ALERTA: Restam 0/90000 (0.0%) NSUs no arquivo '/log/d'"},
  };
  // Each case uses its own path, so the quiet time set by one warning cannot silence the next
  // case.
  char name = 'a';
  for (const auto& c : cases) {
    LogFileState state = State(c.flags);
    state.log_path = std::string("/log/") + name++;
    ExhaustionWarning(alerts_, state, c.below);
    EXPECT_TRUE(trace_.texts.empty()) << c.text;
    ExhaustionWarning(alerts_, state, c.at);
    EXPECT_EQ(trace_.texts, std::vector<std::string>{c.text});
    trace_.texts.clear();
  }
}

TEST_F(LogNsuExhaustionTest, QuietForTheSameFileUntilItsEntryIsDue) {
  const LogFileState a = State(0);
  LogFileState b = State(0);
  b.log_path = "/log/LOG_0105.001";
  ExhaustionWarning(alerts_, a, 30000);
  ExhaustionWarning(alerts_, a, 30001);  // same file, within the quiet time
  ExhaustionWarning(alerts_, b, 30000);  // another file warns on its own
  ASSERT_EQ(trace_.texts.size(), 2u);
  EXPECT_NE(trace_.texts[1].find("'/log/LOG_0105.001'"), std::string::npos);
  // The quiet entry is the LOG path with "1" appended.
  EXPECT_TRUE(BK_TimedQueueFind(alerts_, "/log/LOG_0105.dat1", BK_TQ_EXACT));

  // Once the file's entry is due it is taken off and the warning comes again.
  void* data = nullptr;
  // Removing the entry and putting it back with null data and zeros makes it one the test treats
  // as already due. ExhaustionWarning takes due entries off before checking, so it warns again.
  ASSERT_EQ(BK_TimedQueueRemove(alerts_, "/log/LOG_0105.dat1", BK_TQ_EXACT, &data), QX_OK);
  ASSERT_EQ(BK_TimedQueuePut(alerts_, "/log/LOG_0105.dat1", nullptr, 0, 0), QX_OK);
  ExhaustionWarning(alerts_, a, 30002);
  EXPECT_EQ(trace_.texts.size(), 3u);
}

class LogNsuFilesTest : public qxpr::testing::TempDirTest {
 protected:
  // A missing key reads as "-", so absent and empty values can be told apart.
  std::string Value(const char* section, const char* key) {
    char buf[32] = {};
    QX_InifileGetString(section, key, "-", buf, sizeof buf, dump_.c_str());
    return buf;
  }
  std::string dump_;
};

TEST_F(LogNsuFilesTest, DumpsEveryFiftyIndexesPerDay) {
  dump_ = At("indexes.log");
  NsuSettings s;
  s.log_type = 7;
  s.dump_enabled = true;
  const LogFileState day_file = State(0);
  const LogKey day5 = Key(2024, 3, 5);

  DumpIndexTo(dump_.c_str(), s, day_file, day5, 50);
  EXPECT_EQ(Read(dump_), "");  // not past 50 yet
  // Index 51 is the first more than 50 past the starting last index 0. As the day's first dump, it
  // also writes the date.
  DumpIndexTo(dump_.c_str(), s, day_file, day5, 51);
  EXPECT_EQ(Value("LogFlex_007", "OffsetNsu"), "51");
  EXPECT_EQ(Value("LogFlex_007", "DataVigenciaOffsetNsu"), "20240305");
  // 101 is exactly 50 past 51 and is skipped, while 102 is 51 past and is dumped.
  DumpIndexTo(dump_.c_str(), s, day_file, day5, 101);
  EXPECT_EQ(Value("LogFlex_007", "OffsetNsu"), "51");
  DumpIndexTo(dump_.c_str(), s, day_file, day5, 102);
  EXPECT_EQ(Value("LogFlex_007", "OffsetNsu"), "102");

  // A new day starts over; 500K files use their own key.
  const LogKey day6 = Key(2024, 3, 6);
  // On a new day the step restarts, so 60 is dumped although it is below 102. It is stored under
  // OffsetNsu500K because the file is 500K, and the date moves on.
  DumpIndexTo(dump_.c_str(), s, State(kFlag500K, 500000), day6, 60);
  EXPECT_EQ(Value("LogFlex_007", "OffsetNsu500K"), "60");
  EXPECT_EQ(Value("LogFlex_007", "DataVigenciaOffsetNsu"), "20240306");
  EXPECT_EQ(s.dump_last, 60u);

  // At the top of the number space the step stays 50 past 999999.
  s.dump_last = 4000000000u;
  // 1000049 - 999999 = 50, not more than 50, so dump_last stays. 1000050 is 51 past and replaces
  // it.
  DumpIndexTo(dump_.c_str(), s, day_file, day6, 1000049);
  EXPECT_EQ(s.dump_last, 4000000000u);
  DumpIndexTo(dump_.c_str(), s, day_file, day6, 1000050);
  EXPECT_EQ(s.dump_last, 1000050u);
}

TEST_F(LogNsuFilesTest, DumpOffOrUnwritable) {
  dump_ = At("indexes.log");
  NsuSettings s;
  // With the dump off nothing is written and dump_last stays 0.
  DumpIndexTo(dump_.c_str(), s, State(0), Key(2024, 3, 5), 500);
  EXPECT_EQ(Read(dump_), "");
  EXPECT_EQ(s.dump_last, 0u);

  s.dump_enabled = true;
  const std::string missing = At("no/such/dir/indexes.log");
  DumpIndexTo(missing.c_str(), s, State(0), Key(2024, 3, 5), 500);  // ignored
  // The failed write still moves dump_last to 500, so nothing is attempted again until an index
  // passes 550.
  EXPECT_EQ(s.dump_last, 500u);
}

// The hub's own rewrite of the index dump with each system call failing in turn: a dump that
// failed is not read back by the hub, nor written out by its next write to the file.
TEST_F(LogNsuFilesTest, FailedDumpLeavesNothingBehind) {
  // Held behind a pointer so that each run starts from fresh settings with dump_last 0.
  std::unique_ptr<NsuSettings> s;
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  // The lambdas, in order: set up a run's folder and seeded file; read the raw file; run the dump
  // and report whether 102 landed; read the stored index; and make an unrelated later write to the
  // same file through the INI library. "51" and "102" are the index before and after the dump.
  const qxpr::IniWriterUnderTest writer{
      [&](int run) {
        const std::string folder = At("run" + std::to_string(run));
        std::filesystem::create_directories(folder);
        dump_ = folder + "/indexes.log";
        // The seed carries an earlier date, so a dump on 2024-03-05 is that day's first and writes
        // both the index and the date.
        Put(dump_, "[LogFlex_007]\r\nOffsetNsu=51\r\nDataVigenciaOffsetNsu=20240304\r\n");
        s = std::make_unique<NsuSettings>();  // the day's first dump: the index and the date
        s->log_type = 7;
        s->dump_enabled = true;
        return folder;
      },
      [&] { return Read(dump_); },
      [&] {
        DumpIndexTo(dump_.c_str(), *s, State(0), Key(2024, 3, 5), 102);
        return Value("LogFlex_007", "OffsetNsu") == "102";
      },
      [&] { return Value("LogFlex_007", "OffsetNsu"); },
      [&] { return QX_InifileWriteString("LogFlex_007", "Outro", "1", dump_.c_str()) == 1; },
      "51",
      "102",
  };
  const auto figures = qxpr::SweepIniWriter(faults, writer);
  // A sweep that injected no fault would show nothing about failed writes.
  EXPECT_GT(figures.faults_injected, 0u);
  std::printf("[ faults ] index dump                 %3llu calls covered, %3llu faults injected\n",
              static_cast<unsigned long long>(figures.calls_covered),
              static_cast<unsigned long long>(figures.faults_injected));
}

TEST_F(LogNsuFilesTest, SettingsFromConflog) {
  // Log type 21 reads [LogFlex_021] before [Log]. HabilitaOffsetNsu=1 alone gives OffsetNsu 15000.
  // OffsetNsu=300 without the switch reads back as 0, and -5 with 0 leaves the offsets off.
  // HabilitaDumpIndicesUsados=2 turns the dump on.
  struct {
    const char* what;
    const char* ini;
    bool enabled;
    std::uint32_t offset;
    std::uint32_t offset_500k;
    const char* date;
    bool dump;
  } cases[] = {
      {"nothing", "", false, 0, 0, "", false},
      {"offsets off", "[Log]\nOffsetNsu=300\n[LogFlex]\nHabilitaDumpIndicesUsados=2\n", false,
       0, 0, "", true},
      {"defaults", "[Log]\nHabilitaOffsetNsu=1\n", true, 15000, 0, "", false},
      {"general", "[Log]\nHabilitaOffsetNsu=1\nOffsetNsu=300\nOffsetNsu500K=40\n"
                  "DataVigenciaOffsetNsu=20240305\n",
       true, 300, 40, "20240305", false},
      {"own section first",
       "[Log]\nHabilitaOffsetNsu=1\nOffsetNsu=300\nDataVigenciaOffsetNsu=20240305\n"
       "[LogFlex_021]\nOffsetNsu=900\nOffsetNsu500K=70\nDataVigenciaOffsetNsu=20240306\n",
       true, 900, 70, "20240306", false},
      // A date is judged whole: one that is not a calendar date "YYYYMMDD" counts as absent,
      // so the general one (or none) applies.
      {"own date longer than a date falls back",
       "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20240305\n"
       "[LogFlex_021]\nDataVigenciaOffsetNsu=20240306xyz\n",
       true, 15000, 0, "20240305", false},
      {"own date not a date falls back",
       "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20240305\n"
       "[LogFlex_021]\nDataVigenciaOffsetNsu=2024-3-6\n",
       true, 15000, 0, "20240305", false},
      {"general date longer than a date",
       "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=202403051\n", true, 15000, 0, "",
       false},
      {"general date too short", "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=2024030\n",
       true, 15000, 0, "", false},
      {"no such month", "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20241305\n", true,
       15000, 0, "", false},
      {"no such day", "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20230229\n", true,
       15000, 0, "", false},
      {"leap day", "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20240229\n", true, 15000,
       0, "20240229", false},
      {"negative and zero", "[Log]\nHabilitaOffsetNsu=1\nOffsetNsu=-5\nOffsetNsu500K=0\n", false,
       0, 0, "", false},
      {"empty own date falls back",
       "[Log]\nHabilitaOffsetNsu=1\nDataVigenciaOffsetNsu=20240301\n"
       "[LogFlex_021]\nDataVigenciaOffsetNsu=\n",
       true, 15000, 0, "20240301", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = At("conflog" + std::to_string(n++) + ".ini");
    Put(path, c.ini);
    NsuSettings s;
    // A stale date must be replaced even when the file names none, so an absent date reads as "".
    s.offset_date = "stale";
    NsuSettingsFromConfig(&s, 21, path.c_str());
    EXPECT_EQ(s.log_type, 21);
    EXPECT_EQ(s.offsets_enabled, c.enabled);
    EXPECT_EQ(s.offset_nsu, c.offset);
    EXPECT_EQ(s.offset_nsu_500k, c.offset_500k);
    EXPECT_EQ(s.offset_date, c.date);
    EXPECT_EQ(s.dump_enabled, c.dump);
  }
}

TEST_F(LogNsuFilesTest, PlacementFlagsAndSkipInterval) {
  // Log type 330 reads [LogFlex_330] before [LogFlex]. kFlagGroup comes with the defaults and goes
  // away with HabilitaModoTronco=0. 500K value 3 and 1M value 2 add nothing. The skip interval is
  // read only from [LogFlex] and clamped: 0 and -3 give 1, 48 gives 12, and 2, 11 and 12 are kept.
  struct {
    const char* what;
    const char* ini;
    int default_500k;
    std::uint32_t flags;
    int hours;
  } cases[] = {
      {"defaults", "", 0, kFlagGroup, 1},
      {"500K by default", "", 1, kFlagGroup | kFlag500K, 1},
      {"inverted", "[LogFlex]\nHabilitaModo500K=2\nHabilitaModoTronco=0\n", 0,
       kFlag500K | kFlagInverted, 1},
      {"own section wins",
       "[LogFlex]\nHabilitaModo500K=1\nHabilitaSkipCronico=1\nIntervaloHorasSkipCronico=5\n"
       "[LogFlex_330]\nHabilitaModo500K=0\nHabilitaModo1M=1\n",
       1, kFlagGroup | kFlag1M | kFlagSkip, 5},
      {"other values are off",
       "[LogFlex]\nHabilitaModo500K=3\nHabilitaModo1M=2\nIntervaloHorasSkipCronico=0\n", 0,
       kFlagGroup, 1},
      {"interval 2", "[LogFlex]\nIntervaloHorasSkipCronico=2\n", 0, kFlagGroup, 2},
      {"interval 11", "[LogFlex]\nIntervaloHorasSkipCronico=11\n", 0, kFlagGroup, 11},
      {"interval 12", "[LogFlex]\nIntervaloHorasSkipCronico=12\n", 0, kFlagGroup, 12},
      {"interval too long", "[LogFlex]\nIntervaloHorasSkipCronico=48\n", 0, kFlagGroup, 12},
      {"interval negative", "[LogFlex]\nIntervaloHorasSkipCronico=-3\n", 0, kFlagGroup, 1},
      {"interval only in own section",
       "[LogFlex_330]\nIntervaloHorasSkipCronico=6\n", 0, kFlagGroup, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = At("conflog" + std::to_string(n++) + ".ini");
    Put(path, c.ini);
    EXPECT_EQ(PlacementNumberingFlags(330, c.default_500k, path.c_str()), c.flags);
    EXPECT_EQ(SkipIntervalHours(path.c_str()), c.hours);
  }
  // The 500K default is 1 exactly on 315..799; both edges and their outer neighbours are checked.
  EXPECT_EQ(Default500K(314), 0);
  EXPECT_EQ(Default500K(315), 1);
  EXPECT_EQ(Default500K(799), 1);
  EXPECT_EQ(Default500K(800), 0);
}

}  // namespace
}  // namespace nbibllog
