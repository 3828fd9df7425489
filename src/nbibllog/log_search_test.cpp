// Searches over a day's records, on log files written through the log's own inserts in a
// temporary installation root with company files of its own.
#include "nbibllog/log_search.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/kovra_path.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "qxpr/byte_order.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/company_file.h"
#include "siteconf/config_cache.h"

namespace {

constexpr int kMain = 214;
constexpr int kExt = 521;
constexpr int kType = 329;
constexpr std::size_t kTagAt = 150;  // a free part of the main record for the tests' marks
constexpr char kDate[] = "0105";    // every test works on the 5th of January: day-mode NSUs 05xxxx



using Main = std::array<std::uint8_t, kMain>;
using Ext = std::array<std::uint8_t, kExt>;

// A transaction of `company` tagged `tag`, with a card number in the scrambled field.
struct Transaction {
  Main main{};
  Ext ext{};

  Transaction(const std::string& company, const std::string& tag, int type = kType) {
    std::memcpy(main.data(), "PDV00001", 8);
    std::memcpy(main.data() + 57, "41111111111111112222", 20);
    std::memcpy(main.data() + 185, company.data(), company.size());
    qxpr::StoreLE16(main, 210, static_cast<std::uint16_t>(type));
    std::memcpy(main.data() + kTagAt, tag.data(), tag.size());
    for (std::size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::memcpy(ext.data(), tag.data(), tag.size());
  }
};

std::string TagOf(const Main& m) {
  const auto* text = reinterpret_cast<const char*>(m.data() + kTagAt);
  return std::string(text, strnlen(text, 16));
}

// The placements the tests use: one global file ("LOG_0105.dat") for every company, or one
// file per company ("empresas/<code>/LOG_0105.329").
enum class Placement { kGlobal, kPerCompany };

class LogSearchTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
  }
  void TearDown() override {
    if (busca_ != nullptr) {
      EXPECT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
    }
    if (ctx_ != nullptr) {
      EXPECT_EQ(QX_LogFinaliza(&ctx_), QX_OK);
    }
    siteconf::ConfigCacheReset();
    RootDirTest::TearDown();
  }

  // Writes conflog.ini for `placement` (the log folder is absolute, so that no two tests share
  // a file name) and defines the hub's log in `ctx` (null: the default context).
  void Define(Placement placement, QX_LogContexto* ctx) {
    Put(At("config/conflog.ini"),
        "[Log]\nPathLogsKovra=" + At("log") +
            (placement == Placement::kGlobal ? "\nTipoLog=1" : "\nTipoLog=4") +
            "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    const QX_LogDefinicao d = nbibllog::HubLogDefinition();
    ASSERT_EQ(QX_LogDefineEstrutura(ctx, &d, sizeof d), QX_OK);
  }
  void Define(Placement placement) { Define(placement, ctx_); }

  void AddCompanyFile(const char* code) {
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), code, nullptr, false), QX_OK);
  }

  // Inserts a transaction of `company` tagged `tag` and returns its NSU.
  std::string Insert(const std::string& company, const std::string& tag, int type = kType) {
    Transaction t(company, tag, type);
    char nsu[7] = {};
    const QX_LogPreenche fill[] = {{2, nsu}, {-1, nullptr}};
    EXPECT_EQ(QX_LogInsereCacheV(ctx_, company.c_str(), "PDV00001", t.main.data(), t.ext.data(),
                                 kDate, 0, fill),
              QX_OK);
    return nsu;
  }

  QX_RESULT Start(const char* company, int direction, const char* nsu = nullptr,
                  int exclusive = 0) {
    return QX_LogIniciaBusca(ctx_, &busca_, company, nullptr, kDate, nsu, direction, exclusive);
  }

  // The tags of the records left in the search, in order; `*last` gets the answer that ended
  // it.
  std::vector<std::string> Rest(QX_RESULT* last = nullptr) {
    std::vector<std::string> tags;
    Main m{};
    Ext e{};
    QX_RESULT rc;
    while ((rc = QX_LogLeBusca(ctx_, busca_, m.data(), e.data())) == QX_OK) tags.push_back(TagOf(m));
    if (last != nullptr) *last = rc;
    return tags;
  }

  QX_LogContexto* ctx_ = nullptr;
  QX_LogBusca* busca_ = nullptr;
};

using Tags = std::vector<std::string>;

TEST_F(LogSearchTest, WalksOneCompanysDayInEitherDirection) {
  Define(Placement::kGlobal);
  for (const char* tag : {"1", "2", "3", "4", "5"}) Insert("LOJA0001", tag);

  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_TRAS), QX_OK);
  QX_RESULT last = QX_OK;
  EXPECT_EQ(Rest(&last), (Tags{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(last, QX_FINISHED);
  Main m{};
  EXPECT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), nullptr), QX_FINISHED) << "stays finished";
  ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
  EXPECT_EQ(busca_, nullptr);

  // Forward, records come exactly as a read by NSU gives them: unscrambled, with their
  // extension.
  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_FRENTE), QX_OK);
  Ext e{};
  ASSERT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), e.data()), QX_OK);
  const Transaction first("LOJA0001", "1");
  EXPECT_EQ(std::memcmp(m.data() + 57, first.main.data() + 57, 20), 0);
  EXPECT_EQ(std::memcmp(e.data() + 8, first.ext.data() + 8, kExt - 8), 0);
  EXPECT_EQ(Rest(), (Tags{"2", "3", "4", "5"}));
}

// A day longer than the search's read-ahead: every record comes once, in order, with its own
// extension record, whichever way the walk goes and wherever it starts.
TEST_F(LogSearchTest, ADayOfManyReadAheadsComesWholeAndInOrder) {
  Define(Placement::kGlobal);
  constexpr int kRecords = 1500;
  Tags inserted;
  std::vector<std::string> nsus;
  for (int i = 0; i < kRecords; ++i) {
    inserted.push_back("t" + std::to_string(i));
    nsus.push_back(Insert("LOJA0001", inserted.back()));
  }
  // The tags of the rest of the walk, each checked against its extension record.
  const auto walk = [&] {
    Tags tags;
    Main m{};
    Ext e{};
    while (QX_LogLeBusca(ctx_, busca_, m.data(), e.data()) == QX_OK) {
      tags.push_back(TagOf(m));
      const Transaction t("LOJA0001", tags.back());
      EXPECT_EQ(std::memcmp(e.data(), t.ext.data(), kExt), 0) << tags.back();
    }
    EXPECT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
    return tags;
  };
  const Tags backward(inserted.rbegin(), inserted.rend());
  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_TRAS), QX_OK);
  EXPECT_EQ(walk(), backward);
  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_FRENTE), QX_OK);
  EXPECT_EQ(walk(), inserted);
  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_TRAS, nsus[1234].c_str()), QX_OK);
  EXPECT_EQ(walk(), Tags(inserted.begin() + 1234, inserted.end()));
}

TEST_F(LogSearchTest, StartNsuGoesForwardFromThatRecord) {
  Define(Placement::kGlobal);
  std::vector<std::string> nsus;
  for (const char* tag : {"1", "2", "3", "4", "5"}) nsus.push_back(Insert("LOJA0001", tag));
  ASSERT_EQ(nsus[2], "050003");

  struct Case {
    std::string nsu;
    int direction;
    int exclusive;
    Tags tags;
  };
  const Case cases[] = {
      {nsus[2], QX_LOG_BUSCA_FRENTE, 0, {"3", "4", "5"}},
      {nsus[2], QX_LOG_BUSCA_FRENTE, 1, {"4", "5"}},
      {nsus[2], QX_LOG_BUSCA_TRAS, 0, {"3", "4", "5"}},  // a start NSU always goes forward
      {nsus[0], QX_LOG_BUSCA_FRENTE, 0, {"1", "2", "3", "4", "5"}},
      {nsus[4], QX_LOG_BUSCA_FRENTE, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nsu + " exclusive " + std::to_string(c.exclusive));
    ASSERT_EQ(Start("LOJA0001", c.direction, c.nsu.c_str(), c.exclusive), QX_OK);
    QX_RESULT last = QX_OK;
    EXPECT_EQ(Rest(&last), c.tags);
    EXPECT_EQ(last, QX_FINISHED);
    ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
  }

  // NSUs that address no record of the file: the header, past the end, another day.
  for (const char* nsu : {"050000", "050006", "060001"}) {
    SCOPED_TRACE(nsu);
    EXPECT_EQ(Start("LOJA0001", QX_LOG_BUSCA_FRENTE, nsu), QX_EACCES);
    EXPECT_EQ(busca_, nullptr);
  }
}

TEST_F(LogSearchTest, StartsThatFindNothing) {
  Define(Placement::kGlobal);
  Insert("LOJA0001", "1");
  AddCompanyFile("LOJA0001");

  // Codes of other than 8 characters are never searched, not even cut to 8.
  for (const char* company : {"LOJA000", "LOJA00011", "", "LOJA0002"}) {
    SCOPED_TRACE(company);
    EXPECT_EQ(Start(company, QX_LOG_BUSCA_TRAS), QX_FINISHED);
    EXPECT_EQ(busca_, nullptr);
  }
  // Another day has no file.
  EXPECT_EQ(QX_LogIniciaBusca(ctx_, &busca_, "LOJA0001", nullptr, "0106", nullptr, 1, 0),
            QX_FINISHED);
  EXPECT_EQ(busca_, nullptr);
}

TEST_F(LogSearchTest, AllCompaniesWalkAGlobalFileOnce) {
  Define(Placement::kGlobal);
  // LOJA0003 has a company file but no record; the file of a name that is not 8 characters
  // long is not a company's.
  for (const char* code : {"LOJA0002", "LOJA0001", "LOJA0003"}) AddCompanyFile(code);
  Put(At("config/LOJA01.cnf"), "");
  Insert("LOJA0002", "a");
  Insert("LOJA0001", "b");
  Insert("LOJA0002", "c");
  Insert("LOJA0009", "d");  // a company without a company file is still in the file

  ASSERT_EQ(Start(nullptr, QX_LOG_BUSCA_FRENTE), QX_OK);
  QX_RESULT last = QX_OK;
  EXPECT_EQ(Rest(&last), (Tags{"a", "b", "c", "d"}));
  EXPECT_EQ(last, QX_FINISHED);
}

TEST_F(LogSearchTest, CompanySearchSkipsRecordsThatFailTheChecks) {
  Define(Placement::kGlobal);
  Insert("LOJA0001", "1");
  Insert("LOJA0002", "x");
  Insert("LOJA0001", "2", /*type=*/kType + 1);  // another log type
  Insert("LOJA0001", "3");
  Insert("LOJA00010", "y");  // shares the first 8 characters, not the code

  for (int direction : {QX_LOG_BUSCA_TRAS, QX_LOG_BUSCA_FRENTE}) {
    ASSERT_EQ(Start("LOJA0001", direction), QX_OK);
    EXPECT_EQ(Rest(), direction == QX_LOG_BUSCA_TRAS ? (Tags{"3", "1"}) : (Tags{"1", "3"}));
    ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
  }
  ASSERT_EQ(Start("LOJA0002", QX_LOG_BUSCA_TRAS), QX_OK);
  EXPECT_EQ(Rest(), Tags{"x"});
}

TEST_F(LogSearchTest, RecordsInsertedAfterTheWalkReachedTheFileAreNotReturned) {
  Define(Placement::kGlobal);
  Insert("LOJA0001", "1");
  Insert("LOJA0001", "2");

  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_FRENTE), QX_OK);
  Main m{};
  ASSERT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), nullptr), QX_OK);
  EXPECT_EQ(TagOf(m), "1");
  Insert("LOJA0001", "3");  // the walk holds no lock: the insert goes through
  EXPECT_EQ(Rest(), Tags{"2"});
}

TEST_F(LogSearchTest, PerCompanyFilesInByteOrderOfTheCodes) {
  Define(Placement::kPerCompany);
  for (const char* code : {"LOJA0002", "LOJA0001", "LOJB0000"}) AddCompanyFile(code);
  Insert("LOJA0002", "2a");
  Insert("LOJA0001", "1a");
  Insert("LOJA0002", "2b");
  Insert("LOJB0000", "Ba");
  ASSERT_TRUE(std::filesystem::exists(At("log/empresas/LOJA0001/LOG_0105.329")));

  ASSERT_EQ(Start(nullptr, QX_LOG_BUSCA_TRAS), QX_OK);
  QX_RESULT last = QX_OK;
  EXPECT_EQ(Rest(&last), (Tags{"1a", "2b", "2a", "Ba"}));
  EXPECT_EQ(last, QX_FINISHED);
}

TEST_F(LogSearchTest, AFileWithoutRecordsGivesNoData) {
  Define(Placement::kPerCompany);
  for (const char* code : {"LOJA0001", "LOJA0002"}) AddCompanyFile(code);
  Insert("LOJA0001", "1");
  // A rewrite on a day without files leaves LOJA0002 a file with nothing but its header.
  Transaction t("LOJA0002", "x");
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0002", nullptr, t.main.data(), nullptr, "050001", kDate,
                             0),
            QX_EACCES);
  ASSERT_TRUE(std::filesystem::exists(At("log/empresas/LOJA0002/LOG_0105.329")));

  EXPECT_EQ(Start("LOJA0002", QX_LOG_BUSCA_TRAS), QX_ENODATA);
  EXPECT_EQ(busca_, nullptr);

  // Met in the middle of a walk over all companies, it ends the walk.
  ASSERT_EQ(Start(nullptr, QX_LOG_BUSCA_FRENTE), QX_OK);
  QX_RESULT last = QX_OK;
  EXPECT_EQ(Rest(&last), Tags{"1"});
  EXPECT_EQ(last, QX_ENODATA);
  Main m{};
  EXPECT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), nullptr), QX_ENODATA);
}

TEST_F(LogSearchTest, RewritesTheRecordLastReturned) {
  Define(Placement::kGlobal);
  AddCompanyFile("LOJA0001");
  AddCompanyFile("LOJA0002");
  const std::string nsu1 = Insert("LOJA0001", "1");
  const std::string nsu2 = Insert("LOJA0002", "2");
  Insert("LOJA0001", "3");

  ASSERT_EQ(Start(nullptr, QX_LOG_BUSCA_TRAS), QX_OK);
  Main m{};
  Ext e{};
  EXPECT_EQ(QX_LogGravaBusca(ctx_, busca_, m.data(), e.data(), 0), QX_EINVAL)
      << "no record read yet";
  ASSERT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), e.data()), QX_OK);
  ASSERT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), e.data()), QX_OK);
  ASSERT_EQ(TagOf(m), "2");  // another company's record in the walk of LOJA0001's file
  m[kTagAt] = 'B';
  e[300] = 0xEE;
  ASSERT_EQ(QX_LogGravaBusca(ctx_, busca_, m.data(), e.data(), 0), QX_OK);

  // The walk goes on where it was.
  QX_RESULT last = QX_OK;
  EXPECT_EQ(Rest(&last), Tags{"1"});
  EXPECT_EQ(last, QX_FINISHED);
  EXPECT_EQ(QX_LogGravaBusca(ctx_, busca_, m.data(), e.data(), 0), QX_EINVAL)
      << "the walk is over";

  Main back{};
  Ext back_ext{};
  ASSERT_EQ(QX_LogLeCache(ctx_, "LOJA0002", "PDV00001", back.data(), back_ext.data(),
                          nsu2.c_str(), kDate),
            QX_OK);
  EXPECT_EQ(TagOf(back), "B");
  EXPECT_EQ(back_ext[300], 0xEE);
  ASSERT_EQ(QX_LogLeCache(ctx_, "LOJA0001", "PDV00001", back.data(), nullptr, nsu1.c_str(),
                          kDate),
            QX_OK);
  EXPECT_EQ(TagOf(back), "1") << "its neighbour is untouched";
}

TEST_F(LogSearchTest, ArgumentsAndContexts) {
  Define(Placement::kGlobal);
  Insert("LOJA0001", "1");
  EXPECT_EQ(QX_LogIniciaBusca(ctx_, nullptr, "LOJA0001", nullptr, kDate, nullptr, 1, 0),
            QX_EINVAL);
  for (const char* date : {"1301", "0132", "105", "01O5"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(QX_LogIniciaBusca(ctx_, &busca_, "LOJA0001", nullptr, date, nullptr, 1, 0),
              QX_EINVAL);
    EXPECT_EQ(busca_, nullptr);
  }
  QX_LogContexto* undefined = nullptr;
  ASSERT_EQ(QX_LogInicializa(&undefined), QX_OK);
  EXPECT_EQ(QX_LogIniciaBusca(undefined, &busca_, "LOJA0001", nullptr, kDate, nullptr, 1, 0),
            QX_EINVAL);

  // A search answers only with the context it was started with.
  ASSERT_EQ(Start("LOJA0001", QX_LOG_BUSCA_TRAS), QX_OK);
  Main m{};
  EXPECT_EQ(QX_LogLeBusca(undefined, busca_, m.data(), nullptr), QX_EINVAL);
  EXPECT_EQ(QX_LogLeBusca(ctx_, busca_, nullptr, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_LogLeBusca(ctx_, nullptr, m.data(), nullptr), QX_EINVAL);
  EXPECT_EQ(QX_LogLeBusca(ctx_, busca_, m.data(), nullptr), QX_OK) << "nothing was spoilt";
  EXPECT_EQ(QX_LogGravaBusca(undefined, busca_, m.data(), nullptr, 0), QX_EINVAL);
  ASSERT_EQ(QX_LogFinaliza(&undefined), QX_OK);

  ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);
  EXPECT_EQ(QX_LogFinalizaBusca(&busca_), QX_EINVAL);
  EXPECT_EQ(QX_LogFinalizaBusca(nullptr), QX_EINVAL);
}

TEST_F(LogSearchTest, HubWrappersOnTheDefaultContext) {
  Define(Placement::kGlobal, nullptr);
  QX_LogContexto* hub_ctx = ctx_;
  ctx_ = nullptr;  // the inserts below go to the default context
  Insert("LOJA0001", "1");
  Insert("LOJA0001", "2");
  ctx_ = hub_ctx;

  ASSERT_EQ(LogIniciaBuscaHub(&busca_, "LOJA0001", kDate, 1), QX_OK);
  Main m{};
  Ext e{};
  EXPECT_EQ(LogGravaBuscaHub(busca_, m.data(), e.data()), 1) << "no current record";
  ASSERT_EQ(LogLeBuscaHub(busca_, m.data(), e.data()), 0);
  EXPECT_EQ(TagOf(m), "2");
  m[kTagAt] = 'Z';
  EXPECT_EQ(LogGravaBuscaHub(busca_, m.data(), e.data()), 0);
  ASSERT_EQ(LogLeBuscaHub(busca_, m.data(), nullptr), 0);
  EXPECT_EQ(TagOf(m), "1");
  EXPECT_EQ(LogLeBuscaHub(busca_, m.data(), nullptr), 2);
  EXPECT_EQ(LogLeBuscaHub(nullptr, m.data(), nullptr), 1);
  ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);

  // The rewrite reached the default context's file.
  ASSERT_EQ(LogIniciaBuscaHub(&busca_, "LOJA0001", kDate, 1), QX_OK);
  ASSERT_EQ(LogLeBuscaHub(busca_, m.data(), nullptr), 0);
  EXPECT_EQ(TagOf(m), "Z");
  ASSERT_EQ(QX_LogFinalizaBusca(&busca_), QX_OK);

  EXPECT_EQ(LogIniciaBuscaHub(&busca_, "LOJA0009", kDate, 1), QX_FINISHED);
}

}  // namespace
