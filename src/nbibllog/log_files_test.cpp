// The files of the log on disk: where they are placed, how their headers are read, repaired
// and upgraded, how a new day's numbering is settled between writers, and what a file replaced
// behind the log's back or a sealed field looks like through the public calls.
#include "nbibllog/log_test_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/kovra_path.h"
#include "nbibllog/log_context.h"
#include "nbibllog/log_files.h"
#include "nbibllog/log_header.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/log_records.h"
#include "nbibllog/log_search.h"
#include "protection/data_keys.h"
#include "qxpr/child_process.h"
#include "siteconf/company_file.h"
#include "siteconf/config_cache.h"
#include "siteconf/prods_fixture.h"

namespace {

using namespace nbibllog::testing;
using nbibllog::HeaderState;
using nbibllog::HeaderValues;

std::string Nsu6(std::uint32_t n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", n);
  return buf;
}

// Overwrites the byte at `at` of the file at `path`.
void Damage(const std::string& path, std::streamoff at, char byte = 'X') {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.put(byte);
}

class LogFilesTest : public LogTest {
 protected:
  // The header of the file at `path`; its state in `*state`.
  static HeaderValues HeaderOf(const std::string& path, HeaderState* state = nullptr) {
    HeaderValues v;
    const HeaderState s = HeaderIn(Content(path), &v);
    if (state != nullptr) *state = s;
    return v;
  }

  // Starts today's files of LOJA0001 (company numbered placement) with headers of `flags` and
  // NSU base `base`, as the log would have at an earlier time of the day.
  void StartFiles(std::uint32_t flags, std::uint32_t base) {
    std::filesystem::create_directories(At("log/empresas/LOJA0001"));
    const std::string date = Today("%Y%m%d");
    for (const auto& [path, length] : {std::pair{CompanyLog("LOJA0001"), kMain},
                                       std::pair{CompanyExt("LOJA0001"), kExt}}) {
      const auto h =
          nbibllog::BuildHeader(date.c_str(), {flags, base, 0, static_cast<std::uint32_t>(length)});
      Put(path, std::string(reinterpret_cast<const char*>(h.data()), h.size()));
    }
  }

  // Inserts a record tagged `tag` for `terminal` of LOJA0001; the NSU ("" on failure).
  std::string InsertTagged(const std::string& tag, const char* terminal = "PDV00001",
                           const char* date = nullptr) {
    Main m = MakeMain("LOJA0001", tag);
    Ext e = MakeExt(tag);
    QX_RESULT rc = QX_OK;
    const std::string nsu = Insert(m, &e, "LOJA0001", &rc, date, terminal);
    EXPECT_EQ(rc, QX_OK) << tag;
    return nsu;
  }

  // The tag of the record `nsu` of LOJA0001 on `date` ("" when it cannot be read).
  std::string TagAt(const std::string& nsu, const char* date = nullptr) {
    Main m{};
    Ext e{};
    if (Read(nsu, &m, &e, "LOJA0001", date) != QX_OK) return "";
    return TagOf(m);
  }
};

// ---- Damaged headers ---------------------------------------------------------------------

struct RepairCase {
  const char* what;       // the case's name
  std::string before;     // conflog.ini after the log folder, while the file is written
  std::string after;      // ... when the damaged header is found
  int records;            // records in the file before the damage (0: a header alone)
  std::streamoff at;      // the damaged byte: 50 lies in the digested zeros, 0 in the date
  std::uint32_t flags;    // the flags of the repaired header
  std::uint32_t made_base = 0;  // the base of files the test starts itself (0: the log does)
};

constexpr char k500K[] = "[LogFlex]\nHabilitaModoTronco=0\n";
constexpr char k1M[] = "[LogFlex]\nHabilitaModo500K=0\nHabilitaModo1M=1\nHabilitaModoTronco=0\n";
constexpr char kSkip[] = "[LogFlex]\nHabilitaSkipCronico=1\nHabilitaModoTronco=0\n";
constexpr char kDay[] = "TipoLog=4\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n";

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.what; }

class LogRepairTest : public LogFilesTest, public ::testing::WithParamInterface<RepairCase> {};

// A repaired header numbers the file as before: NSUs continue where they stopped and the
// day's earlier records can still be read and rewritten by their NSUs.
TEST_P(LogRepairTest, ARepairedHeaderKeepsTheNumberingOfTheFile) {
  const RepairCase& c = GetParam();
  WriteLogConfig(c.before);
  Define();
  // A base the configuration would not give again: a 500K file with the skip started earlier.
  if (c.made_base != 0) StartFiles(c.flags, c.made_base);
  std::vector<std::pair<std::string, std::string>> written;  // NSU, tag
  for (int n = 0; n < c.records; ++n) {
    const std::string tag = "r" + std::to_string(n);
    written.emplace_back(InsertTagged(tag), tag);
  }
  if (c.records == 0) {  // a rewrite of a day without files makes them, header only
    Main m = MakeMain("LOJA0001", "x");
    EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, "000001", nullptr,
                               0),
              QX_EACCES);
  }
  const std::string path = CompanyLog("LOJA0001");
  const HeaderValues original = HeaderOf(path);
  Damage(path, c.at);

  WriteLogConfig(c.after);
  Restart();
  const std::string next = InsertTagged("next");
  HeaderState state;
  const HeaderValues repaired = HeaderOf(path, &state);
  ASSERT_EQ(state, HeaderState::kValid);
  EXPECT_EQ(repaired.flags, c.flags);
  if (c.records > 0) {
    EXPECT_EQ(repaired.nsu_base, original.nsu_base);
  }
  const std::uint32_t index = static_cast<std::uint32_t>(c.records) + 1;
  EXPECT_EQ(next, (c.flags & 0x30) != 0 ? Nsu6(repaired.nsu_base + index) : DayNsu(index));
  for (const auto& [nsu, tag] : written) {
    EXPECT_EQ(TagAt(nsu), tag) << nsu;
    Main m = MakeMain("LOJA0001", tag + "w");
    EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, nsu.c_str(),
                               nullptr, 0),
              QX_OK)
        << nsu;
    EXPECT_EQ(TagAt(nsu), tag + "w") << nsu;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRepairTest,
    ::testing::Values(
        RepairCase{"File500K", k500K, k500K, 3, 50, 0x13},
        RepairCase{"File1M", k1M, k1M, 3, 50, 0x23},
        RepairCase{"File500KWithSkip", kSkip, kSkip, 3, 50, 0x213, 123456},
        // The configuration changed since the file was started: its records say otherwise.
        RepairCase{"File500KNowConfiguredDayMode", k500K, kDay, 3, 50, 0x13},
        RepairCase{"DayModeFileNowConfigured500K", kDay, k500K, 3, 50, 0x03},
        RepairCase{"File500KWithUnreadableDate", k500K, k500K, 3, 0, 0x13},
        RepairCase{"DayModeFileWithUnreadableDateNowConfigured500K", kDay, k500K, 3, 0, 0x03},
        // Nothing numbered yet: the configuration decides.
        RepairCase{"HeaderAloneNowConfigured500K", kDay, k500K, 0, 50, 0x13}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.what); });

// ---- A new day started by two writers ----------------------------------------------------

constexpr std::array<const char*, 2> kTerminals = {"PDV00001", "PDV00002"};
constexpr int kEach = 6;  // records each writer inserts on the new day

// Inserts `count` records of LOJA0001 dated the day before today. False on a failure.
bool InsertYesterday(QX_LogContexto* ctx, int count) {
  const std::string yesterday = Today("%m%d", -1);
  Main m = MakeMain("LOJA0001", "y");
  for (int n = 0; n < count; ++n)
    if (QX_LogInsereCacheV(ctx, "LOJA0001", kTerminals[0], m.data(), nullptr, yesterday.c_str(),
                           0, {}) != QX_OK)
      return false;
  return true;
}

// Has `ctx` work out the state of today's files of LOJA0001 for `terminal` as its next
// operation would, for a transaction an hour away within the day, and keep it: values of a
// file placed before it exists. False when the files exist already or a step fails.
bool PlaceAhead(QX_LogContexto* ctx, const char* terminal) {
  nbibllog::LogKey key;
  if (nbibllog::BuildKey(ctx->def, "LOJA0001", terminal, nullptr, nullptr, false, &key) != QX_OK)
    return false;
  key.time += key.local.tm_hour > 0 ? -3600 : 3600;
  localtime_r(&key.time, &key.local);
  nbibllog::LogFileState state;
  return nbibllog::LocateFiles(ctx, ctx->def, key, &state) == QX_OK &&
         !std::filesystem::exists(state.log_path);
}

// Inserts `count` records of LOJA0001, by the terminals in turn from `first`, tagged
// "<who><n>", and appends a line "<nsu> <terminal> <tag>" for each to `*report`. False on the
// first failure.
bool InsertSeries(QX_LogContexto* ctx, const std::string& who, std::size_t first,
                  std::string* report) {
  for (int n = 0; n < kEach; ++n) {
    const char* terminal = kTerminals[(first + static_cast<std::size_t>(n)) % kTerminals.size()];
    const std::string tag = who + std::to_string(n);
    Main m = MakeMain("LOJA0001", tag);
    Ext e = MakeExt(tag);
    char nsu[7] = {};
    const QX_LogPreenche fill[] = {{2, nsu}};
    if (QX_LogInsereCacheV(ctx, "LOJA0001", terminal, m.data(), e.data(), nullptr, 0, fill) !=
        QX_OK)
      return false;
    *report += std::string(nsu) + ' ' + terminal + ' ' + tag + '\n';
  }
  return true;
}

// Every NSU of `report` given once, read through `ctx` by the terminal that inserted it,
// gives back its own records; `lines` lines in all.
void ExpectEachNsuItsOwnRecord(QX_LogContexto* ctx, const std::string& report, int lines) {
  std::set<std::string> nsus;
  std::istringstream in(report);
  std::string nsu, terminal, tag;
  int seen = 0;
  while (in >> nsu >> terminal >> tag) {
    ++seen;
    EXPECT_TRUE(nsus.insert(nsu).second) << "NSU " << nsu << " given twice";
    Main m{};
    Ext e{};
    EXPECT_EQ(QX_LogLeCache(ctx, "LOJA0001", terminal.c_str(), m.data(), e.data(), nsu.c_str(),
                            nullptr),
              QX_OK)
        << nsu << " " << tag;
    EXPECT_EQ(TagOf(m), tag) << nsu;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()), tag.size()), tag) << nsu;
  }
  EXPECT_EQ(seen, lines);
}

struct NewDayCase {
  const char* what;
  const char* config;  // conflog.ini after the log folder
  bool yesterday;    // the base comes from the previous day's file, which grows meanwhile
};

void PrintTo(const NewDayCase& c, std::ostream* os) { *os << c.what; }

class LogNewDayTest : public LogFilesTest, public ::testing::WithParamInterface<NewDayCase> {};

// Two terminals of one process start the day's file: the state of the second was worked out
// first (an hour apart, or before the previous day's file grew by one), but the first wrote
// the header. Every NSU is given once and reads back its own record.
TEST_P(LogNewDayTest, TwoTerminalsStartingADayNumberItAlike) {
  const NewDayCase& c = GetParam();
  WriteLogConfig(c.config);
  Define();
  ASSERT_TRUE(InsertYesterday(ctx_, c.yesterday ? 2 : 0));
  ASSERT_TRUE(PlaceAhead(ctx_, kTerminals[1]));
  ASSERT_TRUE(InsertYesterday(ctx_, c.yesterday ? 1 : 0));
  std::string report;
  ASSERT_TRUE(InsertSeries(ctx_, "a", 0, &report));  // the first terminal makes the file
  ExpectEachNsuItsOwnRecord(ctx_, report, kEach);
  Restart();
  ExpectEachNsuItsOwnRecord(ctx_, report, kEach);
}

// One writer process of TwoProcessesStartingADayNumberItAlike: this program again, running
// only LogNewDayChild.WritesWhenAsked in the parent's installation root
// (KOVRA_LOG_CHILD_ROOT), as KOVRA_NEWDAY_ROLE says ("first" or "second"). A new program
// image, because a forked copy of the parent would inherit the locks its threads held. The
// child waits for a byte on its standard input before each step, writes "@step" on its
// standard output after it, and leaves its NSUs in "<root>/report-<role>".
class WriterProcess {
 public:
  WriterProcess(const std::string& root, const char* role, bool yesterday) {
    setenv("KOVRA_LOG_CHILD_ROOT", root.c_str(), 1);
    setenv("KOVRA_NEWDAY_ROLE", role, 1);
    setenv("KOVRA_NEWDAY_YESTERDAY", yesterday ? "1" : "0", 1);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=LogNewDayChild.WritesWhenAsked",
                          nullptr};
    started_ = QX_ChildStart(argv, &child_) == QX_OK;
    for (const char* name : {"KOVRA_LOG_CHILD_ROOT", "KOVRA_NEWDAY_ROLE", "KOVRA_NEWDAY_YESTERDAY"})
      unsetenv(name);
  }
  ~WriterProcess() {
    if (started_) QX_ChildKill(&child_);
    QX_ChildClose(&child_);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool started() const { return started_; }
  bool Go() { return QX_ChildWrite(&child_, "g", 1) == QX_OK; }

  // Waits (60 s at most) until the child has reported one more step; false when it ended or
  // hung first.
  bool WaitStep() {
    ++steps_;
    while (Count("@step") < steps_)
      if (!ReadMore()) return false;
    return true;
  }

  // Reads the child's output to its end and reaps it: its exit status, -1 when it hung.
  int Finish() {
    while (ReadMore()) {
    }
    int status = -1;
    if (QX_ChildWait(&child_, 60000, &status) != QX_OK) return -1;
    started_ = false;
    return status;
  }

 private:
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = output_.find(text); at != std::string::npos;
         at = output_.find(text, at + 1))
      ++n;
    return n;
  }
  bool ReadMore() {
    pollfd p{child_.from_child, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return false;
    char buf[4096];
    std::size_t n = 0;
    if (QX_ChildRead(&child_, buf, sizeof buf, &n) != QX_OK) return false;
    output_.append(buf, n);
    return true;
  }

  QX_CHILD child_{0, -1, -1};
  bool started_ = false;
  std::size_t steps_ = 0;
  std::string output_;
};

TEST(LogNewDayChild, WritesWhenAsked) {
  const char* root = std::getenv("KOVRA_LOG_CHILD_ROOT");
  const char* role = std::getenv("KOVRA_NEWDAY_ROLE");
  const char* yesterday = std::getenv("KOVRA_NEWDAY_YESTERDAY");
  if (root == nullptr || role == nullptr || yesterday == nullptr)
    GTEST_SKIP() << "run by TwoProcessesStartingADayNumberItAlike";
  const bool first = std::string(role) == "first";
  const bool grows = std::string(yesterday) == "1";
  const auto go = [] {
    char c;
    return read(STDIN_FILENO, &c, 1) == 1;
  };
  const auto step = [] { ASSERT_EQ(write(STDOUT_FILENO, "@step\n", 6), 6); };
  ASSERT_EQ(BK_KovraPathChdir(root), QX_OK);
  QX_LogContexto* ctx = nullptr;
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  ASSERT_EQ(QX_LogInicializa(&ctx), QX_OK);
  ASSERT_EQ(QX_LogDefineEstrutura(ctx, &d, sizeof d), QX_OK);
  std::string report;
  if (first) {
    ASSERT_TRUE(InsertYesterday(ctx, grows ? 2 : 0));
    step();
    ASSERT_TRUE(go());
    ASSERT_TRUE(InsertYesterday(ctx, grows ? 1 : 0));  // after the other one looked at it
    ASSERT_TRUE(InsertSeries(ctx, "a", 0, &report));
  } else {
    ASSERT_TRUE(go());
    for (const char* terminal : kTerminals) ASSERT_TRUE(PlaceAhead(ctx, terminal));
    step();
    ASSERT_TRUE(go());
    ASSERT_TRUE(InsertSeries(ctx, "b", 1, &report));
  }
  std::ofstream(std::string(root) + "/report-" + role) << report;
  EXPECT_EQ(QX_LogFinaliza(&ctx), QX_OK);
}

// Two processes, each with two terminals, start the day's file: the second worked out the new
// file's values for both its terminals first, the first wrote the header. Every NSU is given
// once and reads back its own record.
TEST_P(LogNewDayTest, TwoProcessesStartingADayNumberItAlike) {
  const NewDayCase& c = GetParam();
  WriteLogConfig(c.config);
  WriterProcess first(dir_, "first", c.yesterday);
  WriterProcess second(dir_, "second", c.yesterday);
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_TRUE(first.WaitStep());  // the previous day written
  ASSERT_TRUE(second.Go());
  ASSERT_TRUE(second.WaitStep());  // the new day's files placed, before they exist
  ASSERT_TRUE(first.Go());
  ASSERT_EQ(first.Finish(), 0);
  ASSERT_TRUE(second.Go());
  ASSERT_EQ(second.Finish(), 0);

  Define();
  ExpectEachNsuItsOwnRecord(ctx_, Content(At("report-first")) + Content(At("report-second")),
                            2 * kEach);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LogNewDayTest,
    ::testing::Values(
        NewDayCase{"ChronologicalSkip", kSkip, false},
        NewDayCase{"Mode1M", k1M, true}),
    [](const ::testing::TestParamInfo<NewDayCase>& info) { return std::string(info.param.what); });

}  // namespace
