#include "mirvak/repeticao.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "basico/timeout_scheduler.h"
#include "mirvak/answer_table.h"
#include "mirvak/hub_counters.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/timeout_invariant.h"
#include "mirvak/timeouts.h"

namespace mirvak {
namespace {

using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;
using teste::Resposta;

class RepeticaoTeste : public teste::HubTeste {
 protected:
  void SetUp() override {
    HubTeste::SetUp();
    Empresas("monoempresa");
    LigaRepeticao(true);
  }
  void TearDown() override {
    LigaRepeticao(true);
    HubTeste::TearDown();
  }

  // The NSU the armed entry of request number 9 holds ("" when none).
  static std::string NsuArmado() {
    const TimeoutAchado t("EMPRESA1", "TERM0001", 9);
    return t ? std::string(CampoTexto(t.get()->nsu)) : "";
  }
  // Ends the transaction in flight as far as its entry goes (its answer came).
  static void TiraTimeout() {
    auto to = std::make_unique<QX_REG_TIMEOUT>();
    ASSERT_EQ(remove_timeout(to.get(), "EMPRESA1", "TERM0001", 9), 0);
  }
  static std::string Seguinte(const std::string& nsu) {
    std::string s = std::to_string(std::stoi(nsu) + 1);
    return std::string(6 - std::min<std::size_t>(6, s.size()), '0') + s;
  }
};

const std::string kTrn = Pedido(1, 220, "EMPRESA1", Carteira("2", "10.00", {"x"}));

TEST_F(RepeticaoTeste, RepeatInFlightIsTheSameTransaction) {
  const std::uint64_t repetidos = Contadores().Retrato().pedidos_repetidos;
  Envia(kTrn);
  ASSERT_EQ(g_kov.size(), 1u);
  const std::string nsu = NsuArmado();
  ASSERT_FALSE(nsu.empty());

  // A flood of the same request (also with the header bytes the hub does not use changed):
  // no record, entry, message or answer more.
  std::string outros_bytes = kTrn;
  outros_bytes[16] = 'Z';
  for (int i = 0; i < 1000; ++i) Envia(i % 2 == 0 ? kTrn : outros_bytes);
  EXPECT_EQ(g_kov.size(), 1u);
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(QX_SchedulerTimeoutArmadas(), 1);
  EXPECT_EQ(NsuArmado(), nsu);
  EXPECT_EQ(Contadores().Retrato().pedidos_repetidos - repetidos, 1000u);
  EXPECT_TRUE(AuditContem("Pedido repetido do terminal TERM0001 (pedido 009, NSU " + nsu +
                          "): transacao em voo, aguardando a resposta"));

  // Once it has ended, the same number is a new transaction, with the very next NSU: the
  // repeats were never logged.
  TiraTimeout();
  Envia(kTrn);
  EXPECT_EQ(g_kov.size(), 2u);
  EXPECT_EQ(NsuArmado(), Seguinte(nsu));
}

TEST_F(RepeticaoTeste, NumberInFlightWithOtherContentsIsRefusedAndLeavesItAlone) {
  Envia(kTrn);
  const std::string nsu = NsuArmado();
  ASSERT_EQ(g_kov.size(), 1u);
  for (const std::string& outro :
       {Pedido(1, 220, "EMPRESA1", Carteira("2", "11.00", {"x"})),
        Pedido(1, 220, "EMPRESA1", Carteira("3", "10.00", {"DOC1", "0101"}))}) {
    g_pdv.clear();
    Envia(outro);
    ASSERT_EQ(g_pdv.size(), 1u);
    EXPECT_EQ(g_pdv[0], Resposta(outro, 131, QX_RESP_SERVICO_INDISP));
  }
  EXPECT_EQ(g_kov.size(), 1u);
  EXPECT_EQ(NsuArmado(), nsu);
  EXPECT_TRUE(AuditContem("Pedido recusado: numero 009 do terminal TERM0001 ja em voo (NSU " +
                          nsu + ") com outro conteudo"));
  TiraTimeout();
  Envia(kTrn);
  EXPECT_EQ(NsuArmado(), Seguinte(nsu));
}

TEST_F(RepeticaoTeste, CheckOffTakesEveryRequestAsNew) {
  LigaRepeticao(false);
  [[maybe_unused]] const std::uint64_t orfaos = Contadores().Orfaos();
  Envia(kTrn);
  const std::string nsu = NsuArmado();
  Envia(kTrn);
  EXPECT_EQ(g_kov.size(), 2u);
  EXPECT_EQ(NsuArmado(), Seguinte(nsu));
#ifndef NDEBUG
  // Debug builds see the first transaction lose its entry to the second.
  EXPECT_EQ(Contadores().Orfaos() - orfaos, 1u);
  EXPECT_TRUE(AuditContem("Timeout do NSU " + nsu + " substituido pelo do NSU " + Seguinte(nsu)));
#endif
}

TEST(ImpressaoTeste, CoversEveryByteButTheUnusedOnes) {
  const ImpressaoPedido base = Impressao(teste::Bytes(kTrn));
  for (std::size_t i = 0; i < kTrn.size(); ++i) {
    std::string m = kTrn;
    m[i] = static_cast<char>(m[i] ^ 0x20);
    EXPECT_EQ(Impressao(teste::Bytes(m)) == base, i >= 16 && i < 20) << i;
  }
  EXPECT_NE(Impressao(teste::Bytes(kTrn + "y")), base);
}

}  // namespace
}  // namespace mirvak
