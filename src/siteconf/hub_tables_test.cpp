#include "siteconf/hub_tables.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace {

// Works from a folder of its own, where config/kovracfg.ini sets the tables' bounds.
class HubTablesTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    Make("");
  }
  void TearDown() override {
    BK_HubTabsDestroi();
    std::filesystem::current_path(previous_);
    TempDirTest::TearDown();
  }
  // Makes the tables again under the settings `config` (lines of [Config]).
  void Make(const std::string& config) {
    BK_HubTabsDestroi();
    Put(At("config/kovracfg.ini"), "[Config]\n" + config);
    ASSERT_EQ(BK_EmpresaTabCria(16), QX_OK);
    ASSERT_EQ(BK_TerminalTabCria(32), QX_OK);
  }
  static std::string Code(const char* prefix, int n) { return prefix + std::to_string(n); }

  std::filesystem::path previous_;
};

TEST_F(HubTablesTest, CodesDifferingInCaseOrBeyondEightCharactersShareAnEntry) {
  void* a = BK_EmpresaTabBusca("loja0001");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(BK_EmpresaTabBusca("LOJA0001"), a);
  EXPECT_EQ(BK_EmpresaTabBusca("Loja0001XY"), a);
  EXPECT_NE(BK_EmpresaTabBusca("LOJA0002"), a);
  EXPECT_EQ(BK_EmpresaTabBusca(nullptr), nullptr);

  void* t = BK_TerminalTabBusca("loja0001", "pdv01");
  ASSERT_NE(t, nullptr);
  static_cast<char*>(t)[31] = 7;  // the whole payload is the caller's
  BK_TerminalTabLibera(t);
  void* again = BK_TerminalTabBusca("LOJA0001xx", "PDV01");
  EXPECT_EQ(again, t);
  EXPECT_EQ(static_cast<char*>(again)[31], 7);
  BK_TerminalTabLibera(again);
  // A missing code counts as empty: ("LOJA0001", null) is not ("LOJA000", "1").
  void* no_terminal = BK_TerminalTabBusca("LOJA0001", nullptr);
  void* split = BK_TerminalTabBusca("LOJA000", "1");
  EXPECT_NE(no_terminal, nullptr);
  EXPECT_EQ(no_terminal, split);  // the key is the two codes side by side, as the hub keys them
  BK_TerminalTabLibera(split);
  BK_TerminalTabLibera(no_terminal);
  BK_TerminalTabLibera(nullptr);
}

TEST_F(HubTablesTest, TablesAreMadeOnce) {
  EXPECT_EQ(BK_EmpresaTabCria(16), QX_EEXIST);
  EXPECT_EQ(BK_TerminalTabCria(0), QX_EINVAL);
}

// The bounds come from kovracfg.ini; a missing, malformed or non-positive value gives the
// default, which a store never reaches.
TEST_F(HubTablesTest, BoundsComeFromTheSettings) {
  struct Case {
    const char* config;
    std::size_t companies;
    std::size_t terminals;
  };
  const std::vector<Case> cases = {
      {"MaxEmpresas=3\nMaxTerminais=5\n", 3, 5},
      {"", BK_EMPRESA_TAB_MAXIMO, BK_TERMINAL_TAB_MAXIMO},
      {"MaxEmpresas=0\nMaxTerminais=-4\n", BK_EMPRESA_TAB_MAXIMO, BK_TERMINAL_TAB_MAXIMO},
      {"MaxEmpresas=muitas\nMaxTerminais=1x\n", BK_EMPRESA_TAB_MAXIMO, BK_TERMINAL_TAB_MAXIMO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Make(c.config);
    for (std::size_t i = 0; i < c.companies; ++i) {
      ASSERT_NE(BK_EmpresaTabBusca(Code("E", static_cast<int>(i)).c_str()), nullptr) << i;
    }
    EXPECT_EQ(BK_EmpresaTabBusca("UMAMAIS"), nullptr);
    EXPECT_NE(BK_EmpresaTabBusca("E0"), nullptr);  // the entries made stay reachable
    std::vector<void*> held;
    for (std::size_t i = 0; i < c.terminals; ++i) {
      held.push_back(BK_TerminalTabBusca("E0", Code("T", static_cast<int>(i)).c_str()));
      ASSERT_NE(held.back(), nullptr) << i;
    }
    EXPECT_EQ(BK_TerminalTabBusca("E0", "UMAMAIS"), nullptr);
    for (void* t : held) BK_TerminalTabLibera(t);
  }
}

// Places are given back: a company forgotten, or a terminal entry released holding nothing,
// makes room for another code; an entry that holds something stays.
TEST_F(HubTablesTest, PlacesOfEntriesThatHoldNothingServeOtherCodes) {
  Make("MaxEmpresas=1\nMaxTerminais=1\n");
  void* inexistente = BK_EmpresaTabBusca("NAOEXIST");
  ASSERT_NE(inexistente, nullptr);
  EXPECT_EQ(BK_EmpresaTabBusca("LOJA0001"), nullptr);
  BK_EmpresaTabEsquece(inexistente);
  BK_EmpresaTabEsquece(nullptr);
  EXPECT_NE(BK_EmpresaTabBusca("LOJA0001"), nullptr);

  // Junk terminal codes, one after another: each entry goes at its release.
  for (int i = 0; i < 5; ++i) {
    void* t = BK_TerminalTabBusca("LOJA0001", Code("LIXO", i).c_str());
    ASSERT_NE(t, nullptr) << i;
    BK_TerminalTabLibera(t);
  }
  // Held twice and written between the releases: the entry stays with what it holds.
  void* t = BK_TerminalTabBusca("LOJA0001", "PDV01");
  ASSERT_NE(t, nullptr);
  void* nested = BK_TerminalTabBusca("LOJA0001", "PDV01");
  ASSERT_EQ(nested, t);
  BK_TerminalTabLibera(nested);  // still empty here
  std::memcpy(t, "NSU", 3);
  BK_TerminalTabLibera(t);
  EXPECT_EQ(BK_TerminalTabBusca("LOJA0001", "PDV02"), nullptr);
  void* kept = BK_TerminalTabBusca("LOJA0001", "PDV01");
  ASSERT_EQ(kept, t);
  EXPECT_EQ(std::memcmp(kept, "NSU", 3), 0);
  BK_TerminalTabLibera(kept);
}

}  // namespace
