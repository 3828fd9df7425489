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

// A "0100" header is upgraded by the first operation: the base between its marks stays, the
// records keep their NSUs, and both files get "0200" headers with the file's lengths.
TEST_F(LogFilesTest, ALegacyHeaderIsUpgradedByTheFirstOperation) {
  WriteLogConfig(k500K);
  Define();
  std::filesystem::create_directories(At("log/empresas/LOJA0001"));
  const auto legacy = [](std::size_t record) {
    std::string h(record, '\0');
    const std::string date = Today("%d/%m/%y");
    h.replace(0, 8, date);
    h.replace(9, 4, "0100");
    h.replace(14, 13, "###500000\0###", 13);
    return h;  // u32 at 27 stays 0: the "0100" format
  };
  std::string log = legacy(kMain);
  std::string ext = legacy(kExt);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    Main m = MakeMain("LOJA0001", "old" + std::to_string(n));
    qxpr::StoreLE32(m, 99, n);
    log.append(reinterpret_cast<const char*>(m.data()), m.size());
    const Ext e = MakeExt("old" + std::to_string(n));
    ext.append(reinterpret_cast<const char*>(e.data()), e.size());
  }
  Put(CompanyLog("LOJA0001"), log);
  Put(CompanyExt("LOJA0001"), ext);

  EXPECT_EQ(TagAt("500002"), "old2");
  for (const std::string& path : {CompanyLog("LOJA0001"), CompanyExt("LOJA0001")}) {
    HeaderState state;
    const HeaderValues v = HeaderOf(path, &state);
    ASSERT_EQ(state, HeaderState::kValid) << path;
    EXPECT_EQ(v.flags, 0x13u) << path;
    EXPECT_EQ(v.nsu_base, 500000u) << path;
  }
  EXPECT_EQ(HeaderOf(CompanyLog("LOJA0001")).record_length, static_cast<std::uint32_t>(kMain));
  EXPECT_EQ(HeaderOf(CompanyExt("LOJA0001")).record_length, static_cast<std::uint32_t>(kExt));
  EXPECT_EQ(InsertTagged("new"), "500003");
  EXPECT_EQ(TagAt("500001"), "old1");
  Main m{};
  Ext e{};
  ASSERT_EQ(Read("500003", &m, &e), QX_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()), 3), "new");
}

// ---- Numbering with real files -----------------------------------------------------------

// After the file stood idle longer than the interval, the next insert numbers from the time of
// day within the file's half; both headers keep the new minimum index.
TEST_F(LogFilesTest, ChronologicalSkipAfterAnIdleFile) {
  WriteLogConfig(kSkip);
  Define();
  const nbibllog::LogKey now_key = [] {
    nbibllog::LogKey k;
    k.time = std::time(nullptr);
    localtime_r(&k.time, &k.local);
    return k;
  }();
  const std::uint32_t scaled = nbibllog::ScaledTimeOfDay(now_key);
  if (scaled < 30000 || scaled > 480000) GTEST_SKIP() << "too close to midnight";
  // A file started about an hour and a half earlier (its base is that time's position).
  const std::uint32_t position = scaled - 30000;
  const std::uint32_t base = position + 500000;
  StartFiles(0x213, base);
  EXPECT_EQ(InsertTagged("first"), Nsu6(base + 1));
  // Idle for two hours: the next insert skips ahead.
  const auto idle = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(CompanyLog("LOJA0001"), idle);
  const std::string skipped = InsertTagged("skipped");
  nbibllog::LogKey after_key;
  after_key.time = std::time(nullptr);
  localtime_r(&after_key.time, &after_key.local);
  ASSERT_FALSE(skipped.empty());
  // The insert read the clock between the two readings of the test.
  const std::uint32_t minimum = static_cast<std::uint32_t>(std::stoul(skipped)) - base - 1;
  EXPECT_GE(minimum, 30000u);
  EXPECT_LE(minimum, nbibllog::ScaledTimeOfDay(after_key) - position);
  EXPECT_EQ(HeaderOf(CompanyLog("LOJA0001")).minimum_index, minimum);
  EXPECT_EQ(HeaderOf(CompanyExt("LOJA0001")).minimum_index, minimum);
  // Just written: no skip; the records on both sides of it read back.
  EXPECT_EQ(InsertTagged("after"), Nsu6(std::stoul(skipped) + 1));
  EXPECT_EQ(TagAt(skipped), "skipped");
  EXPECT_EQ(TagAt(Nsu6(base + 1)), "");  // below the new minimum index: no longer addressed
}

// A new 1M file continues the previous day's numbers: its base is the NSU yesterday's file
// would have given next.
TEST_F(LogFilesTest, A1MFileContinuesThePreviousDay) {
  WriteLogConfig(k1M);
  Define();
  const std::string yesterday = Today("%m%d", -1);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(InsertTagged("y" + std::to_string(n), "PDV00001", yesterday.c_str()), Nsu6(n));
  EXPECT_EQ(InsertTagged("today"), "000005");
  EXPECT_EQ(HeaderOf(CompanyLog("LOJA0001")).nsu_base, 4u);
  EXPECT_EQ(HeaderOf(CompanyLog("LOJA0001")).flags, 0x23u);
  EXPECT_EQ(TagAt("000005"), "today");
  EXPECT_EQ(TagAt("000003", yesterday.c_str()), "y3");
}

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

// ---- Placement in a group file -----------------------------------------------------------

// The hub's default for a company in a group: 500K numbering in the group's numbered file,
// shared by the group's companies, whose records are read without the company check.
class LogGroupTest : public LogFilesTest {
 protected:
  void SetUp() override {
    siteconf::ConfigCacheReset();  // no answer of an earlier test for these companies
    LogFilesTest::SetUp();
  }
  void TearDown() override {
    siteconf::ConfigCacheReset();
    while (BK_ProdsUsuarios() > 0) BK_ProdsLiberaCompartilhado();
    LogFilesTest::TearDown();
  }
};

TEST_F(LogGroupTest, CompaniesOfAGroupShareTheGroupFile) {
  {
    siteconf::testing::ProdsDb db(At("config/prods/prods.db"));
    const auto group = db.AddGroup("GRP001", "99888777000166");
    db.AddMember(group, "LOJA0001");
    db.AddMember(group, "LOJA0002");
    db.SetEnabled(329, 1);
  }
  for (const char* company : {"LOJA0001", "LOJA0002", "LOJA0003"})
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), company, nullptr, true), QX_OK);
  WriteLogConfig("");  // every default
  Define();

  Main a = MakeMain("LOJA0001", "a");
  Main b = MakeMain("LOJA0002", "b");
  Main c = MakeMain("LOJA0003", "c");
  const std::string nsu_a = Insert(a, nullptr, "LOJA0001");
  const std::string nsu_b = Insert(b, nullptr, "LOJA0002");
  const std::string nsu_c = Insert(c, nullptr, "LOJA0003");
  ASSERT_TRUE(nsu_a == "000001" || nsu_a == "500001") << nsu_a;
  const std::uint32_t base = nsu_a == "000001" ? 0 : 500000;
  EXPECT_EQ(nsu_b, Nsu6(base + 2));
  EXPECT_EQ(nsu_c, Nsu6(base + 1));  // not in the group: a file of its own

  const std::string group_log = At("log/grupos/GRP001/LOG_" + Today("%m%d") + ".329");
  HeaderState state;
  const HeaderValues v = HeaderOf(group_log, &state);
  ASSERT_EQ(state, HeaderState::kValid);
  EXPECT_EQ(v.flags, 0x113u);
  EXPECT_EQ(v.nsu_base, base);
  EXPECT_TRUE(std::filesystem::exists(At("log/grupos/GRP001/EXT_" + Today("%m%d") + ".329")));
  EXPECT_EQ(HeaderOf(CompanyLog("LOJA0003")).flags, 0x13u);
  EXPECT_FALSE(std::filesystem::exists(At("log/empresas/LOJA0001")));

  // In the group file the company is not checked: either company reads either record.
  Main got{};
  ASSERT_EQ(Read(nsu_b, &got, nullptr, "LOJA0001"), QX_OK);
  EXPECT_EQ(got, b);
  ASSERT_EQ(Read(nsu_a, &got, nullptr, "LOJA0002"), QX_OK);
  EXPECT_EQ(got, a);
}

// ---- A file replaced behind the log --------------------------------------------------------

// A file replaced by another program is noticed by its new identity and reported, once a
// minute at most per file.
TEST_F(LogFilesTest, AReplacedFileIsReported) {
  Define();
  Main m = MakeMain("LOJA0001", "v1");
  const std::string nsu = Insert(m, nullptr);
  ASSERT_FALSE(nsu.empty());
  QX_LogDefinicao ro = nbibllog::HubLogDefinition();
  ro.somente_leitura = 1;
  Define(ro);
  ASSERT_EQ(TagAt(nsu), "v1");

  const std::string alert =
      "ALERTA: Arquivo '" + LogPath() + "' foi sobrescrito por um processo externo ao Kovra";
  // Replaces the LOG file with a copy whose record carries `tag`, then reads until the copy is
  // what the log reads (the shared handle notices the replacement on its own time).
  const auto replace = [&](const std::string& tag) {
    std::string bytes = Content(LogPath());
    bytes.replace(kMain + kTag, 2, tag);
    Put(LogPath() + ".new", bytes);
    std::filesystem::rename(LogPath() + ".new", LogPath());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TagAt(nsu) != tag && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling, not a timing
    }
    return TagAt(nsu) == tag;
  };
  EXPECT_FALSE(TraceCapture::Saw(alert));
  ASSERT_TRUE(replace("v2"));
  EXPECT_EQ(TraceCapture::Count(alert), 1u);
  ASSERT_TRUE(replace("v3"));
  EXPECT_EQ(TraceCapture::Count(alert), 1u);  // within the minute: not repeated
}

// A write into a file that lost its name meanwhile is not counted as done: the open file
// says so after the write, and the next open reaches the file the path names.
TEST_F(LogFilesTest, AWriteIntoAFileThatLostItsNameIsNotDone) {
  std::filesystem::create_directories(At("log"));
  const std::array<std::uint8_t, 4> bytes{'a', 'b', 'c', 'd'};
  for (const char* how : {"deleted", "replaced"}) {
    SCOPED_TRACE(how);
    const std::string path = At(std::string("log/") + how + ".dat");
    nbibllog::OpenFile f;
    ASSERT_EQ(f.Open(path.c_str(), nbibllog::FileUse::kWrite, false, 60000), QX_OK);
    ASSERT_EQ(nbibllog::WriteRecordAt(f.handle(), 0, bytes), QX_OK);
    EXPECT_EQ(f.StillNamed(), QX_OK);
    if (std::string(how) == "deleted") {
      std::filesystem::remove(path);
    } else {
      Put(path + ".new", "");
      std::filesystem::rename(path + ".new", path);
    }
    ASSERT_EQ(nbibllog::WriteRecordAt(f.handle(), 0, bytes), QX_OK);
    EXPECT_EQ(f.StillNamed(), QX_ESTALE);
    f.Close();
    ASSERT_EQ(f.Open(path.c_str(), nbibllog::FileUse::kWrite, false, 60000), QX_OK);
    EXPECT_EQ(f.StillNamed(), QX_OK);
  }
}

// ---- Protected fields --------------------------------------------------------------------

class LogSealTest : public LogFilesTest {
 protected:
  void TearDown() override {
    QX_CripDadosFinaliza();
    LogFilesTest::TearDown();
  }
};

// A protected field is sealed on its way to the disk and comes back plain through reads,
// rewrites and searches; without the fields the seal needs, it is kept as given.
TEST_F(LogSealTest, ProtectedFieldsAreSealedOnDiskAndReadBackPlain) {
  std::filesystem::create_directories(At("etc"));
  ASSERT_EQ(QX_CripDadosInicializa(dir_.c_str(), kType, false), 0);
  constexpr std::size_t kSecretAt = 110;
  const std::string secret = "4111111111111111=291";
  QX_LogDefinicao d = nbibllog::HubLogDefinition();
  d.pares[0] = {{static_cast<int>(kSecretAt), 20}, {-1, 0}};
  Define(d);

  Main m = MakeMain("LOJA0001", "sealed");
  PutText(m, kSecretAt, secret);
  const Main given = m;
  const std::string nsu = Insert(m, nullptr);
  ASSERT_FALSE(nsu.empty());
  EXPECT_EQ(std::memcmp(m.data() + kSecretAt, given.data() + kSecretAt, 20), 0)
      << "the caller's record is never sealed in place";
  const auto on_disk = [&] { return Content(LogPath()).substr(kMain + kSecretAt, 20); };
  EXPECT_NE(on_disk(), secret);
  Main got{};
  ASSERT_EQ(Read(nsu, &got, nullptr), QX_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()) + kSecretAt, 20), secret);

  // A rewrite seals again; the read gives the new value.
  const std::string other = "5500000000000004=302";
  PutText(got, kSecretAt, other);
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, got.data(), nullptr, nsu.c_str(), nullptr,
                             0),
            QX_OK);
  EXPECT_NE(on_disk(), other);
  Main again{};
  ASSERT_EQ(Read(nsu, &again, nullptr), QX_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()) + kSecretAt, 20), other);
  QX_LogBusca* search = nullptr;
  ASSERT_EQ(QX_LogIniciaBusca(ctx_, &search, "LOJA0001", nullptr, nullptr, nullptr,
                              QX_LOG_BUSCA_FRENTE, 0),
            QX_OK);
  Main found{};
  EXPECT_EQ(QX_LogLeBusca(ctx_, search, found.data(), nullptr), QX_OK);
  EXPECT_EQ(QX_LogFinalizaBusca(&search), QX_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data()) + kSecretAt, 20), other);

  // Without the key byte (D5) the pair is not taken: the field is written as given.
  d.campos[QX_LOG_CAMPO_CHAVE] = {-1, 0};
  Define(d);
  Main plain = MakeMain("LOJA0001", "plain");
  PutText(plain, kSecretAt, secret);
  const std::string nsu_plain = Insert(plain, nullptr);
  ASSERT_FALSE(nsu_plain.empty());
  EXPECT_EQ(Content(LogPath()).substr(2 * kMain + kSecretAt, 20), secret);
}

}  // namespace
