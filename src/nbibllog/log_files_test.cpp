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

}  // namespace
