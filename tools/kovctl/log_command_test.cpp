// `kovctl log` over log files written through the log's own inserts, in a root of the test's own.
#include "kovctl/log_command.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "mirvak/hub_records.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "qxpr/byte_order.h"
#include "siteconf/company_file.h"
#include "siteconf/config_cache.h"

namespace kovctl {
namespace {

namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

// Fields in the order the tests' brace lists give them: company, terminal, amount, response,
// acquirer response, card id, acquirer, then state and sub-state. An empty string leaves its field
// zeroed, and the listing prints that field as '-'.
constexpr char kDate[] = "0105";  // day-mode NSUs of the 5th: 050001, 050002, ...

// The brace lists in the tests fill these members in this exact order, so reordering them silently
// changes what every Insert writes.
struct Record {
  std::string company, terminal, amount, response, acq_response, cardqx, acquirer;
  std::uint8_t state = 0, substate = 0;
};

// Copies the text without a terminator. The records start zeroed, so the bytes after the text stay
// 0 and an empty text writes nothing.
void Copy(std::uint8_t* at, const std::string& text) { std::memcpy(at, text.data(), text.size()); }

class LogCommandTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    // conflog.ini and the two company files are laid out in the test's own root before the log
    // context is made.
    std::filesystem::create_directories(At("config"));
    std::ofstream(At("config/conflog.ini"))
        << "[Log]\nTipoLog=1\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n";
    // LOJA0001 and LOJA0002 are the companies the inserts name. An ASSERT failure here ends SetUp
    // at once.
    for (const char* code : {"LOJA0001", "LOJA0002"}) {
      ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), code, nullptr, false), QX_OK);
    }
    // The context exists and has the hub's record definition before any Insert writes hub main and
    // extension records.
    ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
    const QX_LogDefinicao d = nbibllog::HubLogDefinition();
    ASSERT_EQ(QX_LogDefineEstrutura(ctx_, &d, sizeof d), QX_OK);
  }
  void TearDown() override {
    // The context is finalized and the config cache reset before the fixture's root is torn down.
    EXPECT_EQ(QX_LogFinaliza(&ctx_), QX_OK);
    siteconf::ConfigCacheReset();
    RootDirTest::TearDown();
  }

  // Every record shares time 103107, type 2 and module 329, so each listed line ends 'type=2
  // time=10:31:07'. The NSU bytes are not written here but named in fill, and the listings show
  // them numbered 050001, 050002, ... in insert order.
  void Insert(const Record& r) {
    mirvak::RegistroPrincipal m{};
    mirvak::RegistroExtensao e{};
    Copy(m.data() + reg::kTerminal, r.terminal);
    Copy(m.data() + reg::kEmpresa, r.company);
    Copy(m.data() + reg::kValor, r.amount);
    Copy(m.data() + reg::kCodResposta, r.response);
    Copy(m.data() + reg::kHora, "103107");
    m[reg::kEstado] = r.state;
    m[reg::kSubEstado] = r.substate;
    m[reg::kTipoTrn] = 2;
    qxpr::StoreLE16(m, reg::kModulo, 329);
    Copy(e.data() + ext::kIdCardQX, r.cardqx);
    Copy(e.data() + ext::kIdAdquirente, r.acquirer);
    Copy(e.data() + ext::kCodRespAdq, r.acq_response);
    const QX_LogPreenche fill[] = {{2, m.data() + reg::kNsu}};
    ASSERT_EQ(QX_LogInsereCacheV(ctx_, r.company.c_str(), r.terminal.c_str(), m.data(), e.data(),
                                 kDate, 0, fill),
              QX_OK);
  }

  // Both streams are emptied first, so Lines and err_ reflect only this run.
  int Run(std::vector<std::string_view> args) {
    out_.str("");
    err_.str("");
    return RunLogCommand(args, out_, err_);
  }
  // Splits the last run's output at newlines. A final newline does not add an empty line.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  QX_LogContexto* ctx_ = nullptr;
  std::ostringstream out_, err_;
};

// Records of both companies come back in one list in NSU order, not grouped by company. The last
// line counts the printed records against the day's total.
TEST_F(LogCommandTest, ListsEveryCompanysRecordsDecoded) {
  Insert({"LOJA0001", "PDV00001", "1.00", "00", "00", "0105000001ER", "0105000002DL", 2, 0});
  Insert({"LOJA0002", "PDV00002", "2.00", "05", "05", "0105000003ER", "", 4, 4});
  Insert({"LOJA0001", "PDV00001", "3.50", "", "", "", "", 1, 1});

  ASSERT_EQ(Run({"--root", dir_, "--date", kDate}), kExitOk) << err_.str();
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                "nsu=050001 state=2/approved substate=0 terminal=PDV00001 company=LOJA0001 "
                "amount=1.00 response=00 acqresponse=00 cardqx=0105000001ER "
                "acquirer=0105000002DL type=2 time=10:31:07",
                "nsu=050002 state=4/closed substate=4 terminal=PDV00002 company=LOJA0002 "
                "amount=2.00 response=05 acqresponse=05 cardqx=0105000003ER acquirer=- type=2 "
                "time=10:31:07",
                "nsu=050003 state=1/in-flight substate=1 terminal=PDV00001 company=LOJA0001 "
                "amount=3.50 response=- acqresponse=- cardqx=- acquirer=- type=2 time=10:31:07",
                "3 of 3 records (0105)",
            }));

  // --last 1 keeps only the newest record, NSU 050003, while the count still gives 3 in total.
  ASSERT_EQ(Run({"--root", dir_, "--date", kDate, "--last", "1"}), kExitOk);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_TRUE(Lines()[0].starts_with("nsu=050003 ")) << Lines()[0];
  EXPECT_EQ(Lines()[1], "1 of 3 records (0105)");
}

// A day with no log files in the root is a normal empty listing with exit ok, not a failure.
TEST_F(LogCommandTest, ADayWithoutFilesIsEmpty) {
  ASSERT_EQ(Run({"--root", dir_, "--date", "0106"}), kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), "0 of 0 records (0106)\n");
}

TEST_F(LogCommandTest, CommandLinesNotUnderstood) {
  // Each case breaks one rule: a three-digit date, a non-digit in the date, a --last of zero or
  // not a whole number, --root without its value, an unknown option, and a stray argument.
  const std::vector<std::vector<std::string_view>> cases = {
      {"--date", "105"}, {"--date", "01x5"}, {"--last", "0"}, {"--last", "2x"},
      {"--root"},        {"--verbose"},      {"extra"},
  };
  for (const auto& args : cases) {
    // Failures are labelled by the case's first argument.
    SCOPED_TRACE(args.front());
    EXPECT_EQ(Run(args), kExitUsage);
    EXPECT_NE(err_.str().find("usage: kovctl log"), std::string::npos);
  }
  // A well-formed command line naming a root that does not exist is a failure, not a usage error.
  EXPECT_EQ(Run({"--root", At("missing")}), kExitFailure);
  EXPECT_EQ(Run({"--help"}), kExitOk);
}

}  // namespace
}  // namespace kovctl
