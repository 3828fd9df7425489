#include "mirvak/timeout_invariant.h"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "basico/timeout_scheduler.h"
#include "mirvak/hub_counters.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/repeticao.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"

namespace mirvak {
namespace {

using teste::Carteira;
using teste::g_kov;
using teste::Pedido;

class InvarianteTeste : public teste::HubTeste {
 protected:
  void SetUp() override {
    HubTeste::SetUp();
    Empresas("monoempresa");
  }
  void TearDown() override {
    LigaRepeticao(true);
    HubTeste::TearDown();
  }

  // Sends a wallet request of `numero` (header byte 15) and returns the NSU it was logged with.
  std::string Transacao(std::uint8_t numero, const std::string& valor) {
    std::string m = Pedido(1, 220, "EMPRESA1", Carteira("2", valor, {"x"}));
    m[msg::kNumero] = static_cast<char>(numero);
    Envia(m);
    const TimeoutAchado t("EMPRESA1", "TERM0001", numero);
    return t ? std::string(CampoTexto(t.get()->nsu)) : "";
  }
  std::uint8_t Estado(const std::string& nsu) {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    EXPECT_EQ(QX_LogLeCache(log_, "EMPRESA1", "TERM0001", reg.data(), ext.data(), nsu.c_str(),
                            data_.c_str()),
              QX_OK);
    return reg[reg::kEstado];
  }
  static int Armado(std::uint8_t numero, std::string* nsu = nullptr, int* segundos = nullptr) {
    const TimeoutAchado t("EMPRESA1", "TERM0001", numero);
    if (!t) return 0;
    if (nsu != nullptr) *nsu = std::string(CampoTexto(t.get()->nsu));
    if (segundos != nullptr) *segundos = t.get()->timeout;
    return 1;
  }
  void GuardaData(std::uint8_t numero) {
    const TimeoutAchado t("EMPRESA1", "TERM0001", numero);
    ASSERT_TRUE(t);
    data_ = std::string(CampoTexto(t.get()->data));
  }

  std::string data_;
};

TEST_F(InvarianteTeste, WholeStateFindsNothing) {
  Transacao(1, "1.00");
  Transacao(2, "2.00");
  const std::uint64_t antes = Contadores().Orfaos();
  const ResultadoInvariante r = VerificaTimeoutsEmVoo();
  EXPECT_EQ(r.sem_timeout, 0);
  EXPECT_EQ(r.sem_voo, 0);
  EXPECT_EQ(Contadores().Orfaos(), antes);
  EXPECT_EQ(QX_SchedulerTimeoutArmadas(), 2);
}

// A transaction left in flight without its entry, and not the terminal's last one, is found
// and armed again with what is left of its time-out.
TEST_F(InvarianteTeste, TransactionInFlightWithoutEntryIsArmedAgain) {
  const std::string perdida = Transacao(1, "1.00");
  GuardaData(1);
  auto fora = std::make_unique<QX_REG_TIMEOUT>();
  ASSERT_EQ(remove_timeout(fora.get(), "EMPRESA1", "TERM0001", 1), 0);
  Transacao(2, "2.00");  // the terminal's last is another one now
  const std::uint64_t antes = Contadores().Orfaos();

  const ResultadoInvariante r = VerificaTimeoutsEmVoo();
  EXPECT_EQ(r.sem_timeout, 1);
  EXPECT_EQ(r.sem_voo, 0);
  EXPECT_EQ(Contadores().Orfaos() - antes, 1u);
  std::string nsu;
  int segundos = -1;
  ASSERT_EQ(Armado(1, &nsu, &segundos), 1);
  EXPECT_EQ(nsu, perdida);
  EXPECT_GT(segundos, kTimeoutSegundos - 120);
  EXPECT_LE(segundos, kTimeoutSegundos);
  EXPECT_TRUE(AuditContem("Transacao em voo sem timeout (terminal TERM0001, NSU " + perdida +
                          "): timeout rearmado"));
  EXPECT_EQ(VerificaTimeoutsEmVoo().sem_timeout, 0);  // healed
}

// Two transactions in flight under one number (the hub took a repeat as new): the one whose
// entry the other took is undone as its time-out would have undone it.
TEST_F(InvarianteTeste, TransactionWhoseNumberAnotherHoldsIsUndone) {
  LigaRepeticao(false);
  const std::string primeira = Transacao(1, "1.00");
  GuardaData(1);
  const std::string segunda = Transacao(1, "1.00");
  ASSERT_NE(primeira, segunda);
  g_kov.clear();
  const ResultadoInvariante r = VerificaTimeoutsEmVoo();
  EXPECT_EQ(r.sem_timeout, 1);
  EXPECT_EQ(Estado(primeira), reg::kEstadoDesfeitaTimeout);
  EXPECT_EQ(Estado(segunda), reg::kEstadoEmVoo);
  EXPECT_EQ(g_kov.size(), 1u);  // CardQX's network undo: no network had answered
  std::string nsu;
  ASSERT_EQ(Armado(1, &nsu), 1);
  EXPECT_EQ(nsu, segunda);
}

// An entry whose transaction is no longer in flight, or was never logged, is removed.
TEST_F(InvarianteTeste, EntryWithoutTransactionInFlightIsRemoved) {
  Transacao(1, "1.00");
  GuardaData(1);
  auto falsa = std::make_unique<QX_REG_TIMEOUT>();
  falsa->empresa = {'E', 'M', 'P', 'R', 'E', 'S', 'A', '1', 0};
  falsa->terminal = {'T', 'E', 'R', 'M', '0', '0', '0', '1', 0};
  falsa->nsu = {'9', '9', '9', '9', '9', '9', 0};
  std::copy(data_.begin(), data_.end(), falsa->data.begin());
  falsa->numero = 7;
  falsa->timeout = kTimeoutSegundos;
  ASSERT_EQ(insere_timeout(falsa.get()), 1);
  const ResultadoInvariante r = VerificaTimeoutsEmVoo();
  EXPECT_EQ(r.sem_voo, 1);
  EXPECT_EQ(r.sem_timeout, 0);
  EXPECT_EQ(Armado(7), 0);
  EXPECT_EQ(Armado(1), 1);
  EXPECT_TRUE(AuditContem("Timeout sem transacao em voo (terminal TERM0001, NSU 999999): removido"));
}

}  // namespace
}  // namespace mirvak
