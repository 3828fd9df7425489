/*
 * Checks TKovraIni under the fixture's temporary folder dir_. It covers how an operation's file
 * and section are derived, the lower-case names that are written and read in any case, refused
 * values, the deletion of empty files, and how existing files and company folders are found in any
 * spelling. It also checks that the hub's registry (siteconf::LeCodigoEstabelecimentoEm) reads the
 * same file the package writes. Files are planted with Cria before short-lived accessors look for
 * them, and writers sit in their own blocks so that each destructor runs before the file is read
 * back.
 */
#include "ferlun/ini/kovra_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qxpr/temp_dir_fixture.h"
#include "siteconf/establishment_registry.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// Helpers take paths relative to dir_. Cria makes the parent folders first, so a file can be
// planted under any spelling of its company folder.
class KovraIniTest : public qxpr::testing::TempDirTest {
 protected:
  bool Existe(const std::string& relativo) const { return fs::exists(At(relativo)); }
  void Cria(const std::string& relativo, const std::string& texto) {
    fs::create_directories(fs::path(At(relativo)).parent_path());
    Put(At(relativo), texto);
  }
};

// Each case runs ArquivoSec with its own module and company. For example, "ABCD1234WXYZ" keeps its
// first 8 characters, and "*ABCD1234" is installation-wide and so needs an explicit section.
// "ABCD123\xc3\xa9" is refused because its 8th byte is not an ASCII letter or digit.
TEST_F(KovraIniTest, FileAndSectionOfAnOperation) {
  struct Caso {
    const char* modulo;
    const char* empresa;
    const char* secao;
    bool ok;
    const char* arquivo;  // under the root
    const char* secao_arquivo;
  } casos[] = {
      {"Dorn", "ABCD1234", "", true, "/config/empresas/ABCD1234/dorn.ini", "ABCD1234"},
      {"Dorn", "ABCD1234", "Geral", true, "/config/empresas/ABCD1234/dorn.ini", "Geral"},
      {"Dorn", "ABCD1234WXYZ", "", true, "/config/empresas/ABCD1234/dorn.ini", "ABCD1234"},
      {"confcom", "", "Rede", true, "/config/confcom.ini", "Rede"},
      {"confcom", "", "", false, "", ""},
      {"Dorn", "*", "", false, "", ""},
      {"Dorn", "*", "Geral", true, "/config/dorn.ini", "Geral"},
      {"Dorn", "*ABCD1234", "Geral", true, "/config/dorn.ini", "Geral"},
      {"Dorn", "ABC1234", "Geral", false, "", ""},  // seven characters
      {"Dorn", "../ABCDE", "Geral", false, "", ""},
      {"Dorn", "ABCD 123", "Geral", false, "", ""},
      {"Dorn", "ABCD123\xc3\xa9", "Geral", false, "", ""},
      {"a/b", "ABCD1234", "Geral", false, "", ""},
      {"", "ABCD1234", "Geral", false, "", ""},
  };
  // The accessor's own company and module play no part here; only the arguments of each call
  // matter.
  TKovraIni ini(dir_, "", "x");
  for (const Caso& c : casos) {
    // Both outputs start as "?", so a refused case proves that ArquivoSec empties them.
    std::string arquivo = "?", secao = "?";
    EXPECT_EQ(ini.ArquivoSec(c.modulo, c.empresa, c.secao, arquivo, secao), c.ok)
        << c.modulo << " " << c.empresa;
    EXPECT_EQ(arquivo, c.ok ? dir_ + c.arquivo : "") << c.empresa;
    EXPECT_EQ(secao, c.secao_arquivo) << c.empresa;
  }
}

TEST_F(KovraIniTest, WritesNamesInLowerCaseAndReadsThemInAnyCase) {
  {
    // This accessor lives in a block so that it is freed, and its empty-file check done, before
    // the file is read.
    TKovraIni ini(dir_, "ABCD1234", "Dorn");
    ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", std::string("000123456789012")));
    EXPECT_TRUE(ini.GravaInt("Geral", "Canal", -7));
    EXPECT_TRUE(ini.GravaBool("Geral", "Exclusivo", true));
    // The overload taking characters writes the names as given.
    EXPECT_TRUE(ini.GravaVar("Outra", "NomeComoDado", "v"));
  }
  // The std::string overloads lower the section and key names, while values are kept as given,
  // leading zeros included. A new file gets two-space indents and CR LF endings.
  EXPECT_EQ(Read(At("config/empresas/ABCD1234/dorn.ini")),
            "[geral]\r\n  codigoestabelecimento=000123456789012\r\n  canal=-7\r\n"
            "  exclusivo=1\r\n[Outra]\r\n  NomeComoDado=v\r\n");

  TKovraIni ini(dir_, "ABCD1234", "Dorn");
  EXPECT_EQ(ini.LeVar("Geral", "CodigoEstabelecimento", "x"), "000123456789012");
  EXPECT_EQ(ini.LeVar("GERAL", "codigoestabelecimento", "x"), "000123456789012");
  EXPECT_EQ(ini.LeVar("Geral", "Falta", "padrao"), "padrao");
  EXPECT_EQ(ini.LeInt("Geral", "Canal", 0), -7);
  // 000123456789012 exceeds the signed 32-bit maximum of 2147483647, so LeInt falls back to 5.
  EXPECT_EQ(ini.LeInt("Geral", "CodigoEstabelecimento", 5), 5);  // too long for a number
  EXPECT_TRUE(ini.LeBool("Geral", "Exclusivo", false));
  // A missing key returns the default, whichever it is.
  EXPECT_TRUE(ini.LeBool("Geral", "Falta", true));
  EXPECT_FALSE(ini.LeBool("Geral", "Falta", false));
}

// Whatever the package writes into the company's dorn.ini is what the registry returns when asked
// with 229 and the same company code.
TEST_F(KovraIniTest, DornCodeWrittenIsWhatTheHubsRegistryReturnsForNetwork229) {
  {
    TKovraIni ini(dir_, "LOJA0001", "Dorn");
    ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", std::string("987654321098765")));
  }
  // 16 bytes hold the 15-character code plus its terminator.
  char codigo[16];
  ASSERT_EQ(
      siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, "LOJA0001", codigo, sizeof codigo),
      QX_OK);
  EXPECT_STREQ(codigo, "987654321098765");
}

// The first write creates the file. Later values holding CR or LF are still refused by both
// GravaVar overloads, and no part of the key is stored.
TEST_F(KovraIniTest, FailedWriteIsReportedEvenWhenTheFileExists) {
  TKovraIni ini(dir_, "ABCD1234", "Dorn");
  ASSERT_TRUE(ini.GravaVar("Geral", "Antes", std::string("1")));
  for (const char* valor : {"a\nb", "a\rb"}) {
    EXPECT_FALSE(ini.GravaVar("Geral", "Depois", std::string(valor))) << valor;
    EXPECT_FALSE(ini.GravaVar("Geral", "Depois", valor)) << valor;
  }
  EXPECT_EQ(ini.LeVar("Geral", "Depois", "nada"), "nada");
  EXPECT_TRUE(ini.Existe());
}

// The constructor deletes the planted 0-byte file. A 0-byte file recreated while the accessor
// lives is deleted by its destructor.
TEST_F(KovraIniTest, EmptyFileIsDeletedWhenAnAccessorIsMadeAndFreed) {
  Cria("config/empresas/ABCD1234/dorn.ini", "");
  {
    TKovraIni ini(dir_, "ABCD1234", "Dorn");
    EXPECT_FALSE(Existe("config/empresas/ABCD1234/dorn.ini"));
    Cria("config/empresas/ABCD1234/dorn.ini", "");  // left empty behind the accessor
  }
  EXPECT_FALSE(Existe("config/empresas/ABCD1234/dorn.ini"));
}

// With "*" and no section, no section can be determined, so writes and removals are refused and no
// file appears. LeVar then returns "" rather than its default.
TEST_F(KovraIniTest, InstallationWideCompanyNeedsAnExplicitSection) {
  TKovraIni ini(dir_, "*", "Dorn");
  EXPECT_FALSE(ini.GravaVar("", "Chave", std::string("v")));
  EXPECT_EQ(ini.LeVar("", "Chave", "padrao"), "");
  EXPECT_FALSE(ini.RemoveVar("", "Chave"));
  EXPECT_FALSE(ini.RemoveSec(""));
  EXPECT_FALSE(Existe("config/dorn.ini"));

  ASSERT_TRUE(ini.GravaVar("Geral", "Chave", std::string("v")));
  EXPECT_EQ(Read(At("config/dorn.ini")), "[geral]\r\n  chave=v\r\n");
  // For the installation-wide code, Inicializa stops at <root>/config and makes no empresas
  // folder.
  EXPECT_TRUE(ini.Inicializa("*"));
  EXPECT_FALSE(Existe("config/empresas"));
}

// CONFCOM.INI answers to module ConfCom. The new key is lowered and added in that file's own style
// (LF, no indent), and no confcom.ini is created beside it.
TEST_F(KovraIniTest, ExistingFileIsFoundInAnyCaseOfItsName) {
  Cria("config/CONFCOM.INI", "[Rede]\nNome=x\n");
  TKovraIni ini(dir_, "", "ConfCom");
  EXPECT_TRUE(ini.Existe());
  EXPECT_EQ(ini.LeVar("rede", "nome", ""), "x");
  EXPECT_TRUE(ini.GravaVar("Rede", "Outro", std::string("y")));
  EXPECT_EQ(Read(At("config/CONFCOM.INI")), "[Rede]\nNome=x\noutro=y\n");
  EXPECT_FALSE(Existe("config/confcom.ini"));
}

// Spellings on disk × spellings of the code, read and written by the package and read by the
// hub's registry: always the one file, never a second one beside it.
TEST_F(KovraIniTest, EverySpellingIsTheOneFileForThePackageAndTheHub) {
  // This gives 3 spellings on disk times 3 spellings of the code, so nine rounds.
  const char* const em_disco[] = {"LOJA0003/dorn.ini", "loja0003/Dorn.ini", "Loja0003/DORN.INI"};
  const char* const codigos[] = {"LOJA0003", "loja0003", "lOJA0003"};
  for (const char* arquivo : em_disco) {
    for (const char* codigo : codigos) {
      SCOPED_TRACE(std::string(arquivo) + " as " + codigo);
      // Each round starts from an empty config folder holding just the one planted file.
      fs::remove_all(At("config"));
      const std::string relativo = std::string("config/empresas/") + arquivo;
      Cria(relativo, "[Geral]\r\nCodigoEstabelecimento=C3\r\n");
      char hub[16] = {};
      // The temporary accessor is freed at the end of the full expression, before the hub reads.
      EXPECT_EQ(TKovraIni(dir_, codigo, "Dorn").LeVar("Geral", "CodigoEstabelecimento", ""), "C3");
      ASSERT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, codigo, hub, sizeof hub),
                QX_OK);
      EXPECT_STREQ(hub, "C3");
      // The lower-case module name still updates the file in its planted spelling.
      EXPECT_TRUE(TKovraIni(dir_, codigo, "dorn").GravaVar("Geral", "CodigoEstabelecimento",
                                                           std::string("N3")));
      // The hub is asked with the upper-case code whatever spelling wrote the value.
      ASSERT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, "LOJA0003", hub, sizeof hub),
                QX_OK);
      EXPECT_STREQ(hub, "N3");
      std::vector<std::string> nomes;
      // The listing must be exactly the planted folder and file. Sorting puts "LOJA0003" before
      // "LOJA0003/dorn.ini", so any second folder or file would show up.
      for (const auto& e : fs::recursive_directory_iterator(At("config/empresas"))) {
        nomes.push_back(fs::relative(e.path(), At("config/empresas")).string());
      }
      std::sort(nomes.begin(), nomes.end());
      EXPECT_EQ(nomes, (std::vector<std::string>{fs::path(arquivo).parent_path().string(), arquivo}));
    }
  }
  // Two spellings of the file, neither exact: nobody guesses, nothing is written.
  fs::remove_all(At("config"));
  // Neither name is the exact dorn.ini, so the package and the hub both refuse to choose.
  Cria("config/empresas/LOJA0003/Dorn.ini", "[Geral]\r\nCodigoEstabelecimento=A\r\n");
  Cria("config/empresas/LOJA0003/DORN.INI", "[Geral]\r\nCodigoEstabelecimento=B\r\n");
  TKovraIni ini(dir_, "LOJA0003", "Dorn");
  // LeVar returns "", not "-", because the file cannot be determined.
  EXPECT_EQ(ini.LeVar("Geral", "CodigoEstabelecimento", "-"), "");
  EXPECT_FALSE(ini.GravaVar("Geral", "CodigoEstabelecimento", std::string("C")));
  EXPECT_FALSE(Existe("config/empresas/LOJA0003/dorn.ini"));
  char hub[16] = {};
  EXPECT_EQ(siteconf::LeCodigoEstabelecimentoEm(dir_.c_str(), 229, "LOJA0003", hub, sizeof hub),
            QX_ENOTUNIQ);
}

TEST_F(KovraIniTest, ListsRemovalsAndSectionChecks) {
  // The file holds a comment line, a shared section and the company's own section.
  Cria("config/empresas/ABCD1234/dorn.ini", "; nota\n[Geral]\nA=1\nB=dois\n[ABCD1234]\nC=3\n");
  TKovraIni ini(dir_, "ABCD1234", "Dorn");
  // The stale "antigo" entry shows that LeVars replaces the list rather than appending to it.
  std::vector<std::string> lista = {"antigo"};
  EXPECT_EQ(ini.LeVars("Geral", lista), 2);
  EXPECT_EQ(lista, (std::vector<std::string>{"A=1", "B=dois"}));
  // An empty section means the company's own section, "ABCD1234".
  EXPECT_EQ(ini.LeVars("", lista), 1);  // the company's own section
  EXPECT_EQ(lista, (std::vector<std::string>{"C=3"}));
  EXPECT_EQ(ini.LeSecs(lista), 2);
  // Sections are listed by name, so "ABCD1234" comes before "Geral".
  EXPECT_EQ(lista, (std::vector<std::string>{"ABCD1234", "Geral"}));
  EXPECT_TRUE(ini.ExisteSetor("geral"));
  EXPECT_FALSE(ini.ExisteSetor("Falta"));

  EXPECT_TRUE(ini.RemoveVar("Geral", "A"));
  EXPECT_TRUE(ini.RemoveSec("ABCD1234"));
  // The removals leave the comment line and the remaining lines as they were.
  EXPECT_EQ(Read(At("config/empresas/ABCD1234/dorn.ini")), "; nota\n[Geral]\nB=dois\n");

  EXPECT_EQ(TKovraIni::TamanhoArquivo(At("config/empresas/ABCD1234/dorn.ini")),
            static_cast<std::int64_t>(Read(At("config/empresas/ABCD1234/dorn.ini")).size()));
  // A missing file counts as 0 bytes.
  EXPECT_EQ(TKovraIni::TamanhoArquivo(At("falta")), 0);
}

TEST_F(KovraIniTest, ExistsAndRemoveForOtherCompaniesAndModules) {
  Cria("config/empresas/LOJA0002/dorn.ini", "[geral]\na=1\n");
  Cria("config/empresas/LOJA0002/stone.ini", "[geral]\na=1\n");
  // stone.ini is made read-only; Remove gives its owner write permission back before deleting it.
  ASSERT_EQ(::chmod(At("config/empresas/LOJA0002/stone.ini").c_str(), 0444), 0);
  TKovraIni ini(dir_, "ABCD1234", "Dorn");
  // The accessor's own company ABCD1234 has no dorn.ini.
  EXPECT_FALSE(ini.Existe());
  EXPECT_TRUE(ini.Existe("LOJA0002"));
  EXPECT_TRUE(ini.Existe("Stone", "LOJA0002"));
  // "../LOJA00" is refused because '.' and '/' are not letters or digits.
  EXPECT_FALSE(ini.Existe("Stone", "../LOJA00"));
  EXPECT_TRUE(ini.Remove("Stone", "LOJA0002"));
  EXPECT_FALSE(Existe("config/empresas/LOJA0002/stone.ini"));
  EXPECT_TRUE(ini.Remove("LOJA0002"));
  // Remove reports true when the file is already gone.
  EXPECT_TRUE(ini.Remove());  // nothing there: it no longer exists
  // A 2-character code is refused.
  EXPECT_FALSE(ini.Remove("ab"));

  // Only "LOJA0003", the first 8 characters, becomes the folder.
  EXPECT_TRUE(ini.Inicializa("LOJA0003XYZ"));
  EXPECT_TRUE(fs::is_directory(At("config/empresas/LOJA0003")));
  EXPECT_FALSE(ini.Inicializa("LOJA/003"));
}

TEST(KovraIniMensagemTest, SystemTextOrTheNumber) {
  // 2 has a system text (no such file); 987654 has none, so the result is "Erro:" and the number.
  EXPECT_EQ(TKovraIni::FormatAPIMessage(2), "No such file or directory");
  EXPECT_EQ(TKovraIni::FormatAPIMessage(987654), "Erro:987654");
}

}  // namespace
}  // namespace ferlun
