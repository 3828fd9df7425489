// A terminal that sends a request again, or a confirmation, non-confirmation or reversal twice:
// the hub acts once, the terminal gets one answer per request number, and the networks are told
// to undo exactly what the hub undid. kovsim holds each leg's answer until the test has seen the
// repeat handled (the scenario's `retem`), so no ordering is left to luck.
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/fluxo_e2e.h"
#include "mirvak/answer_table.h"
#include "nbibllog/log_search.h"
#include "pdv/pdv_load.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;

// Amount 1.00: CardQX's start waits for "libera"; 2.00: the acquirer's answer; 3.00: CardQX's
// finish. Everything else is answered at once.
constexpr char kCenario[] = R"(
[valor 1.00 271 inicio]
retem = libera
[valor 2.00 229]
retem = libera
[valor 3.00 271 final]
retem = libera
)";

class Repeticao : public FluxoE2E {
 protected:
  void SetUp() override {
    FluxoE2E::SetUp();
    Inicia(kCenario);
  }

  // Lets kovsim send the answers it holds.
  void Libera() const { Grava("kovsim/libera", ""); }

  // Every answer the terminal gets until the answer to an open of request number 200, which
  // is sent now: what came before it for the transactions of the test.
  std::vector<pdv::Recebida> RespostasAteAgora() {
    pdv::Bytes abre;
    EXPECT_EQ(pdv::MontaTerminal(Terminal(), 1, 200, {}, &abre), QX_OK);
    Envia(abre);
    std::vector<pdv::Recebida> antes;
    for (;;) {
      pdv::Recebida r;
      if (fila_->Recebe(&r) != QX_OK) continue;
      if (r.resposta.numero == 200) return antes;
      antes.push_back(r);
    }
  }

  // Sends the transaction `trn` (request number 7) twice, the second once kovsim holds `legs`
  // messages, and waits until the hub says it took the second as a repeat of the first.
  void EnviaDuasVezes(const pdv::Bytes& trn, std::size_t legs) {
    Envia(trn);
    Gravadas(legs);
    const std::string nsu = Ultimo(reg::kEstadoEmVoo).Texto(reg::kNsu, reg::kTamNsu);
    Envia(trn);
    ASSERT_TRUE(AguardaAudit("Pedido repetido do terminal PDV00001 (pedido 007, NSU " + nsu +
                             "): transacao em voo, aguardando a resposta"));
  }
};

// A repeat while each leg runs: one record, one message per leg, one answer.
TEST_F(Repeticao, RepeatWhileALegRunsIsOneTransaction) {
  struct Caso {
    const char* valor;
    std::size_t legs;  // recorded at kovsim when the repeat comes
  };
  for (const Caso& c : {Caso{"1.00", 1}, Caso{"2.00", 2}, Caso{"3.00", 3}}) {
    SCOPED_TRACE(c.valor);
    const std::size_t antes = Gravadas(0).size();
    EnviaDuasVezes(Trn(7, c.valor), antes + c.legs);
    Libera();
    const RegistroLog t = Ultimo(reg::kEstadoAprovada);
    const std::vector<pdv::Recebida> respostas = RespostasAteAgora();
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(respostas[0].resposta.numero, 7);
    EXPECT_EQ(respostas[0].resposta.CodigoResposta(), "00");
    EXPECT_EQ(respostas[0].resposta.Z(), ZDoHub(t));
    Envia(Confirmacao(7, ZDoHub(t), true));
    Ultimo(reg::kEstadoEncerrada);
    const Lista r = Rotulos(antes + 5);
    EXPECT_EQ(Lista(r.begin() + static_cast<long>(antes), r.end()),
              (Lista{"inicio-271", "adquirente-229", "final-271", "confirmacao", "confirmacao"}));
    ::unlink(At("kovsim/libera").c_str());
  }
  EXPECT_EQ(Registros("LOJA0001", "PDV00001").size(), 3u);
}

// The number in flight reused with other contents: refused at once, the first goes on.
TEST_F(Repeticao, ReusedNumberIsRefusedAndTheFirstGoesOn) {
  Envia(Trn(7, "1.00"));
  Gravadas(1);
  const pdv::Recebida recusa = Pergunta(Trn(7, "5.50"));
  EXPECT_EQ(recusa.resposta.status, 131);
  EXPECT_EQ(recusa.resposta.Texto(), QX_TextoResposta(QX_RESP_SERVICO_INDISP)->texto);
  Libera();
  const RegistroLog t = Ultimo(reg::kEstadoAprovada);
  EXPECT_EQ(t.Texto(reg::kValor, reg::kTamValor), "1.00");
  Envia(Confirmacao(7, ZDoHub(t), true));
  Ultimo(reg::kEstadoEncerrada);
  EXPECT_EQ(RespostasAteAgora().size(), 1u);  // the approval; the refusal was read above
  EXPECT_EQ(Registros("LOJA0001", "PDV00001").size(), 1u);
}

// After its answer the transaction is no longer in flight: the same request is a new
// transaction, as numbers wrap. Each gets its answer, and each ends.
TEST_F(Repeticao, RequestAfterTheAnswerIsANewTransaction) {
  Libera();
  const pdv::Recebida primeira = Pergunta(Trn(7, "1.00"));
  const pdv::Recebida segunda = Pergunta(Trn(7, "1.00"));
  ASSERT_EQ(primeira.resposta.CodigoResposta(), "00");
  ASSERT_EQ(segunda.resposta.CodigoResposta(), "00");
  EXPECT_NE(primeira.resposta.Z(), segunda.resposta.Z());
  Envia(Confirmacao(7, primeira.resposta.Z(), true));
  Envia(Confirmacao(7, segunda.resposta.Z(), false));
  Ultimo(reg::kEstadoDesfeita);
  const std::vector<RegistroLog> regs = Registros("LOJA0001", "PDV00001");
  ASSERT_EQ(regs.size(), 2u);
  ASSERT_TRUE(Aguarda(10000, [&] {
    return Registros("LOJA0001", "PDV00001")[1].reg[reg::kEstado] == reg::kEstadoEncerrada;
  }));
  EXPECT_EQ(Rotulos(10), (Lista{"inicio-271", "adquirente-229", "final-271", "inicio-271",
                                "adquirente-229", "final-271", "confirmacao", "confirmacao",
                                "identidade", "identidade"}));
}

// Confirmations, non-confirmations and reversals sent twice act once.
TEST_F(Repeticao, SecondConfirmationOrUndoActsNoMore) {
  Libera();
  // Confirmed twice: one pair of confirmations.
  const pdv::Recebida a = Pergunta(Trn(1, "5.00"));
  Envia(Confirmacao(1, a.resposta.Z(), true));
  Envia(Confirmacao(1, a.resposta.Z(), true));
  // Not confirmed twice: one pair of undo messages.
  const pdv::Recebida b = Pergunta(Trn(3, "5.00"));
  Envia(Confirmacao(3, b.resposta.Z(), false));
  Envia(Confirmacao(3, b.resposta.Z(), false));
  // Reversed twice: undone once, the second answered "Desfaz ja efet.".
  ASSERT_EQ(Pergunta(Trn(5, "5.00")).resposta.CodigoResposta(), "00");
  EXPECT_EQ(Pergunta(Estorno(5)).resposta.status, 0);
  const pdv::Recebida segunda = Pergunta(Estorno(5));
  EXPECT_EQ(segunda.resposta.Texto(),
            QX_TextoResposta(QX_RESP_DESFAZ_JA_EFET)->texto);
  EXPECT_TRUE(RespostasAteAgora().empty());
  const Lista trn = {"inicio-271", "adquirente-229", "final-271"};
  Lista esperado = trn;
  for (const auto* fim : {"confirmacao", "confirmacao"}) esperado.push_back(fim);
  esperado.insert(esperado.end(), trn.begin(), trn.end());
  for (const auto* fim : {"identidade", "identidade"}) esperado.push_back(fim);
  esperado.insert(esperado.end(), trn.begin(), trn.end());
  for (const auto* fim : {"identidade", "identidade"}) esperado.push_back(fim);
  EXPECT_EQ(Rotulos(esperado.size()), esperado);
  const std::vector<RegistroLog> regs = Registros("LOJA0001", "PDV00001");
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[2].reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_EQ(regs[1].reg[reg::kEstado], reg::kEstadoDesfeita);
  EXPECT_EQ(regs[0].reg[reg::kEstado], reg::kEstadoDesfeita);
}

// The demo's load with a switch and terminals that repeat one message in five at random:
// every transaction ends as intended, and none is left in flight or waiting.
using CargaRepetida = HubE2E;

TEST_F(CargaRepetida, EveryTransactionEndsAsIntended) {
  IniciaKovsim("[padrao]\nrepete = 20\n[valor 2.00 229]\nacao = nega\ncodigo = 05\n");
  IniciaHub();
  pdv::ResultadoCarga r;
  ASSERT_NO_FATAL_FAILURE(Carga(4, 200, 20, &r));
  // Confirmations and non-confirmations have no answer: wait until none is pending.
  const auto pendentes = [&] {
    int n = 0;
    for (const RegistroLog& t : RegistrosDoDia("LOJA0001", nullptr, QX_LOG_BUSCA_FRENTE)) {
      const std::uint8_t e = t.reg[reg::kEstado];
      n += e == reg::kEstadoEmVoo || e == reg::kEstadoAprovada ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(Aguarda(30000, [&] { return pendentes() == 0; })) << pendentes() << " pending";
  // The stats file is written once a second: wait for a snapshot taken after the end.
  EXPECT_TRUE(Aguarda(30000, [&] {
    return Figura("requests_repeated") > 0 && Figura("in_flight") == 0 &&
           Figura("timeouts_armed") == 0;
  })) << Le("tmp/kovmirvak.stats");
  EXPECT_EQ(Figura("orphaned"), 0);
}

// A transaction left in flight without its time-out (the insert made to fail) is found by the
// hub's own check, armed again and, with the clock a thousand times faster, timed out.
class Orfa : public FluxoE2E {};

TEST_F(Orfa, TransactionWithoutTimeOutIsHealed) {
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (const std::string sem = SemFaketime(faketime); !sem.empty()) GTEST_SKIP() << sem;
  Grava("config/kovracfg.ini", Le("config/kovracfg.ini") + "\n[Mirvak]\nVerificaTimeouts=1\n");
  Inicia("", {std::string("LD_PRELOAD=") + faketime, "FAKETIME=+0 x1000",
              "ASAN_OPTIONS=verify_asan_link_order=0", "KOVRA_OMITE=timeout_nao_armado"});
  Envia(Trn(7, "1.00"));
  ASSERT_TRUE(AguardaAudit("Erro ao inserir na tabela de timeout [2]"));
  const std::string nsu = Ultimo(reg::kEstadoEmVoo).Texto(reg::kNsu, reg::kTamNsu);
  ASSERT_TRUE(AguardaAudit("Transacao em voo sem timeout (terminal PDV00001, NSU " + nsu +
                           "): timeout rearmado", 30000));
  const RegistroLog t =
      AguardaEstado("LOJA0001", "PDV00001", reg::kEstadoDesfeitaTimeout, 30000);
  EXPECT_EQ(t.reg[reg::kSubEstado], reg::kSubEstadoInicio);
  EXPECT_EQ(Rotulos(1), (Lista{"desfaz-271"}));  // the request never left; its undo did
}

}  // namespace
}  // namespace e2e
