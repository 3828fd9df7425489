// Wallet transactions end to end: terminal → hub → CardQX → acquirer → CardQX → terminal,
// with confirmations, non-confirmations, reversals, refusals, discarded answers and time-outs.
// kovsim answers by the scenario below, chosen per transaction by its amount.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/fluxo_e2e.h"
#include "mirvak/answer_table.h"
#include "qxpr/byte_order.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

constexpr char kCenario[] = R"(
[271 inicio]
codrede = 229
[valor 2.00 229]
acao = nega
status = 255
omite = H
[valor 3.00 271 inicio]
acao = nega
codigo = 05
[valor 4.00 271 inicio]
origem = 329
[valor 5.00 271 inicio]
omite = 5.CODREDE
[valor 6.00 271 inicio]
origem = G!
[valor 7.00 271 final]
acao = nega
codigo = 51
[valor 8.00 271 inicio]
atraso_ms = 1500
[valor 9.00 271 final]
copias = 2
[valor 11.00 229]
acao = ignora
[valor 12.00 271 inicio]
omite = Q129
)";

class Fluxo : public FluxoE2E {
 protected:
  void Inicia(const std::vector<std::string>& ambiente_hub = {}) {
    FluxoE2E::Inicia(kCenario, ambiente_hub);
  }
};

TEST_F(Fluxo, ApprovedType2IsConfirmed) {
  Inicia();
  const pdv::Recebida r = Pergunta(Trn(7, "1.00"));
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_EQ(r.resposta.CodigoResposta(), "00");
  EXPECT_EQ(r.resposta.Texto(), "TRANSACAO APROVADA");
  ASSERT_FALSE(r.resposta.servicos.empty());
  EXPECT_EQ(r.resposta.servicos.back().codigo, "Z");  // the hub's own, last

  const RegistroLog t = Ultimo(reg::kEstadoAprovada);
  EXPECT_EQ(r.resposta.Z(), ZDoHub(t));
  EXPECT_EQ(t.reg[reg::kSubEstado], reg::kSubEstadoFinalizaAprovada);
  EXPECT_EQ(t.Texto(reg::kCodResposta, reg::kTamCodResposta), "00");
  EXPECT_EQ(t.TextoExt(ext::kIdCardQX, ext::kTamId).size(), 12u);
  EXPECT_EQ(t.TextoExt(ext::kIdCardQX, ext::kTamId).substr(10), "ER");
  EXPECT_EQ(t.TextoExt(ext::kIdAdquirente, ext::kTamId).substr(10), "DL");
  EXPECT_EQ(t.TextoExt(ext::kCodRede, ext::kTamCodRede), "229");
  EXPECT_EQ(t.TextoExt(ext::kAtualizaTrn, ext::kTamAtualizaTrn).size(), 10u);
  EXPECT_EQ(t.TextoExt(ext::kQ130, ext::kTamQ130).substr(0, 2), "AC");
  EXPECT_FALSE(t.TextoExt(ext::kNsuHost, ext::kTamNsuHost).empty());
  EXPECT_FALSE(t.TextoExt(ext::kQ043, ext::kTamQ043).empty());
  EXPECT_EQ(t.TextoExt(ext::kCodRespAdq, ext::kTamCodRespAdq), "00");
  EXPECT_EQ(t.TextoExt(ext::kTextoAdq, ext::kTamTextoAdq), "TRANSACAO APROVADA");
  EXPECT_EQ(qxpr::LoadLE16(t.ext, ext::kRedeEsperada), 271);
  EXPECT_EQ(Rotulos(3), (Lista{"inicio-271", "adquirente-229", "final-271"}));

  Envia(Confirmacao(8, r.resposta.Z(), true));
  EXPECT_EQ(Rotulos(5), (Lista{"inicio-271", "adquirente-229", "final-271", "confirmacao",
                                 "confirmacao"}));
  for (const std::string& nome : Gravadas(5)) {
    if (nome.find("confirmacao") != std::string::npos) {
      EXPECT_EQ(Gravada(nome).size(), 42u);
    }
  }
  Ultimo(reg::kEstadoEncerrada);
}

TEST_F(Fluxo, ApprovedType3IsConfirmed) {
  Inicia();
  const pdv::Recebida r = Pergunta(Trn(7, "1.00", 3));
  ASSERT_EQ(r.resposta.status, 0);
  const RegistroLog aprovada = Ultimo(reg::kEstadoAprovada);
  EXPECT_EQ(r.resposta.Z(), ZDoHub(aprovada));
  EXPECT_EQ(aprovada.reg[reg::kTipoTrn], 3);
  Envia(Confirmacao(8, r.resposta.Z(), true));
  EXPECT_EQ(Rotulos(5), (Lista{"inicio-271", "adquirente-229", "final-271", "confirmacao",
                               "confirmacao"}));
  Ultimo(reg::kEstadoEncerrada);
}

TEST_F(Fluxo, ApprovedType3IsNotConfirmed) {
  Inicia();
  const pdv::Recebida r = Pergunta(Trn(7, "1.00", 3));
  ASSERT_EQ(r.resposta.status, 0);
  EXPECT_EQ(Ultimo(reg::kEstadoAprovada).TextoExt(ext::kDocumento, ext::kTamDocumento), "778899");
  Envia(Confirmacao(8, r.resposta.Z(), false));
  const RegistroLog t = Ultimo(reg::kEstadoDesfeita);
  EXPECT_EQ(t.ext[ext::kMotivoDesfaz], '2');
  EXPECT_EQ(Rotulos(5), (Lista{"inicio-271", "adquirente-229", "final-271", "identidade",
                                 "identidade"}));
}

TEST_F(Fluxo, Type4EndsAtCardQX) {
  Inicia();
  const pdv::Recebida r = Pergunta(Trn(7, "", 4));
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_EQ(r.resposta.Z().substr(10), "ER");  // CardQX's message, forwarded
  EXPECT_EQ(Ultimo(reg::kEstadoEncerrada).reg[reg::kTipoTrn], 4);
  EXPECT_EQ(Rotulos(1), (Lista{"inicio-271"}));
}

TEST_F(Fluxo, RefusalsOnEachLeg) {
  Inicia();
  struct Caso {
    const char* nome;
    const char* valor;
    int status;          // of the terminal's answer
    const char* codigo;  // response codes in the log: the transaction's, the acquirer's
    const char* codigo_adq;
    std::uint8_t estado;
    std::uint8_t sub_estado;
    Lista rotulos;       // what the switch received for it
  };
  const Caso casos[] = {
      {"CardQX refuses the start", "3.00", 131, "05", "", reg::kEstadoEncerrada,
       reg::kSubEstadoInicio, {"inicio-271"}},
      // CardQX approves the finish of a refused transaction: it is told to undo its part.
      {"acquirer refuses without H", "2.00", 255, "00", "FF", reg::kEstadoEncerrada,
       reg::kSubEstadoFinalizaNegada, {"inicio-271", "adquirente-229", "final-271", "desfaz-271"}},
      {"CardQX refuses the finish", "7.00", 131, "51", "00", reg::kEstadoEncerrada,
       reg::kSubEstadoFinalizaAprovada,
       {"inicio-271", "adquirente-229", "final-271", "desfaz-229"}},
  };
  std::size_t vistos = 0;
  std::uint8_t numero = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const pdv::Recebida r = Pergunta(Trn(numero++, c.valor));
    EXPECT_EQ(r.resposta.status, c.status);
    Lista todos = Rotulos(vistos + c.rotulos.size());
    ASSERT_GE(todos.size(), vistos);
    EXPECT_EQ(Lista(todos.begin() + vistos, todos.end()), c.rotulos);
    vistos = todos.size();
    // The record is rewritten once the answer is out.
    const RegistroLog t = Ultimo(c.estado);
    EXPECT_EQ(t.Texto(reg::kCodResposta, reg::kTamCodResposta), c.codigo);
    EXPECT_EQ(t.TextoExt(ext::kCodRespAdq, ext::kTamCodRespAdq), c.codigo_adq);
    EXPECT_EQ(t.reg[reg::kSubEstado], c.sub_estado);
  }
}

// Answers the hub cannot use: the terminal gets "Servico indisp." and CardQX legs are undone.
TEST_F(Fluxo, UnusableAnswersAreDiscarded) {
  Inicia();
  struct Caso {
    const char* valor;
    const char* texto;  // in the hub's audit
  };
  const Caso casos[] = {
      {"4.00", "Mensagem descartada. Rede origem diferente da esperada (329/271)."},
      {"6.00", "Mensagem descartada. Rede origem invalida."},
      {"5.00", "Mensagem kov CardQX descartada. Falta servico 5 (CODREDE)."},
      {"12.00", "Mensagem kov CardQX descartada. Falta servico Q129."},
  };
  std::uint8_t numero = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor);
    const pdv::Recebida r = Pergunta(Trn(numero++, c.valor));
    EXPECT_EQ(r.resposta.status, 255);
    EXPECT_EQ(r.resposta.Texto(), QX_TextoResposta(QX_RESP_SERVICO_INDISP)->texto);
    EXPECT_TRUE(AguardaAudit(c.texto));
  }
  // Undone where the hub knew the legs: a network undo while CardQX had not named itself,
  // its identity and the acquirer's network once it had (Q129 missing).
  EXPECT_EQ(Rotulos(9), (Lista{"inicio-271", "desfaz-271", "inicio-271", "desfaz-271",
                               "inicio-271", "desfaz-271", "inicio-271", "identidade",
                               "desfaz-229"}));
  Ultimo(reg::kEstadoDesfeita);
  for (const RegistroLog& t : Registros("LOJA0001", "PDV00001")) {
    EXPECT_EQ(t.reg[reg::kEstado], reg::kEstadoDesfeita);
  }
}

// CardQX's finish answered twice: the copy finds no transaction waiting for it.
TEST_F(Fluxo, DuplicateAnswerIsDiscarded) {
  Inicia();
  EXPECT_EQ(Pergunta(Trn(7, "9.00")).resposta.status, 0);
  EXPECT_TRUE(AguardaAudit("Mensagem descartada. Falha na leitura na tabela de timeout."));
  Ultimo(reg::kEstadoAprovada);
}

TEST_F(Fluxo, ReversalAfterTheAnswerUndoesOnce) {
  Inicia();
  ASSERT_EQ(Pergunta(Trn(7, "1.00")).resposta.status, 0);
  const pdv::Recebida primeira = Pergunta(Estorno(7));
  EXPECT_EQ(primeira.resposta.status, 0);
  EXPECT_EQ(primeira.resposta.Texto(), QX_TextoResposta(QX_RESP_DESFAZ_EFETUADO)->texto);
  Ultimo(reg::kEstadoDesfeita);
  EXPECT_EQ(Rotulos(5), (Lista{"inicio-271", "adquirente-229", "final-271", "identidade",
                                 "identidade"}));
  const pdv::Recebida segunda = Pergunta(Estorno(7));
  EXPECT_EQ(segunda.resposta.status, 255);
  EXPECT_EQ(segunda.resposta.Texto(), QX_TextoResposta(QX_RESP_DESFAZ_JA_EFET)->texto);
}

// A reversal or a non-confirmation while CardQX has not answered: the approval that follows
// undoes the transaction instead of going on to the acquirer.
TEST_F(Fluxo, UndoWhileTheLegRuns) {
  Inicia();
  Envia(Trn(7, "8.00"));
  Ultimo(reg::kEstadoEmVoo);
  const pdv::Recebida r = Pergunta(Estorno(7));
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_EQ(r.resposta.Texto(), QX_TextoResposta(QX_RESP_DESFAZ_AGENDADO)->texto);
  Ultimo(reg::kEstadoDesfeita);
  EXPECT_EQ(Rotulos(2), (Lista{"inicio-271", "desfaz-271"}));

  Envia(Trn(9, "8.00"));
  const RegistroLog voo = Ultimo(reg::kEstadoEmVoo);
  Envia(Confirmacao(10, ZDoHub(voo), false));
  Ultimo(reg::kEstadoDesfeita);
  EXPECT_EQ(Rotulos(4), (Lista{"inicio-271", "desfaz-271", "inicio-271", "desfaz-271"}));
}

// After a restart the hub no longer knows the terminal's last transaction: it finds it in the
// log on a thread of its own.
TEST_F(Fluxo, ReversalFoundInTheLogAfterARestart) {
  Inicia();
  ASSERT_EQ(Pergunta(Trn(7, "1.00")).resposta.status, 0);
  Ultimo(reg::kEstadoAprovada);  // rewritten after the answer went out
  fila_.reset();
  hub_.Termina();
  IniciaHub();
  AbreTerminais();
  const pdv::Recebida r = Pergunta(Estorno(7));
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_TRUE(r.resposta.servicos.empty());
  Ultimo(reg::kEstadoDesfeita);
  EXPECT_EQ(Rotulos(5), (Lista{"inicio-271", "adquirente-229", "final-271", "identidade",
                                 "identidade"}));
}

// The hour's time-out, with the hub's clock running a thousand times faster: the transaction
// waiting for the acquirer is undone at both networks and ends in state 5.
TEST_F(Fluxo, TimeOutUndoesAtBothNetworks) {
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (const std::string sem = SemFaketime(faketime); !sem.empty()) GTEST_SKIP() << sem;
  Inicia({std::string("LD_PRELOAD=") + faketime, "FAKETIME=+0 x1000",
          "ASAN_OPTIONS=verify_asan_link_order=0"});
  Envia(Trn(7, "11.00"));
  const RegistroLog t = AguardaEstado("LOJA0001", "PDV00001", reg::kEstadoDesfeitaTimeout, 20000);
  EXPECT_EQ(t.reg[reg::kSubEstado], reg::kSubEstadoAdquirente);
  EXPECT_EQ(Rotulos(4), (Lista{"inicio-271", "adquirente-229", "identidade", "desfaz-229"}));
}

}  // namespace
}  // namespace e2e
