/*
 * Tests LerRaizPathKovra against ini files placed beside a pretend executable, changing KOVRA_DIR
 * per case to see which fallback root comes back when the ini gives none. The fixture restores
 * KOVRA_DIR afterwards because setenv changes the whole process's environment.
 */
#include "ferlun/helpers/raiz_kovra.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// Each test runs with KOVRA_DIR set to a value of its own; the process's value comes back after.
class LerRaizPathKovraTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* v = std::getenv("KOVRA_DIR")) antigo_ = v;
  }
  void TearDown() override {
    if (antigo_) {
      setenv("KOVRA_DIR", antigo_->c_str(), 1);
    } else {
      unsetenv("KOVRA_DIR");
    }
    TempDirTest::TearDown();
  }
  std::optional<std::string> antigo_;
};

TEST_F(LerRaizPathKovraTest, RootOfTheHostsIniElseTheHubsRule) {
  struct Case {
    const char* arquivo;  // name of the ini beside the executable; null: none
    const char* conteudo;
    const char* kovra_dir;  // null: unset
    const char* esperado;
  };
  // The fallback applies to an empty value, a drive alone, another section or a missing ini. It is
  // KOVRA_DIR, or "/Kovra" when that is unset or empty, while "C:\\" keeps a single "/".
  const Case cases[] = {
      {"cfkovra.ini", "[config]\nraiz=C:\\Kovra\\\n", "/k", "/Kovra"},
      {"CfKovra.ini", "[Config]\nRaiz=d:\\sistemas\\kovra\n", "/k", "/sistemas/kovra"},
      {"cfkovra.ini", "[config]\nraiz=/srv/kovra\n", nullptr, "/srv/kovra"},
      {"cfkovra.ini", "[config]\nraiz=C:\\\n", "/k", "/"},
      {"cfkovra.ini", "[config]\nraiz=\n", "/k", "/k"},
      {"cfkovra.ini", "[config]\nraiz=C:\n", "/k", "/k"},
      {"cfkovra.ini", "[outra]\nraiz=/x\n", "/k", "/k"},
      {nullptr, "", "", "/Kovra"},
      {nullptr, "", "/k", "/k"},
      {nullptr, "", nullptr, "/Kovra"},
      {"cfkovra.ini.bak", "[config]\nraiz=/x\n", "/k", "/k"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A folder of its own per case keeps an earlier case's ini from being found.
    const std::string pasta = At("exe" + std::to_string(i++));
    std::filesystem::create_directory(pasta);
    if (c.arquivo != nullptr) Put(pasta + "/" + c.arquivo, c.conteudo);
    if (c.kovra_dir != nullptr) {
      setenv("KOVRA_DIR", c.kovra_dir, 1);
    } else {
      unsetenv("KOVRA_DIR");
    }
    // Only the executable path's folder is used, so no file named cfkovra has to exist.
    EXPECT_EQ(LerRaizPathKovra(pasta + "/cfkovra"), c.esperado) << c.conteudo;
  }
}

TEST_F(LerRaizPathKovraTest, TwoSpellingsOfTheIniAreNeitherTaken) {
  setenv("KOVRA_DIR", "/k", 1);
  Put(At("cfkovra.INI"), "[config]\nraiz=/a\n");
  Put(At("CFKOVRA.ini"), "[config]\nraiz=/b\n");
  // With only two case variants the test expects neither to be chosen, and once the exact spelling
  // exists it wins.
  EXPECT_EQ(LerRaizPathKovra(At("cfkovra")), "/k");
  Put(At("cfkovra.ini"), "[config]\nraiz=/c\n");
  EXPECT_EQ(LerRaizPathKovra(At("cfkovra")), "/c");
}

}  // namespace
}  // namespace ferlun
