#include "mirvak/timeouts.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/timeout_scheduler.h"
#include "mirvak/compose_kov.h"
#include "mirvak/hub_counters.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/mutex.h"

namespace mirvak {
namespace {

using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;

using teste::kIdAdq;
using teste::kIdCardQX;

void Grava(RegistroExtensao& ext, std::size_t ofs, const std::string& s) {
  std::memcpy(ext.data() + ofs, s.data(), s.size());
}

// The undo messages the composers make for the record pair.
std::string Identidade(const RegistroPrincipal& reg, const RegistroExtensao& ext,
                       QX_IDENTIDADE qual) {
  std::array<std::uint8_t, 64> buf{};
  std::size_t total = 0;
  EXPECT_EQ(MontaMsgKovIdentidade(reg, ext, qual, buf, &total), QX_OK);
  return std::string(reinterpret_cast<const char*>(buf.data()), total);
}
std::string DesfazRede(const RegistroPrincipal& reg, long rede) {
  std::array<std::uint8_t, 64> buf{};
  std::size_t total = 0;
  EXPECT_EQ(MontaMsgKovDesfazRede(reg, rede, buf, &total), QX_OK);
  return std::string(reinterpret_cast<const char*>(buf.data()), total);
}

class TimeoutsTeste : public teste::HubTeste {
 protected:
  void SetUp() override {
    HubTeste::SetUp();
    // verifica_timeout takes the hub lock: make it the error-checking kind the hub creates, so
    // a lock the test thread still held would show as a failure rather than pass unnoticed.
    if (Gsemaforo.state.load() == qxpr::kMutexNotSetUp) {
      ASSERT_EQ(QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK), QX_OK);
    }
  }

  static std::unique_ptr<QX_REG_TIMEOUT> Registro(const char* terminal, std::uint8_t numero,
                                                  const char* valor) {
    auto to = std::make_unique<QX_REG_TIMEOUT>();
    std::strcpy(to->empresa.data(), "EMPRESA1");
    std::strcpy(to->terminal.data(), terminal);
    std::strcpy(to->valor.data(), valor);
    to->numero = numero;
    to->timeout = 3600;
    return to;
  }

  // A wallet transaction logged in state 1 with its time-out armed; `*to` gets a copy of the
  // armed record.
  void Transacao(QX_REG_TIMEOUT* to) {
    Envia(Pedido(1, 220, "EMPRESA1", Carteira("2", "10.00")));
    ASSERT_EQ(g_kov.size(), 1u);
    g_kov.clear();
    TimeoutAchado achado("EMPRESA1", "TERM0001", 9);
    ASSERT_TRUE(achado);
    std::memcpy(to, achado.get(), achado.get()->TamanhoUsado());  // all the entry holds
  }

  void Le(const QX_REG_TIMEOUT& to, RegistroPrincipal* reg, RegistroExtensao* ext) {
    ASSERT_EQ(QX_LogLeCache(log_, "EMPRESA1", "TERM0001", reg->data(), ext->data(),
                            to.nsu.data(), to.data.data()),
              QX_OK);
  }
  void Regrava(const QX_REG_TIMEOUT& to, RegistroPrincipal* reg, RegistroExtensao* ext) {
    ASSERT_EQ(QX_LogGravaCache(log_, "EMPRESA1", "TERM0001", reg->data(), ext->data(),
                               to.nsu.data(), to.data.data(), 0),
              QX_OK);
  }
};

TEST_F(TimeoutsTeste, InsertFindAndRemoveAddressOneTransaction) {
  auto a = Registro("TERM0001", 9, "1.00");
  auto b = Registro("TERM0002", 9, "7.00");
  a->desfazer = 1;
  ASSERT_EQ(insere_timeout(a.get()), 1);
  EXPECT_EQ(a->desfazer, 0);  // an armed record starts without an undo request
  ASSERT_EQ(insere_timeout(b.get()), 1);

  // The request number is the key's "%03u" field.
  void* dados = QX_SchedulerTimeoutFind("EMPRESA1", "TERM0001", "009", "", "");
  ASSERT_NE(dados, nullptr);
  QX_SchedulerTimeoutRelease(dados);
  EXPECT_FALSE(TimeoutAchado("EMPRESA1", "TERM0001", 10));
  EXPECT_FALSE(TimeoutAchado("EMPRESA2", "TERM0001", 9));

  {
    TimeoutAchado achado("EMPRESA1", "TERM0001", 9);
    ASSERT_TRUE(achado);
    EXPECT_EQ(CampoTexto(achado.get()->valor), "1.00");
    achado.get()->desfazer = 1;  // set in place, as a reversal in flight does
  }
  auto saida = std::make_unique<QX_REG_TIMEOUT>();
  ASSERT_EQ(remove_timeout(saida.get(), "EMPRESA1", "TERM0001", 9), 0);
  EXPECT_EQ(saida->desfazer, 1);
  EXPECT_EQ(CampoTexto(saida->terminal), "TERM0001");
  ASSERT_EQ(remove_timeout(saida.get(), "EMPRESA1", "TERM0001", 9), 2);
  EXPECT_EQ(CampoTexto(saida->terminal), "");  // zeroed when there is none

  // A second insert of the same key replaces the first.
  ASSERT_EQ(insere_timeout(a.get()), 1);
  auto a2 = Registro("TERM0001", 9, "2.00");
  ASSERT_EQ(insere_timeout(a2.get()), 1);
  ASSERT_EQ(remove_timeout(saida.get(), "EMPRESA1", "TERM0001", 9), 0);
  EXPECT_EQ(CampoTexto(saida->valor), "2.00");
  EXPECT_EQ(remove_timeout(saida.get(), "EMPRESA1", "TERM0001", 9), 2);

  // The other terminal's entry was never touched.
  TimeoutAchado outro("EMPRESA1", "TERM0002", 9);
  ASSERT_TRUE(outro);
  EXPECT_EQ(CampoTexto(outro.get()->valor), "7.00");
  EXPECT_EQ(outro.get()->desfazer, 0);
}

// Terminal codes of 1 to 8 characters, each the start of the next, in flight together with
// the same request number: arming one leaves the others armed, and each find and remove
// addresses its own terminal's record.
TEST_F(TimeoutsTeste, TerminalCodesThatStartAlikeStayApart) {
  const std::string longo = "PDV12345";
  std::vector<std::string> terminais;
  for (std::size_t n = longo.size(); n >= 1; --n) terminais.push_back(longo.substr(0, n));
  for (const std::string& t : terminais) {
    auto to = Registro(t.c_str(), 5, t.c_str());
    to->timeout = 3600 - static_cast<int>(t.size());  // longer codes due first
    ASSERT_EQ(insere_timeout(to.get()), 1) << t;
  }
  for (const std::string& t : terminais) {
    TimeoutAchado achado("EMPRESA1", t, 5);
    ASSERT_TRUE(achado) << t;
    EXPECT_EQ(CampoTexto(achado.get()->valor), t);
    achado.get()->desfazer = 1;
  }
  auto saida = std::make_unique<QX_REG_TIMEOUT>();
  for (auto t = terminais.rbegin(); t != terminais.rend(); ++t) {  // shortest first
    ASSERT_EQ(remove_timeout(saida.get(), "EMPRESA1", *t, 5), 0) << *t;
    EXPECT_EQ(CampoTexto(saida->terminal), *t);
    EXPECT_EQ(saida->desfazer, 1) << *t;
    EXPECT_EQ(remove_timeout(saida.get(), "EMPRESA1", *t, 5), 2) << *t;
  }
}

TEST_F(TimeoutsTeste, UndoSequenceChoosesIdentityOrNetworkUndo) {
  RegistroPrincipal reg{};
  std::memcpy(reg.data() + reg::kTerminal, "TERM0001", 8);
  std::memcpy(reg.data() + reg::kEmpresa, "EMPRESA1", 8);
  reg[reg::kSubtipo] = 220;
  reg[reg::kNumero] = 9;
  struct Caso {
    const char* nome;
    std::string id_cardqx, codrede, id_adq;
  };
  const std::vector<Caso> casos = {
      {"nothing known", "", "", ""},
      {"CardQX identity", kIdCardQX, "", ""},
      {"network only", "", "123", ""},
      {"both identities", kIdCardQX, "123", kIdAdq},
  };
  for (const Caso& c : casos) {
    RegistroExtensao ext{};
    Grava(ext, ext::kIdCardQX, c.id_cardqx);
    Grava(ext, ext::kCodRede, c.codrede);
    Grava(ext, ext::kIdAdquirente, c.id_adq);
    std::vector<std::string> esperado = {c.id_cardqx.empty()
                                             ? DesfazRede(reg, 271)
                                             : Identidade(reg, ext, QX_IDENTIDADE::CardQX)};
    if (!c.codrede.empty()) {
      esperado.push_back(c.id_adq.empty() ? DesfazRede(reg, 123)
                                          : Identidade(reg, ext, QX_IDENTIDADE::Adquirente));
    }
    g_kov.clear();
    DesfazTransacao(reg, ext);
    EXPECT_EQ(g_kov, esperado) << c.nome;
  }
  // The two kinds really differ on the wire: identity messages are kind 129, undos kind 2.
  ASSERT_EQ(g_kov.size(), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(g_kov[0][2]), 129);
  g_kov.clear();
  RegistroExtensao vazio{};
  DesfazTransacao(reg, vazio);
  ASSERT_EQ(g_kov.size(), 1u);
  EXPECT_EQ(g_kov[0][2], 2);
  EXPECT_EQ(g_kov[0].substr(30), "271");
}

TEST_F(TimeoutsTeste, ExpiryUndoesTheTransactionAndMarksItFive) {
  auto to = std::make_unique<QX_REG_TIMEOUT>();
  ASSERT_NO_FATAL_FAILURE(Transacao(to.get()));
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  // Waiting for the acquirer: CardQX's identity known, the acquirer's not yet.
  ASSERT_NO_FATAL_FAILURE(Le(*to, &reg, &ext));
  reg[reg::kSubEstado] = reg::kSubEstadoAdquirente;
  Grava(ext, ext::kIdCardQX, kIdCardQX);
  Grava(ext, ext::kCodRede, "123");
  ASSERT_NO_FATAL_FAILURE(Regrava(*to, &reg, &ext));

  verifica_timeout(to.get(), nullptr);
  EXPECT_EQ(g_kov, (std::vector<std::string>{Identidade(reg, ext, QX_IDENTIDADE::CardQX),
                                             DesfazRede(reg, 123)}));
  EXPECT_TRUE(g_pdv.empty());
  ASSERT_NO_FATAL_FAILURE(Le(*to, &reg, &ext));
  EXPECT_EQ(reg[reg::kEstado], reg::kEstadoDesfeitaTimeout);
  EXPECT_EQ(Area().reg, RegistroPrincipal{});  // the work area is left clean
  EXPECT_EQ(QX_MutexTryLock(&Gsemaforo), QX_OK);  // and the lock free
  QX_MutexUnlock(&Gsemaforo);
}

// A transaction is in flight in the live counters from its insert until its expiry ends it,
// which counts it as timed out.
TEST_F(TimeoutsTeste, ExpiryEndsTheInFlightCountAsTimedOut) {
  constexpr auto kExpirada = static_cast<int>(Desfecho::kExpirada);
  const RetratoContadores antes = Contadores().Retrato();
  auto to = std::make_unique<QX_REG_TIMEOUT>();
  ASSERT_NO_FATAL_FAILURE(Transacao(to.get()));
  EXPECT_EQ(Contadores().EmVoo(), antes.em_voo + 1);

  verifica_timeout(to.get(), nullptr);
  const RetratoContadores depois = Contadores().Retrato();
  EXPECT_EQ(depois.em_voo, antes.em_voo);
  EXPECT_EQ(depois.desfechos[kExpirada], antes.desfechos[kExpirada] + 1);
}

// An entry the monitor took just before a handler ended the transaction under the hub lock
// (a reversal, a confirmation) expires on a record no longer in flight: it is left as it is.
TEST_F(TimeoutsTeste, ExpiryLeavesATransactionNoLongerInFlight) {
  for (std::uint8_t estado : {reg::kEstadoAprovada, reg::kEstadoEncerrada,
                              reg::kEstadoDesfeitaTimeout, reg::kEstadoDesfeita}) {
    auto to = std::make_unique<QX_REG_TIMEOUT>();
    ASSERT_NO_FATAL_FAILURE(Transacao(to.get()));
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    ASSERT_NO_FATAL_FAILURE(Le(*to, &reg, &ext));
    reg[reg::kEstado] = estado;
    ASSERT_NO_FATAL_FAILURE(Regrava(*to, &reg, &ext));
    auto tomada = std::make_unique<QX_REG_TIMEOUT>();  // the monitor took the entry
    ASSERT_EQ(remove_timeout(tomada.get(), "EMPRESA1", "TERM0001", 9), 0);

    verifica_timeout(to.get(), nullptr);
    EXPECT_TRUE(g_kov.empty()) << int{estado};
    ASSERT_NO_FATAL_FAILURE(Le(*to, &reg, &ext));
    EXPECT_EQ(reg[reg::kEstado], estado);
    EXPECT_EQ(Area().reg, RegistroPrincipal{});
    EXPECT_EQ(QX_MutexTryLock(&Gsemaforo), QX_OK);
    QX_MutexUnlock(&Gsemaforo);
  }
}

TEST_F(TimeoutsTeste, ExpiryOfAnotherModulesOrMissingRecordSendsNothing) {
  auto to = std::make_unique<QX_REG_TIMEOUT>();
  ASSERT_NO_FATAL_FAILURE(Transacao(to.get()));
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  ASSERT_NO_FATAL_FAILURE(Le(*to, &reg, &ext));
  qxpr::StoreLE16(reg, reg::kModulo, 330);
  ASSERT_NO_FATAL_FAILURE(Regrava(*to, &reg, &ext));

  verifica_timeout(to.get(), nullptr);
  EXPECT_TRUE(AuditContem("verifica_timeout: Falha na leitura do log."));
  EXPECT_TRUE(g_kov.empty());

  std::strcpy(to->nsu.data(), "999999");
  verifica_timeout(to.get(), nullptr);
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(QX_MutexTryLock(&Gsemaforo), QX_OK);
  QX_MutexUnlock(&Gsemaforo);
}

}  // namespace
}  // namespace mirvak
