#include "mirvak/pdv_reversals.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/answer_table.h"
#include "mirvak/compose_kov.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/mutex.h"
#include "qxpr/thread.h"
#include "siteconf/hub_tables.h"

namespace mirvak {
namespace {

using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;
using teste::Resposta;

using teste::kIdAdq;
using teste::kIdCardQX;

// A transaction as the terminal and the log know it.
struct Trn {
  std::string nsu;
  std::string mmdd;
  std::string identidade() const { return mmdd + nsu + "GD"; }  // the hub's Z service
};

std::string ComNumero(std::string m, std::uint8_t numero) {
  m[15] = static_cast<char>(numero);
  return m;
}

class ReversalTeste : public teste::HubTeste {
 protected:
  void SetUp() override {
    HubTeste::SetUp();
    // The search thread takes the hub lock: make it the error-checking kind the hub creates.
    if (Gsemaforo.state.load() == qxpr::kMutexNotSetUp) {
      ASSERT_EQ(QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK), QX_OK);
    }
    Empresas("monoempresa");
  }
  void TearDown() override {
    AguardaBuscasDesfazimento();
    HubTeste::TearDown();
  }

  // A wallet transaction of TERM0001 with request number `numero`, sent through the hub (state
  // 1, time-out armed, terminal entry updated) and then moved to `estado` with the fields a
  // completed switch flow sets: both identities, CODREDE 123 and the response code.
  Trn Transacao(std::uint8_t estado, const char* codresp = "00", std::uint8_t numero = 9) {
    g_kov.clear();
    Envia(ComNumero(Pedido(1, 220, "EMPRESA1", Carteira("2", "10.00")), numero));
    EXPECT_EQ(g_kov.size(), 1u);
    g_kov.clear();
    auto* e = static_cast<std::uint8_t*>(BK_TerminalTabBusca("EMPRESA1", "TERM0001"));
    Trn t{std::string(reinterpret_cast<const char*>(e + terminal::kNsu), 6),
          std::string(reinterpret_cast<const char*>(e + terminal::kData) + 4, 4)};
    BK_TerminalTabLibera(e);
    if (estado != reg::kEstadoEmVoo) {
      // Its legs are over: the time-out entry went with the last answer.
      auto to = std::make_unique<QX_REG_TIMEOUT>();
      EXPECT_EQ(remove_timeout(to.get(), "EMPRESA1", "TERM0001", numero), 0);
    }
    Altera(t, [&](RegistroPrincipal& reg, RegistroExtensao& ext) {
      reg[reg::kEstado] = estado;
      std::memcpy(reg.data() + reg::kCodResposta, codresp, 2);
      std::memcpy(ext.data() + ext::kIdCardQX, kIdCardQX, 12);
      std::memcpy(ext.data() + ext::kIdAdquirente, kIdAdq, 12);
      std::memcpy(ext.data() + ext::kCodRede, "123", 3);
    });
    return t;
  }

  void Le(const Trn& t, RegistroPrincipal* reg, RegistroExtensao* ext,
          const char* terminal = "TERM0001") {
    ASSERT_EQ(QX_LogLeCache(log_, "EMPRESA1", terminal, reg->data(), ext->data(), t.nsu.c_str(),
                            t.mmdd.c_str()),
              QX_OK);
  }
  // The transaction is still in flight with the undo flag set in its live time-out entry and
  // the reason `motivo` in its record.
  void MarcadaEmVoo(const Trn& t, char motivo) {
    {
      TimeoutAchado to("EMPRESA1", "TERM0001", 9);
      ASSERT_TRUE(to);
      EXPECT_EQ(to.get()->desfazer, 1);
    }
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    Le(t, &reg, &ext);
    EXPECT_EQ(reg[reg::kEstado], reg::kEstadoEmVoo);
    EXPECT_EQ(ext[ext::kMotivoDesfaz], motivo);
  }
  std::uint8_t Estado(const Trn& t, const char* terminal = "TERM0001") {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    Le(t, &reg, &ext, terminal);
    return reg[reg::kEstado];
  }
  void Altera(const Trn& t, const std::function<void(RegistroPrincipal&, RegistroExtensao&)>& f) {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    Le(t, &reg, &ext);
    f(reg, ext);
    ASSERT_EQ(QX_LogGravaCache(log_, "EMPRESA1", "TERM0001", reg.data(), ext.data(),
                               t.nsu.c_str(), t.mmdd.c_str(), 0),
              QX_OK);
  }
  void AlteraEntrada(const std::function<void(std::uint8_t*)>& f) {
    auto* e = static_cast<std::uint8_t*>(BK_TerminalTabBusca("EMPRESA1", "TERM0001"));
    f(e);
    BK_TerminalTabLibera(e);
  }

  // A record logged directly (the hub's tables never see it): state `estado`, response "00",
  // both identities, CODREDE 123, on day `mmdd`.
  Trn Insere(const char* terminal, std::uint8_t estado, std::uint8_t numero,
             const std::string& mmdd) {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    std::memcpy(reg.data() + reg::kTerminal, terminal, 8);
    std::memcpy(reg.data() + reg::kEmpresa, "EMPRESA1", 8);
    std::memcpy(reg.data() + reg::kData, mmdd.data(), 4);
    std::memcpy(reg.data() + reg::kCodResposta, "00", 2);
    reg[reg::kEstado] = estado;
    reg[reg::kSubtipo] = 220;
    reg[reg::kNumero] = numero;
    qxpr::StoreLE16(reg, reg::kModulo, 329);
    std::memcpy(ext.data() + ext::kIdCardQX, kIdCardQX, 12);
    std::memcpy(ext.data() + ext::kIdAdquirente, kIdAdq, 12);
    std::memcpy(ext.data() + ext::kCodRede, "123", 3);
    const std::array<QX_LogPreenche, 1> preenche = {{{2, reg.data() + reg::kNsu}}};
    EXPECT_EQ(QX_LogInsereCacheV(log_, "EMPRESA1", terminal, reg.data(), ext.data(),
                                 mmdd.c_str(), 0, preenche),
              QX_OK);
    return {std::string(reinterpret_cast<const char*>(reg.data() + reg::kNsu), 6), mmdd};
  }

  // The undo sequence the hub sends for a transaction with both identities.
  std::vector<std::string> Desfazimentos(const Trn& t, const char* terminal = "TERM0001") {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    Le(t, &reg, &ext, terminal);
    std::vector<std::string> out;
    for (QX_IDENTIDADE q : {QX_IDENTIDADE::CardQX, QX_IDENTIDADE::Adquirente}) {
      std::array<std::uint8_t, 64> buf{};
      std::size_t total = 0;
      EXPECT_EQ(MontaMsgKovIdentidade(reg, ext, q, buf, &total), QX_OK);
      out.emplace_back(reinterpret_cast<const char*>(buf.data()), total);
    }
    return out;
  }

  std::string Hoje() const {
    const char* dc = DataCorrente();
    return {dc[0], dc[1], dc[3], dc[4]};
  }
};

// ---------------------------------------------------------------------------------------------
// Confirmations and non-confirmations.

TEST_F(ReversalTeste, ConfirmationSendsBothIdentitiesAndCloses) {
  const Trn t = Transacao(reg::kEstadoAprovada);
  // Whatever follows the identity stays behind: each confirmation is 42 bytes, body length 12.
  const std::string m =
      Pedido(128, 220, "EMPRESA1", {}, t.identidade() + std::string("\0MD:1\0", 6));
  Envia(m);
  std::string cab = m.substr(0, 30);
  cab[28] = 12;
  cab[29] = 0;
  EXPECT_EQ(g_kov, (std::vector<std::string>{cab + kIdAdq, cab + kIdCardQX}));
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(Estado(t), reg::kEstadoEncerrada);

  // Now closed: a second confirmation matches nothing.
  Envia(m);
  EXPECT_EQ(g_kov.size(), 2u);
}

TEST_F(ReversalTeste, ConfirmationsThatMatchNothingAreIgnored) {
  const Trn t = Transacao(reg::kEstadoEmVoo);
  const std::vector<std::string> corpos = {
      t.identidade(),                      // state 1: not waiting for a confirmation
      t.identidade().substr(0, 11),        // shorter than the identity
      t.mmdd + "999999GD",                 // no such NSU
  };
  for (const std::string& c : corpos) {
    Envia(Pedido(128, 220, "EMPRESA1", {}, c));
    Envia(Pedido(129, 220, "SEMARQV1", {}, c));  // no company file
  }
  // A body length that claims the identity while fewer bytes arrived is not read past.
  std::string curto = Pedido(129, 220, "EMPRESA1", {}, t.identidade()).substr(0, 40);
  Envia(curto);
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(Estado(t), reg::kEstadoEmVoo);
  EXPECT_EQ(TimeoutAchado("EMPRESA1", "TERM0001", 9).get()->desfazer, 0);
}

TEST_F(ReversalTeste, NonConfirmationInFlightMarksTheLiveEntry) {
  const Trn t = Transacao(reg::kEstadoEmVoo);
  Envia(Pedido(129, 220, "EMPRESA1", {}, t.identidade()));
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(g_pdv.empty());
  MarcadaEmVoo(t, '2');  // no MD: prefix
  EXPECT_TRUE(AuditContem("Recebeu nao confirmacao de Carteira Digital Web com a transacao em "
                          "voo: marcando como desfeita"));
}

TEST_F(ReversalTeste, NonConfirmationOfApprovedUndoesWithBothIdentities) {
  const Trn t = Transacao(reg::kEstadoAprovada);
  const std::string m =
      Pedido(129, 220, "EMPRESA1", {}, t.identidade() + std::string("\0MD:5\0", 6));
  Envia(m);
  std::string adq = m;
  adq.replace(30, 12, kIdAdq);
  std::string cardqx = m;
  cardqx.replace(30, 12, kIdCardQX);
  EXPECT_EQ(g_kov, (std::vector<std::string>{adq, cardqx}));
  EXPECT_TRUE(g_pdv.empty());
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  Le(t, &reg, &ext);
  EXPECT_EQ(reg[reg::kEstado], reg::kEstadoDesfeita);
  EXPECT_EQ(ext[ext::kMotivoDesfaz], '5');
}

TEST_F(ReversalTeste, NonConfirmationOfDeniedOnlyCloses) {
  const Trn t = Transacao(reg::kEstadoAprovada, "05");
  Envia(Pedido(129, 220, "EMPRESA1", {}, t.identidade()));
  EXPECT_TRUE(g_kov.empty());
  EXPECT_EQ(Estado(t), reg::kEstadoEncerrada);
}

// ---------------------------------------------------------------------------------------------
// Reversals of a transaction the terminal entry knows.

TEST_F(ReversalTeste, ReversalOfApprovedUndoesOnceThenAnswers76) {
  const Trn t = Transacao(reg::kEstadoAprovada);
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_EFETUADO));
  EXPECT_EQ(g_kov, Desfazimentos(t));
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  Le(t, &reg, &ext);
  EXPECT_EQ(reg[reg::kEstado], reg::kEstadoDesfeita);
  EXPECT_EQ(ext[ext::kMotivoDesfaz], '0');

  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 2u);
  EXPECT_EQ(g_pdv[1], Resposta(rev, 255, QX_RESP_DESFAZ_JA_EFET));
  EXPECT_EQ(g_kov.size(), 2u);

  // The terminal's next transaction clears the reversed flag.
  Transacao(reg::kEstadoAprovada, "05");
  g_pdv.clear();
  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_EFETUADO));
  EXPECT_TRUE(g_kov.empty());  // denied: closed without undo messages
}

TEST_F(ReversalTeste, ReversalInFlightIsScheduled) {
  const Trn t = Transacao(reg::kEstadoEmVoo);
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1", {"MD:7"}), 10);
  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_AGENDADO));
  EXPECT_TRUE(g_kov.empty());
  MarcadaEmVoo(t, '7');
  EXPECT_TRUE(
      AuditContem("Recebeu desfazimento com a transacao em voo: marcando como desfeita"));
}

// The monitor took the entry (it expired) just before the reversal got the hub lock, so the
// reversal finds the transaction in flight with no entry: the leg's answer can no longer be
// taken, and the reversal undoes the transaction itself. Undone once: the expiry that then
// gets the lock leaves the transaction as the reversal ended it.
TEST_F(ReversalTeste, ReversalJustBeforeTheExpiryUndoesOnce) {
  struct Caso {
    const char* codresp;
    std::uint8_t estado;
  };
  const std::vector<Caso> casos = {
      {"00", reg::kEstadoDesfeita},     // CardQX approved, the acquirer's leg running
      {"\0", reg::kEstadoEncerrada},    // CardQX's leg running
  };
  for (const Caso& c : casos) {
    const Trn t = Transacao(reg::kEstadoEmVoo, c.codresp);
    auto expirado = std::make_unique<QX_REG_TIMEOUT>();
    ASSERT_EQ(remove_timeout(expirado.get(), "EMPRESA1", "TERM0001", 9), 0);  // the take
    g_pdv.clear();
    const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
    Envia(rev);
    ASSERT_EQ(g_pdv.size(), 1u) << int{c.estado};
    EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_EFETUADO)) << int{c.estado};
    EXPECT_EQ(g_kov, Desfazimentos(t)) << int{c.estado};
    EXPECT_EQ(Estado(t), c.estado) << int{c.estado};

    g_kov.clear();
    verifica_timeout(expirado.get(), nullptr);
    EXPECT_TRUE(g_kov.empty()) << int{c.estado};
    EXPECT_EQ(Estado(t), c.estado) << int{c.estado};
  }
}

TEST_F(ReversalTeste, ReversalAfterRequestNumber255Wraps) {
  Transacao(reg::kEstadoEmVoo, "00", 255);
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 0);
  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_AGENDADO));
}

TEST_F(ReversalTeste, ReversalRefusals) {
  const auto data = [](const char* aaaammdd) {
    return [=](std::uint8_t* e) { std::memcpy(e + terminal::kData, aaaammdd, 9); };
  };
  struct Caso {
    const char* nome;
    std::function<void(std::uint8_t*)> entrada;
    std::uint8_t estado;
    std::uint8_t numero;
    int indice;
  };
  const std::vector<Caso> casos = {
      {"too old", data("20200101"), reg::kEstadoAprovada, 10, QX_RESP_FORA_DO_PRAZO},
      {"wrong request number", {}, reg::kEstadoAprovada, 12, QX_RESP_ERRO_DESFAZIMENTO},
      {"NSU not logged", [](std::uint8_t* e) { std::memcpy(e + terminal::kNsu, "999999", 6); },
       reg::kEstadoAprovada, 10, QX_RESP_DOC_NAO_EXISTE},
      {"already closed", {}, reg::kEstadoEncerrada, 10, QX_RESP_DOC_NAO_EXISTE},
      {"undone by time-out", {}, reg::kEstadoDesfeitaTimeout, 10, QX_RESP_DOC_NAO_EXISTE},
  };
  for (const Caso& c : casos) {
    const Trn t = Transacao(c.estado);
    if (c.entrada) AlteraEntrada(c.entrada);
    g_pdv.clear();
    const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), c.numero);
    Envia(rev);
    ASSERT_EQ(g_pdv.size(), 1u) << c.nome;
    EXPECT_EQ(g_pdv[0], Resposta(rev, 255, c.indice)) << c.nome;
    EXPECT_TRUE(g_kov.empty()) << c.nome;
    EXPECT_EQ(Estado(t), c.estado) << c.nome;
  }
  EXPECT_TRUE(AuditContem("Trn Nid Inv.: 0C/09, "));
}

TEST_F(ReversalTeste, ReversalWithoutEntryDateReadsToday) {
  const Trn t = Transacao(reg::kEstadoAprovada);
  AlteraEntrada([](std::uint8_t* e) { std::memset(e + terminal::kData, 0, 9); });
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  Envia(rev);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 0, QX_RESP_DESFAZ_EFETUADO));
  EXPECT_EQ(Estado(t), reg::kEstadoDesfeita);
}

// ---------------------------------------------------------------------------------------------
// Reversals of a terminal the hub has not seen: the log search thread.

TEST_F(ReversalTeste, SearchThreadAnswersFromTheLog) {
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  const auto envia = [&] {
    g_pdv.clear();
    g_kov.clear();
    Envia(rev);
    AguardaBuscasDesfazimento();
  };

  envia();  // nothing logged for the terminal
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 255, QX_RESP_DOC_NAO_EXISTE));

  Insere("TERM0001", reg::kEstadoEmVoo, 9, Hoje());
  envia();  // in flight: the leg's end answers
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_TRUE(g_kov.empty());

  const Trn t = Insere("TERM0001", reg::kEstadoAprovada, 9, Hoje());
  Insere("TERM0002", reg::kEstadoEmVoo, 9, Hoje());  // another terminal's, newer
  envia();
  EXPECT_EQ(g_kov, Desfazimentos(t));
  std::string ok = rev.substr(0, 30);
  ok[2] = 0;
  ok[28] = ok[29] = 0;
  EXPECT_EQ(g_pdv, std::vector<std::string>{ok});
  EXPECT_EQ(Estado(t), reg::kEstadoDesfeita);

  envia();  // now undone: nothing left to reverse
  EXPECT_EQ(g_pdv, std::vector<std::string>{Resposta(rev, 255, QX_RESP_DOC_NAO_EXISTE)});
  EXPECT_TRUE(g_kov.empty());

  Insere("TERM0001", reg::kEstadoAprovada, 20, Hoje());
  envia();  // not the request number the reversal undoes
  EXPECT_EQ(g_pdv, std::vector<std::string>{Resposta(rev, 255, QX_RESP_DOC_NAO_EXISTE)});
  EXPECT_TRUE(g_kov.empty());
}

TEST_F(ReversalTeste, SearchThreadLooksAtThePreviousDay) {
  const std::string ontem(DiaAnteriorMMDD(DataCorrente()).data());
  ASSERT_EQ(ontem.size(), 4u);
  const Trn t = Insere("TERM0003", reg::kEstadoAprovada, 9, ontem);
  std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  rev.replace(4, 8, "TERM0003");
  Envia(rev);
  AguardaBuscasDesfazimento();
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0][2], 0);
  EXPECT_EQ(g_kov, Desfazimentos(t, "TERM0003"));
  EXPECT_EQ(Estado(t, "TERM0003"), reg::kEstadoDesfeita);
}

// The search runs without the hub lock: a confirmation handled meanwhile closes the
// transaction it found. The undo reads the record again under the lock and leaves it closed.
TEST_F(ReversalTeste, SearchUndoReadsTheRecordAgainUnderTheLock) {
  const Trn t = Insere("TERM0003", reg::kEstadoAprovada, 9, Hoje());
  std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  rev.replace(4, 8, "TERM0003");
  std::array<std::uint8_t, msg::kCorpo> pedido{};
  std::memcpy(pedido.data(), rev.data(), pedido.size());
  auto reg = std::make_unique<RegistroPrincipal>();
  auto ext = std::make_unique<RegistroExtensao>();
  QX_LogBusca* busca = nullptr;
  ASSERT_EQ(LeUltRegPdv("TERM0003", "EMPRESA1", reg.get(), ext.get(), &busca), 1);
  EXPECT_EQ((*reg)[reg::kEstado], reg::kEstadoAprovada);

  std::string confirmacao = Pedido(128, 220, "EMPRESA1", {}, t.identidade());
  confirmacao.replace(4, 8, "TERM0003");
  Envia(confirmacao);
  ASSERT_EQ(Estado(t, "TERM0003"), reg::kEstadoEncerrada);
  g_kov.clear();

  EXPECT_EQ(DesfazUltRegPdv(pedido, reg.get(), ext.get(), busca), 0);
  EXPECT_EQ(QX_LogFinalizaBusca(&busca), QX_OK);
  EXPECT_TRUE(g_kov.empty());
  EXPECT_EQ(Estado(t, "TERM0003"), reg::kEstadoEncerrada);
}

TEST_F(ReversalTeste, SearchThreadThatCannotStartAnswers86) {
  QX_THREAD_ATTR antes{};
  ASSERT_EQ(QX_ThreadGetDefaultAttr(&antes), QX_OK);
  QX_THREAD_ATTR solto = antes;
  solto.detach = QX_THREAD_DETACHED;  // a detached start refuses a handle
  QX_ThreadSetDefaultAttr(&solto);
  const std::string rev = ComNumero(Pedido(2, 220, "EMPRESA1"), 10);
  Envia(rev);
  QX_ThreadSetDefaultAttr(&antes);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], Resposta(rev, 255, QX_RESP_ERRO));
  EXPECT_TRUE(AuditContem("trata_trn_desfazimento: erro QX_ThreadInit"));
}

TEST(ReversalDates, CountsMonthsAndLeapYears) {
  const std::vector<std::pair<const char*, const char*>> casos = {
      {"03/15/25", "0314"}, {"03/01/24", "0229"}, {"03/01/25", "0228"}, {"03/01/00", "0229"},
      {"01/01/25", "1231"}, {"05/01/25", "0430"}, {"08/01/25", "0731"}, {"12/01/25", "1130"},
      {"10/01/25", "0930"}, {"02/29/24", "0228"},
      // Not a date: no previous day.
      {"13/01/25", ""}, {"02/29/25", ""}, {"00/10/25", ""}, {"0301/25", ""}, {"", ""},
  };
  for (const auto& [hoje, ontem] : casos) {
    EXPECT_STREQ(DiaAnteriorMMDD(hoje).data(), ontem) << hoje;
  }
}

}  // namespace
}  // namespace mirvak
