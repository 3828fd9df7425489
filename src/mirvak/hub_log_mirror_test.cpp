// What the hub's log writes hand to the mirror: every write of a transaction with the same
// mirror flag, so that its mirror records carry one company field (the group code, for a
// company in a group) from the insert to the last rewrite.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/hub_test_fixture.h"
#include "nbibllog/log.h"

namespace mirvak {
namespace {

using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;

// (operation, mirror flag) of every record the log wrote while a test ran.
std::vector<std::pair<int, int>> g_espelho;

QX_RESULT CapturaEspelho(QX_LogContexto*, const nbibllog::LogKey&, std::span<const std::uint8_t>,
                         std::span<const std::uint8_t>, int operacao, int espelho) {
  g_espelho.emplace_back(operacao, espelho);
  return QX_OK;
}

class HubEspelhoTeste : public teste::HubTeste {
 protected:
  void SetUp() override {
    HubTeste::SetUp();
    g_espelho.clear();
    anterior_ = QX_LogDefineEspelho(CapturaEspelho);
  }
  void TearDown() override {
    QX_LogDefineEspelho(anterior_);
    HubTeste::TearDown();
  }
  QX_LOG_ESPELHO anterior_ = nullptr;
};

// The insert of a terminal's request passes the flag the hub's rewrites pass: 0, the group's
// code in the mirror record.
TEST_F(HubEspelhoTeste, TheInsertOfARequestIsMirroredAsItsRewritesAre) {
  Empresas("monoempresa");
  Envia(Pedido(1, 220, "EMPRESA1", Carteira("2", "15.50")));
  ASSERT_TRUE(g_pdv.empty());
  ASSERT_EQ(g_kov.size(), 1u);
  ASSERT_EQ(g_espelho.size(), 1u);
  EXPECT_EQ(g_espelho[0], std::make_pair(0, 0));
}

}  // namespace
}  // namespace mirvak
