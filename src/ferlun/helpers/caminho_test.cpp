/*
 * Tests CaminhoLocal's mapping with a fixed root "/r" and base "/base", and LocalizaArquivo and
 * LocalizaPasta against a temporary folder holding names that differ only in case.
 */
#include "ferlun/helpers/caminho.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

TEST(CaminhoLocal, WindowsNamesMapUnderTheRoot) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A relative name joins the base, a drive prefix is dropped, a first component "kovra" in any
  // case maps under the root, and "/kovrax" is not that component so it stays as written.
  const Case cases[] = {
      {"", ""},
      {"ingles.ini", "/base/ingles.ini"},
      {"trad\\ingles.ini", "/base/trad/ingles.ini"},
      {"C:\\kovra\\config\\ingles.ini", "/r/config/ingles.ini"},
      {"\\Kovra\\config\\ingles.ini", "/r/config/ingles.ini"},
      {"/KOVRA", "/r"},
      {"c:\\outros\\ingles.ini", "/outros/ingles.ini"},
      {"/kovrax/ingles.ini", "/kovrax/ingles.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaminhoLocal(c.text, "/r", "/base"), std::filesystem::path(c.expected)) << c.text;
  }
}

class LocalizaArquivoTest : public qxpr::testing::TempDirTest {};

TEST_F(LocalizaArquivoTest, ExactNameFirstThenTheOneCaseInsensitiveMatch) {
  // Both "tabtraducao.ini" and "TabTraducao.ini" exist, so each exact spelling wins; "dup.ini" and
  // "DUP.ini" make "Dup.ini" match two entries with neither exact, so it finds none.
  Put(At("tabtraducao.ini"), "a");
  Put(At("TabTraducao.ini"), "b");
  Put(At("Ingles.INI"), "c");
  Put(At("dup.ini"), "d");
  Put(At("DUP.ini"), "e");
  std::filesystem::create_directory(At("Pasta.ini"));
  struct Case {
    const char* asked;
    const char* found;  // "" for none
  };
  const Case cases[] = {
      {"tabtraducao.ini", "tabtraducao.ini"},
      {"TabTraducao.ini", "TabTraducao.ini"},
      {"ingles.ini", "Ingles.INI"},
      {"Dup.ini", ""},    // two spellings: ambiguous
      {"pasta.ini", ""},  // a folder is not a file
      {"falta.ini", ""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path expected = c.found[0] ? std::filesystem::path(At(c.found)) : "";
    EXPECT_EQ(LocalizaArquivo(At(c.asked)), expected) << c.asked;
  }
  // A parent folder that does not exist gives an empty path rather than an error.
  EXPECT_EQ(LocalizaArquivo(At("nao_existe/x.ini")), std::filesystem::path());
  // Folders are found the same way by LocalizaPasta, files never.
  EXPECT_EQ(LocalizaPasta(At("PASTA.INI")), std::filesystem::path(At("Pasta.ini")));
  EXPECT_EQ(LocalizaPasta(At("Pasta.ini")), std::filesystem::path(At("Pasta.ini")));
  EXPECT_EQ(LocalizaPasta(At("ingles.ini")), std::filesystem::path());
}

}  // namespace
}  // namespace ferlun
