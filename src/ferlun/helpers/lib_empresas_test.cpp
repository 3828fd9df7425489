#include "ferlun/helpers/lib_empresas.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

const std::string kMarca("\x10\x01", 2);

class LibEmpresasTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(At("config"));
  }
  void Config(const std::string& nome, const std::string& texto) {
    Put(At("config/" + nome), texto);
  }
};

TEST_F(LibEmpresasTest, InstallationKindAndDuplicates) {
  struct Case {
    const char* kovracfg;  // nullptr: no file
    const char* conflog;
    bool multi;
    bool duplicidade;
  } const cases[] = {
      {nullptr, nullptr, false, false},
      {"[config]\nTipoConfKovra=multiempresa\n", nullptr, true, false},
      {"[CONFIG]\ntipoconfkovra=MultiEmpresa\nPermiteDuplEstab=sim\n", nullptr, true, true},
      {"[config]\nTipoConfKovra=\nPermiteDuplEstab=NAO\n", nullptr, false, false},
      {"[config]\nTipoConfKovra=monoempresa\nPermiteDuplEstab=SIM\n", "[log]\nTipoLog=2\n", false,
       true},
      {"[config]\nPermiteDuplEstab=SIM\n", "[log]\nTipoLog=3\n", false, false},
  };
  for (const Case& c : cases) {
    fs::remove(At("config/KovraCfg.ini"));
    fs::remove(At("config/conflog.ini"));
    // The installation's own spelling of the name is found too.
    if (c.kovracfg != nullptr) Config("KovraCfg.ini", c.kovracfg);
    if (c.conflog != nullptr) Config("conflog.ini", c.conflog);
    const std::string what = c.kovracfg ? c.kovracfg : "(none)";
    EXPECT_EQ(KovraMultiEmpresa(dir_), c.multi) << what;
    EXPECT_EQ(PermiteDuplicidadeEstabelecimento(dir_), c.duplicidade) << what;
  }
}

TEST_F(LibEmpresasTest, ListsOnlyMarkedFilesOfEightLettersOrDigits) {
  Config("abc12345.cnf", kMarca + "resto");
  Config("ZZ000001.CNF", kMarca);
  Config("1234567.cnf", kMarca);    // 7 characters
  Config("123456789.cnf", kMarca);  // 9 characters
  Config("abc-1234.cnf", kMarca);   // not a letter or digit
  Config("abc_1234.cnf", kMarca);
  Config("00000002.cnf", "\x10\x02");  // another mark
  Config("00000003.cnf", "\x10");      // too short for the mark
  Config("00000004.ini", kMarca);      // another extension
  Config("00000005.cnf.bak", kMarca);
  fs::create_directory(At("config/00000006.cnf"));
  std::vector<std::string> lista{"velha"};
  EXPECT_EQ(LerEmpresas(dir_, lista), 2);
  std::sort(lista.begin(), lista.end());
  EXPECT_EQ(lista, (std::vector<std::string>{"ABC12345", "ZZ000001"}));
}

// Two spellings of one company's file list the company once, by the file the name rule takes
// for its code (the exact spelling CODE.cnf, else the single match ignoring case), the one
// ExisteEmpresa and the company's readers use.
TEST_F(LibEmpresasTest, TwoSpellingsOfOneFileListTheCompanyOnce) {
  Config("abc12345.cnf", kMarca);
  Config("ABC12345.cnf", kMarca);  // the exact spelling: listed once
  Config("def12345.cnf", kMarca);
  Config("Def12345.CNF", kMarca);  // no exact spelling, two matches: neither is taken
  Config("GHI12345.cnf", "xx");    // the exact spelling is not a company file
  Config("ghi12345.cnf", kMarca);
  std::vector<std::string> lista;
  EXPECT_EQ(LerEmpresas(dir_, lista), 1);
  EXPECT_EQ(lista, std::vector<std::string>{"ABC12345"});
  EXPECT_FALSE(ExisteEmpresa(dir_, "DEF12345"));
}

TEST_F(LibEmpresasTest, MissingFolderGivesNothing) {
  std::vector<std::string> lista{"velha"};
  EXPECT_EQ(LerEmpresas(At("nao_existe"), lista), 0);
  EXPECT_TRUE(lista.empty());
}

// One unreadable company file is skipped with an event-log entry; the others are still listed.
TEST_F(LibEmpresasTest, UnreadableFileIsSkippedAndReported) {
  Config("00000001.cnf", kMarca);
  Config("00000003.cnf", kMarca);
  // A link to a file that is gone cannot be opened, whoever runs the test.
  fs::create_symlink(At("sumiu.cnf"), At("config/00000002.cnf"));
  std::vector<std::string> avisos;
  std::vector<std::string> lista;
  EXPECT_EQ(LerEmpresas(dir_, lista, [&](std::string_view t) { avisos.emplace_back(t); }), 2);
  std::sort(lista.begin(), lista.end());
  EXPECT_EQ(lista, (std::vector<std::string>{"00000001", "00000003"}));
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_NE(avisos[0].find("00000002.cnf"), std::string::npos) << avisos[0];
}

TEST_F(LibEmpresasTest, CompanyCodesInPaths) {
  struct Case {
    const char* codigo;
    bool valido;
  } const cases[] = {
      {"00000000", true},   {"abc12345", true},  {"ABCDEFGH", true},  {"1234567", false},
      {"123456789", false}, {"../../x1", false}, {"abc/1234", false}, {"*", false},
      {"abc 1234", false},  {"", false},         {"abcdéfgh", false},
  };
  Config("abc12345.cnf", kMarca);
  for (const Case& c : cases) {
    EXPECT_EQ(CodigoEmpresaValido(c.codigo), c.valido) << c.codigo;
    EXPECT_EQ(CriarPastaEmpresa(c.codigo, dir_), c.valido) << c.codigo;
  }
  EXPECT_TRUE(fs::is_directory(At("config/empresas/00000000")));
  // A company's folder is made in the code's one spelling, upper case; one that exists in
  // another case is the company's and no second one is made.
  EXPECT_TRUE(fs::is_directory(At("config/empresas/ABC12345")));
  EXPECT_FALSE(fs::exists(At("config/empresas/abc12345")));
  fs::create_directories(At("config/empresas/loja0009"));
  EXPECT_TRUE(CriarPastaEmpresa("LOJA0009", dir_));
  EXPECT_FALSE(fs::exists(At("config/empresas/LOJA0009")));
  // Nothing was made outside the company folders.
  EXPECT_FALSE(fs::exists(At("x1")));
  EXPECT_FALSE(fs::exists(At("config/empresas/abc")));

  EXPECT_TRUE(ExisteEmpresa(dir_, "abc12345"));
  EXPECT_TRUE(ExisteEmpresa(dir_, "ABC12345"));  // found in any case
  EXPECT_FALSE(ExisteEmpresa(dir_, "00000000"));
  Config("x.cnf", kMarca);
  EXPECT_FALSE(ExisteEmpresa(dir_, "../config/x"));
}

}  // namespace
}  // namespace ferlun
