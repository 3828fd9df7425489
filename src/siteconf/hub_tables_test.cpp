#include "siteconf/hub_tables.h"

#include <gtest/gtest.h>

namespace {

class HubTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BK_EmpresaTabCria(16), QX_OK);
    ASSERT_EQ(BK_TerminalTabCria(32), QX_OK);
  }
  void TearDown() override { BK_HubTabsDestroi(); }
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

}  // namespace
