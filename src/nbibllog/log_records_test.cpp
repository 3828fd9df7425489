// The log through its public calls, on files in a temporary installation root.
#include "nbibllog/log_test_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/kovra_path.h"
#include "nbibllog/log_header.h"
#include "nbibllog/log_records.h"
#include "nbibllog/log_scramble.h"
#include "qxpr/byte_order.h"
#include "qxpr/child_process.h"
#include "qxpr/current_dir.h"

namespace {

using namespace nbibllog::testing;

TEST_F(LogTest, InsertedRecordsReadBackIntact) {
  Define();
  std::vector<Main> mains;
  std::vector<Ext> exts;
  std::vector<std::string> nsus;
  for (int n = 0; n < 3; ++n) {
    mains.push_back(MakeMain("LOJA0001", "rec" + std::to_string(n)));
    exts.push_back(MakeExt("ext" + std::to_string(n)));
    nsus.push_back(Insert(mains.back(), &exts.back()));
    ASSERT_EQ(nsus.back(), DayNsu(n + 1));
    // The caller's main record receives its extension index.
    EXPECT_EQ(qxpr::LoadLE32(mains.back(), 99), static_cast<std::uint32_t>(n + 1));
  }
  for (int n = 0; n < 3; ++n) {
    Main m{};
    Ext e{};
    ASSERT_EQ(Read(nsus[n], &m, &e), QX_OK) << nsus[n];
    EXPECT_EQ(m, mains[n]);
    EXPECT_EQ(e, exts[n]);
  }
  // A read without an extension buffer gives the main record alone.
  Main m{};
  ASSERT_EQ(Read(nsus[1], &m, nullptr), QX_OK);
  EXPECT_EQ(m, mains[1]);
}

TEST_F(LogTest, FilesHoldHeadersAndScrambledRecords) {
  Define();
  Main m = MakeMain("LOJA0001", "first");
  Ext e = MakeExt("ext");
  ASSERT_FALSE(Insert(m, &e).empty());

  const std::string log = Content(LogPath());
  const std::string ext = Content(ExtPath());
  ASSERT_EQ(log.size(), 2u * kMain);
  ASSERT_EQ(ext.size(), 2u * kExt);
  nbibllog::HeaderValues v;
  const auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  ASSERT_EQ(nbibllog::ParseHeader(bytes(log), &v), nbibllog::HeaderState::kValid);
  EXPECT_EQ(v.record_length, static_cast<std::uint32_t>(kMain));
  EXPECT_EQ(v.flags, 0u);  // global named, day mode
  ASSERT_EQ(nbibllog::ParseHeader(bytes(ext), &v), nbibllog::HeaderState::kValid);
  EXPECT_EQ(v.record_length, static_cast<std::uint32_t>(kExt));
  EXPECT_EQ(log.substr(0, 8), Today("%d/%m/%y"));

  // The card number is on disk only scrambled; everything else as given.
  std::string card = log.substr(kMain + 57, 20);
  EXPECT_NE(card, "41111111111111112222");
  std::vector<std::uint8_t> field(card.begin(), card.end());
  nbibllog::UnscrambleDigits(field);
  EXPECT_EQ(std::string(field.begin(), field.end()), "41111111111111112222");
  EXPECT_EQ(log.substr(kMain + kTag, 5), "first");
  EXPECT_EQ(ext.substr(kExt, 3), "ext");
}

TEST_F(LogTest, FillListAndWriteCounter) {
  QX_LogDefinicao d = nbibllog::HubLogDefinition();
  d.campos[9] = {120, 1};  // D10
  Define(d);
  Main m = MakeMain("LOJA0001", "x");
  m[120] = 7;
  char nsu[6], mmdd[5], yyyymmdd[9];
  const QX_LogPreenche fill[] = {{1, nsu}, {4, mmdd}, {8, yyyymmdd}, {-1, nullptr}};
  ASSERT_EQ(QX_LogInsereCacheV(ctx_, "LOJA0001", nullptr, m.data(), nullptr, nullptr, 0, fill),
            QX_OK);
  EXPECT_EQ(std::string(nsu, 6), DayNsu(1));
  EXPECT_EQ(std::string(mmdd), Today("%m%d"));
  EXPECT_EQ(std::string(yyyymmdd), Today("%Y%m%d"));
  EXPECT_EQ(m[120], 1);  // set on insert

  // Each rewrite counts up a counter that is not zero; a zero counter stays zero.
  for (std::uint8_t expected : {2, 3}) {
    ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, DayNsu(1).c_str(),
                               nullptr, 0),
              QX_OK);
    EXPECT_EQ(m[120], expected);
  }
  Main back{};
  ASSERT_EQ(Read(DayNsu(1), &back, nullptr), QX_OK);
  EXPECT_EQ(back[120], 3);
  m[120] = 0;
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, DayNsu(1).c_str(),
                             nullptr, 0),
            QX_OK);
  EXPECT_EQ(m[120], 0);
}

TEST_F(LogTest, RewriteReplacesBothRecordsInPlace) {
  Define();
  Main m = MakeMain("LOJA0001", "old");
  Ext e = MakeExt("old");
  const std::string nsu = Insert(m, &e);
  Main other = MakeMain("LOJA0001", "next");
  Ext other_ext = MakeExt("next");
  ASSERT_FALSE(Insert(other, &other_ext).empty());

  PutText(m, kTag, "new");
  PutText(e, 0, "new");
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", "PDV00001", m.data(), e.data(), nsu.c_str(),
                             nullptr, 0),
            QX_OK);
  Main m2{};
  Ext e2{};
  ASSERT_EQ(Read(nsu, &m2, &e2), QX_OK);
  EXPECT_EQ(m2, m);
  EXPECT_EQ(e2, e);
  // The neighbour is untouched and the files did not grow.
  ASSERT_EQ(Read(DayNsu(2), &m2, &e2), QX_OK);
  EXPECT_EQ(m2, other);
  EXPECT_EQ(e2, other_ext);
  EXPECT_EQ(std::filesystem::file_size(LogPath()), 3u * kMain);

  // Without the caller's extension record the stored one is kept.
  PutText(m, kTag, "newer");
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", "PDV00001", m.data(), nullptr, nsu.c_str(),
                             nullptr, 0),
            QX_OK);
  ASSERT_EQ(Read(nsu, &m2, &e2), QX_OK);
  EXPECT_EQ(m2, m);
  EXPECT_EQ(e2, e);

  // An extension index the EXT file does not have is refused, and nothing is written.
  Main bogus = m;
  qxpr::StoreLE32(bogus, 99, 0x7FFFFFFF);
  EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", "PDV00001", bogus.data(), e.data(), nsu.c_str(),
                             nullptr, 0),
            QX_EACCES);
  EXPECT_EQ(std::filesystem::file_size(ExtPath()), 3u * kExt);
}

TEST_F(LogTest, ReadsThatFindNoRecordZeroTheBuffers) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  Ext e = MakeExt("a");
  const std::string nsu = Insert(m, &e);
  ASSERT_FALSE(nsu.empty());

  const int day = std::stoi(Today("%d"));
  char other_day[8];
  std::snprintf(other_day, sizeof other_day, "%02d0001", day % 28 + 1);
  struct Case {
    std::string nsu;
    const char* company;
    QX_RESULT expected;
  };
  const std::vector<Case> cases = {
      {DayNsu(2), "LOJA0001", QX_EACCES},  // past the end
      {DayNsu(0), "LOJA0001", QX_EACCES},  // the header
      {other_day, "LOJA0001", QX_EACCES},  // a prefix of another day
      {nsu, "LOJA0002", QX_ENOENT},        // another company's record in the global file
      {nsu, "loja0001", QX_ENOENT},        // companies compare exactly
  };
  for (const Case& c : cases) {
    Main got;
    Ext got_ext;
    got.fill(0xEE);
    got_ext.fill(0xEE);
    EXPECT_EQ(Read(c.nsu, &got, &got_ext, c.company), c.expected) << c.nsu << " " << c.company;
    EXPECT_EQ(got, Main{});
    EXPECT_EQ(got_ext, Ext{});
  }
  // A day without files.
  Main got;
  const std::string tomorrow_mmdd = day == 1 ? "0102" : "0101";
  EXPECT_EQ(Read(nsu, &got, nullptr, "LOJA0001", tomorrow_mmdd.c_str()), QX_ENOENT);
  // Missing arguments and bad dates.
  EXPECT_EQ(QX_LogLeCache(ctx_, nullptr, nullptr, got.data(), nullptr, nsu.c_str(), nullptr),
            QX_EINVAL);
  EXPECT_EQ(QX_LogLeCache(ctx_, "LOJA0001", nullptr, got.data(), nullptr, nullptr, nullptr),
            QX_EINVAL);
  for (const char* date : {"1301", "0132", "0100", "123", "12345", "ab01"})
    EXPECT_EQ(Read(nsu, &got, nullptr, "LOJA0001", date), QX_EINVAL) << date;
}

// A day the calendar does not have is refused, not moved into the next month's file.
TEST_F(LogTest, ImpossibleDatesAreRefused) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  const std::string nsu = Insert(m, nullptr);
  ASSERT_FALSE(nsu.empty());
  // Impossible in every year (February 29th, which depends on the year the date resolves to,
  // is in the table of TransactionTimeTest).
  for (const char* date : {"0230", "0231", "0431", "0631", "0931", "1131"}) {
    QX_RESULT rc = QX_OK;
    Main copy = m;
    EXPECT_EQ(Insert(copy, nullptr, "LOJA0001", &rc, date), "") << date;
    EXPECT_EQ(rc, QX_EINVAL) << date;
    Main got{};
    EXPECT_EQ(Read(nsu, &got, nullptr, "LOJA0001", date), QX_EINVAL) << date;
    EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, nsu.c_str(),
                               date, 0),
              QX_EINVAL)
        << date;
  }
  // Nothing but today's files was made.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(At("log")))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  // The last days of the months still open their own files.
  for (const char* date : {"0131", "0430", "1231"}) {
    QX_RESULT rc = QX_EIO;
    Main copy = m;
    Insert(copy, nullptr, "LOJA0001", &rc, date);
    EXPECT_EQ(rc, QX_OK) << date;
    EXPECT_TRUE(std::filesystem::exists(At(std::string("log/LOG_") + date + ".dat"))) << date;
  }
}

// The local noon of "YYYYMMDD".
std::time_t NoonOf(const std::string& yyyymmdd) {
  std::tm t{};
  t.tm_year = std::stoi(yyyymmdd.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(yyyymmdd.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(yyyymmdd.substr(6, 2));
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The year a date resolves to comes from the clock; the day must exist in that year's month.
TEST(TransactionTimeTest, DaysTheirMonthLacksAreRefused) {
  struct Case {
    const char* now;       // the clock's date (at noon)
    const char* mmdd;      // the date asked
    const char* resolved;  // the date it resolves to; "" when refused
  };
  const Case cases[] = {
      {"20230615", "0230", ""},
      {"20230615", "0431", ""},
      {"20230615", "0229", ""},          // 2023 is not a leap year
      {"20240615", "0229", "20240229"},  // 2024 is
      {"20240615", "0131", "20240131"},
      {"20240615", "0430", "20240430"},
      {"20240615", "0615", "20240615"},
      {"20240110", "0229", ""},          // February asked in January is last year's
      {"20250110", "0229", "20240229"},
      {"20231210", "0131", "20240131"},  // January asked in December is next year's
      {"20231210", "0229", ""},
      {"21000615", "0229", ""},          // a century year is a leap year only every 400 years
      {"20000615", "0229", "20000229"},
  };
  for (const Case& c : cases) {
    std::time_t when = 0;
    std::tm local{};
    const QX_RESULT rc = nbibllog::TransactionTime(c.mmdd, NoonOf(c.now), &when, &local);
    if (*c.resolved == '\0') {
      EXPECT_EQ(rc, QX_EINVAL) << c.now << " " << c.mmdd;
      continue;
    }
    ASSERT_EQ(rc, QX_OK) << c.now << " " << c.mmdd;
    char date[9];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    EXPECT_STREQ(date, c.resolved) << c.now << " " << c.mmdd;
    EXPECT_EQ(local.tm_hour, 12) << c.now << " " << c.mmdd;
    EXPECT_EQ(when, NoonOf(c.resolved)) << c.now << " " << c.mmdd;
  }
}

TEST_F(LogTest, CompanyCaseIgnoredWithItsFlag) {
  QX_LogDefinicao d = nbibllog::HubLogDefinition();
  d.flags = QX_LOG_FLAG_EMPRESA_SEM_CAIXA;
  Define(d);
  Main m = MakeMain("LOJA0001", "a");
  const std::string nsu = Insert(m, nullptr);
  Main got{};
  EXPECT_EQ(Read(nsu, &got, nullptr, "loja0001"), QX_OK);
  EXPECT_EQ(got, m);
}

TEST_F(LogTest, RewriteOfADayWithoutFilesCreatesThemAndFails) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  const int month = std::stoi(Today("%m"));
  char mmdd[5];
  std::snprintf(mmdd, sizeof mmdd, "%02d01", month == 1 ? 2 : 1);  // a date without files
  if (std::string(mmdd) == Today("%m%d")) GTEST_SKIP();
  const std::string path = At(std::string("log/LOG_") + mmdd + ".dat");
  EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, "010001", mmdd, 0),
            QX_EACCES);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(At(std::string("log/EXT_") + mmdd + ".329")));
  EXPECT_EQ(std::filesystem::file_size(path), nbibllog::kHeaderSize);
}

TEST_F(LogTest, DamagedHeaderIsTracedAndRewritten) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  ASSERT_FALSE(Insert(m, nullptr).empty());
  QX_LogFinaliza(&ctx_);
  {
    std::fstream f(LogPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(50);
    f.put('X');  // inside the digested bytes
  }
  ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
  Define();
  Main next = MakeMain("LOJA0001", "b");
  EXPECT_EQ(Insert(next, nullptr), DayNsu(2));
  EXPECT_TRUE(TraceCapture::Saw("Arquivo '" + LogPath() + "' com cabecalho corrompido"));
  const std::string log = Content(LogPath());
  nbibllog::HeaderValues v;
  EXPECT_EQ(nbibllog::ParseHeader(std::span(reinterpret_cast<const std::uint8_t*>(log.data()),
                                            log.size()),
                                  &v),
            nbibllog::HeaderState::kValid);
  EXPECT_EQ(v.record_length, static_cast<std::uint32_t>(kMain));  // 329 has no legacy length
}

TEST_F(LogTest, DefinitionRules) {
  struct Case {
    const char* what;
    void (*change)(QX_LogDefinicao&);
  };
  const std::vector<Case> cases = {
      {"flags 0x2", [](QX_LogDefinicao& d) { d.flags = 0x2; }},
      {"name of 2", [](QX_LogDefinicao& d) { d.nome = "da"; }},
      {"no name", [](QX_LogDefinicao& d) { d.nome = nullptr; }},
      {"main 0", [](QX_LogDefinicao& d) { d.tamanho_principal = 0; }},
      {"type 1000", [](QX_LogDefinicao& d) { d.tipo = 1000; }},
      {"type -1", [](QX_LogDefinicao& d) { d.tipo = -1; }},
      {"marker of 4", [](QX_LogDefinicao& d) { d.marca_extensao = "3290"; }},
      {"extension 0", [](QX_LogDefinicao& d) { d.tamanho_extensao = 0; }},
      {"no predicate", [](QX_LogDefinicao& d) { d.tem_extensao = nullptr; }},
      {"index past main", [](QX_LogDefinicao& d) { d.offset_indice_extensao = kMain - 3; }},
      {"index below 0", [](QX_LogDefinicao& d) { d.offset_indice_extensao = -1; }},
  };
  for (const Case& c : cases) {
    QX_LogDefinicao d = nbibllog::HubLogDefinition();
    c.change(d);
    EXPECT_EQ(QX_LogDefineEstrutura(ctx_, &d, sizeof d), QX_EINVAL) << c.what;
  }
  EXPECT_TRUE(TraceCapture::Saw("Flags invalidas para tipo de Log. Encontrou 0x00000002"));
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  EXPECT_EQ(QX_LogDefineEstrutura(ctx_, &d, 264), QX_EINVAL);
  // Accepted flags without effect, and the extension index at its last place.
  QX_LogDefinicao ok = nbibllog::HubLogDefinition();
  ok.flags = 0x100 | 0x1000 | 0x100000;
  ok.offset_indice_extensao = kMain - 4;
  EXPECT_EQ(QX_LogDefineEstrutura(ctx_, &ok, sizeof ok), QX_OK);
  // Operations before any definition are refused.
  QX_LogContexto* fresh = nullptr;
  ASSERT_EQ(QX_LogInicializa(&fresh), QX_OK);
  Main m = MakeMain("LOJA0001", "a");
  EXPECT_EQ(QX_LogInsereCacheV(fresh, "LOJA0001", nullptr, m.data(), nullptr, nullptr, 0, {}),
            QX_EINVAL);
  EXPECT_EQ(QX_LogFinaliza(&fresh), QX_OK);
  EXPECT_EQ(fresh, nullptr);
}

TEST_F(LogTest, PlacementFollowsTheConfiguration) {
  // 500K mode and company files (the defaults for the hub's type without group files).
  WriteConflog("[Log]\nPathLogsKovra=" + At("log") + "\n[LogFlex]\nHabilitaModoTronco=0\n");
  Define();
  Main m = MakeMain("LOJA0001", "a");
  const std::string nsu = Insert(m, nullptr);
  ASSERT_TRUE(nsu == "000001" || nsu == "500001") << nsu;
  const std::string path = At("log/empresas/LOJA0001/LOG_" + Today("%m%d") + ".329");
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string log = Content(path);
  nbibllog::HeaderValues v;
  ASSERT_EQ(nbibllog::ParseHeader(std::span(reinterpret_cast<const std::uint8_t*>(log.data()),
                                            log.size()),
                                  &v),
            nbibllog::HeaderState::kValid);
  EXPECT_EQ(v.flags, 0x13u);
  EXPECT_EQ(v.nsu_base, nsu == "000001" ? 0u : 500000u);
  Main got{};
  EXPECT_EQ(Read(nsu, &got, nullptr), QX_OK);
  EXPECT_EQ(got, m);

  // An empty company rules company files out: the file is global.
  QX_LogFinaliza(&ctx_);
  ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
  Define();
  Main g = MakeMain("", "b");
  ASSERT_FALSE(Insert(g, nullptr, "").empty());
  EXPECT_TRUE(std::filesystem::exists(At("log/LOG_" + Today("%m%d") + ".dat")));

  // Mode 5 needs a terminal.
  QX_LogDefinicao d5 = nbibllog::HubLogDefinition();
  d5.flags = QX_LOG_FLAG_MODO_5;
  Define(d5);
  EXPECT_EQ(QX_LogInsereCacheV(ctx_, "LOJA0002", nullptr, m.data(), nullptr, nullptr, 0, {}),
            QX_ENOENT);
  EXPECT_EQ(QX_LogInsereCacheV(ctx_, "LOJA0002", "PDV9", m.data(), nullptr, nullptr, 0, {}),
            QX_OK);
  EXPECT_TRUE(
      std::filesystem::exists(At("log/empresas/LOJA0002/PDV9/LOG_" + Today("%m%d") + ".dat")));
}

TEST_F(LogTest, AnExistingGlobalFileWinsOverTheConfiguration) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  const std::string first = Insert(m, nullptr);
  // Reconfigured for company files: the day's global file holding the company's records stays.
  QX_LogFinaliza(&ctx_);
  WriteConflog("[Log]\nPathLogsKovra=" + At("log") +
               "\nTipoLog=3\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
  ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
  Define();
  EXPECT_EQ(Insert(m, nullptr), DayNsu(2));
  // Another company has no record there: it gets its company file.
  Main other = MakeMain("LOJA0002", "b");
  EXPECT_EQ(Insert(other, nullptr, "LOJA0002"), DayNsu(1));
  EXPECT_TRUE(
      std::filesystem::exists(At("log/empresas/LOJA0002/LOG_" + Today("%m%d") + ".dat")));
}

TEST_F(LogTest, MirrorSeesEveryWrittenRecord) {
  Define();
  static std::vector<std::pair<int, std::string>> seen;
  seen.clear();
  const QX_LOG_ESPELHO previous = QX_LogDefineEspelho(
      [](QX_LogContexto*, const nbibllog::LogKey& key, std::span<const std::uint8_t> main,
         std::span<const std::uint8_t> ext, int op, int flag) -> QX_RESULT {
        EXPECT_EQ(main.size(), static_cast<std::size_t>(kMain));
        EXPECT_EQ(ext.size(), static_cast<std::size_t>(kExt));
        EXPECT_EQ(main[57], 'e');  // the card number as written: scrambled
        EXPECT_EQ(flag, 1);
        seen.emplace_back(op, key.nsu.data());
        return QX_OK;
      });
  Main m = MakeMain("LOJA0001", "a");
  Ext e = MakeExt("a");
  const QX_LogPreenche none[] = {{-1, nullptr}};
  ASSERT_EQ(QX_LogInsereCacheV(ctx_, "LOJA0001", nullptr, m.data(), e.data(), nullptr, 1, none),
            QX_OK);
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), e.data(), DayNsu(1).c_str(),
                             nullptr, 1),
            QX_OK);
  QX_LogDefineEspelho(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(0, DayNsu(1)));
  EXPECT_EQ(seen[1], std::make_pair(1, DayNsu(1)));
}

TEST_F(LogTest, ReadOnlyLogReadsButNeverWrites) {
  Define();
  Main m = MakeMain("LOJA0001", "a");
  const std::string nsu = Insert(m, nullptr);
  QX_LogDefinicao ro = nbibllog::HubLogDefinition();
  ro.somente_leitura = 1;
  Define(ro);
  Main got{};
  EXPECT_EQ(Read(nsu, &got, nullptr), QX_OK);
  EXPECT_EQ(got, m);
  QX_RESULT rc = QX_OK;
  Insert(m, nullptr, "LOJA0001", &rc);
  EXPECT_EQ(rc, QX_EACCES);
  EXPECT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, m.data(), nullptr, nsu.c_str(), nullptr,
                             0),
            QX_EACCES);
}

// Two processes of four threads each insert into one day file at once.
// One inserting process of ConcurrentInsertsFromTwoProcesses: four threads insert into the day
// file of the installation root named by KOVRA_LOG_CHILD_ROOT and write the NSUs they got, with
// their tags, to "nsus<KOVRA_LOG_CHILD>". The parent starts this test in a new program image:
// a forked copy of the parent would inherit the locks its threads held at the fork.
TEST(LogChildProcess, InsertsWhenAsked) {
  const char* which = std::getenv("KOVRA_LOG_CHILD");
  const char* root = std::getenv("KOVRA_LOG_CHILD_ROOT");
  if (which == nullptr || root == nullptr) GTEST_SKIP() << "run by ConcurrentInsertsFromTwoProcesses";
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  ASSERT_EQ(BK_KovraPathChdir(root), QX_OK);
  QX_LogContexto* ctx = nullptr;
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  ASSERT_EQ(QX_LogInicializa(&ctx), QX_OK);
  ASSERT_EQ(QX_LogDefineEstrutura(ctx, &d, sizeof d), QX_OK);
  std::mutex out_lock;
  std::ostringstream out;
  bool failed = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        const std::string tag =
            std::string("p") + which + "t" + std::to_string(t) + "n" + std::to_string(n);
        Main m = MakeMain("LOJA0001", tag);
        Ext e = MakeExt(tag);
        char nsu[7] = {};
        const QX_LogPreenche fill[] = {{2, nsu}};
        const QX_RESULT rc = QX_LogInsereCacheV(ctx, "LOJA0001", "PDV00001", m.data(), e.data(),
                                                nullptr, 0, fill);
        std::lock_guard g(out_lock);
        if (rc != QX_OK) failed = true;
        out << nsu << ' ' << tag << '\n';
      }
    });
  }
  for (auto& th : threads) th.join();
  std::ofstream(std::string(root) + "/nsus" + which) << out.str();
  EXPECT_FALSE(failed);
  QX_LogFinaliza(&ctx);
}

TEST_F(LogTest, ConcurrentInsertsFromTwoProcesses) {
  constexpr int kProcesses = 2;
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<QX_CHILD> children;
  const char* argv[] = {"/proc/self/exe", "--gtest_filter=LogChildProcess.InsertsWhenAsked",
                        nullptr};
  ASSERT_EQ(setenv("KOVRA_LOG_CHILD_ROOT", dir_.c_str(), 1), 0);
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(setenv("KOVRA_LOG_CHILD", std::to_string(p).c_str(), 1), 0);
    QX_CHILD child{};
    ASSERT_EQ(QX_ChildStart(argv, &child), QX_OK);
    children.push_back(child);
  }
  unsetenv("KOVRA_LOG_CHILD");
  unsetenv("KOVRA_LOG_CHILD_ROOT");
  for (QX_CHILD& child : children) {
    char sink[4096];  // the child's report, read to its end so that it never waits on the pipe
    std::size_t n = 0;
    while (QX_ChildRead(&child, sink, sizeof sink, &n) == QX_OK) {
    }
    QX_ChildClose(&child);
    int status = -1;
    ASSERT_EQ(QX_ChildWait(&child, -1, &status), QX_OK);
    EXPECT_EQ(status, 0);
  }

  Define();
  std::set<std::string> nsus;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(At("nsus" + std::to_string(p)));
    std::string nsu, tag;
    while (in >> nsu >> tag) {
      EXPECT_TRUE(nsus.insert(nsu).second) << "NSU " << nsu << " given twice";
      Main m{};
      Ext e{};
      ASSERT_EQ(Read(nsu, &m, &e), QX_OK) << nsu;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()) + kTag, tag.size()), tag);
      EXPECT_EQ(m[kTag + tag.size()], 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()), tag.size()), tag);
      EXPECT_EQ(std::memcmp(e.data() + tag.size(), MakeExt(tag).data() + tag.size(),
                            kExt - tag.size()),
                0);
    }
  }
  constexpr std::size_t kTotal = kProcesses * kThreads * kEach;
  EXPECT_EQ(nsus.size(), kTotal);
  EXPECT_EQ(std::filesystem::file_size(LogPath()), (kTotal + 1) * kMain);
  EXPECT_EQ(std::filesystem::file_size(ExtPath()), (kTotal + 1) * kExt);
}

}  // namespace
