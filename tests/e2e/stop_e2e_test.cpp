// The hub's orderly stop: on SIGTERM or SIGINT it gives the terminal queue up at once (a later
// request is refused at the terminal, never swallowed), lets the legs in flight finish for up
// to [Mirvak] TempoParadaSegundos, leaves what is still in flight in state 1 and ends with
// status 0; a second signal ends it at once with 128 + the signal.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "basico/queue_channel.h"
#include "e2e/hub_e2e.h"
#include "pdv/pdv_load.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;
using Relogio = std::chrono::steady_clock;

// CardQX's start answers transactions of 8.00 after 3 s; the acquirer never answers 11.00.
constexpr char kCenario[] = R"(
[271 inicio]
codrede = 229
[valor 8.00 271 inicio]
atraso_ms = 3000
[valor 11.00 229]
acao = ignora
)";

// The one reader of the terminals' answers queue: hands every answer to the router, so that
// answers arriving in any order all reach their waiters.
class Leitor {
 public:
  Leitor(pdv::FilaPdv& fila, pdv::RoteadorRespostas& roteador) : fila_(fila) {
    thread_ = std::thread([this, &roteador] {
      for (;;) {
        pdv::Recebida r;
        const QX_RESULT rc = fila_.Recebe(&r);
        if (parar_) return;
        if (rc == QX_OK) roteador.Entrega(std::move(r));
      }
    });
  }
  // A blocked read is woken through the queue itself.
  ~Leitor() {
    parar_ = true;
    const std::string nome = fila_.NomeRespostas();
    Aguarda(10000, [&] { return basico::AcordaLeitorFila(nome.c_str()) == QX_OK; });
    thread_.join();
  }
  Leitor(const Leitor&) = delete;
  Leitor& operator=(const Leitor&) = delete;

 private:
  pdv::FilaPdv& fila_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

class Parada : public HubE2E {
 protected:
  void TearDown() override {
    leitor_.reset();
    HubE2E::TearDown();
  }

  // The switch, the hub with a stop time of `segundos`, the terminals and their reader.
  void Inicia(int segundos) {
    Grava("config/kovracfg.ini", "[Config]\nTipoConfKovra=monoempresa\n[Mirvak]\n"
                                 "TempoParadaSegundos=" + std::to_string(segundos) + "\n");
    IniciaKovsim(kCenario);
    IniciaHub();
    AbreTerminais();
    leitor_.emplace(*fila_, roteador_);
  }

  // Sends `pedido`, its answer's wait registered first; the send's result.
  QX_RESULT Envia(const pdv::Bytes& pedido) {
    EXPECT_EQ(roteador_.Registra(pedido), QX_OK);
    const QX_RESULT rc = fila_->Envia(pedido);
    if (rc != QX_OK) roteador_.Cancela(pedido);
    return rc;
  }
  // Waits up to `ms` for the answer to `pedido`; the wait's result.
  QX_RESULT Resposta(const pdv::Bytes& pedido, pdv::Recebida* r, int ms = 20000) {
    return roteador_.Aguarda(pedido, ms, r);
  }

  pdv::Bytes Trn(const std::string& terminal, const std::string& valor) const {
    return TransacaoCarteira(Terminal("LOJA0001", terminal), 1, valor);
  }

  // Sends `sinal` to the hub.
  void Sinal(int sinal) { ASSERT_EQ(::kill(hub_.Pid(), sinal), 0); }

  // Waits up to `ms` for the hub to end; its exit status, or -1 when it did not end or was
  // ended by a signal.
  int Fim(int ms) {
    int status = 0;
    if (!hub_.Espera(ms, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::uint8_t Estado(const std::string& terminal) {
    const auto rs = Registros("LOJA0001", terminal);
    return rs.empty() ? 0 : rs.front().reg[reg::kEstado];
  }

  pdv::RoteadorRespostas roteador_;
  std::optional<Leitor> leitor_;
};

// Three transactions wait for CardQX's late answer when SIGTERM comes. The terminal queue is
// given up at once: the terminal's opens are answered until the queue refuses one, and none it
// took is lost. The three legs go on to the end, the terminals get their approvals, the
// records end approved, and the hub ends with status 0 as soon as nothing is in flight.
TEST_F(Parada, LegsInFlightFinishAndALaterRequestIsRefused) {
  Inicia(60);
  const std::vector<std::string> terminais{"PDV00001", "PDV00002", "PDV00003"};
  std::vector<pdv::Bytes> trns;
  for (const std::string& t : terminais) {
    trns.push_back(Trn(t, "8.00"));
    ASSERT_EQ(Envia(trns.back()), QX_OK);
  }
  for (const std::string& t : terminais) AguardaEstado("LOJA0001", t, reg::kEstadoEmVoo);
  ASSERT_EQ(Gravadas(3).size(), 3u);  // the three starts reached CardQX
  Sinal(SIGTERM);
  const auto sinal = Relogio::now();

  QX_RESULT recusa = QX_OK;
  int aceitas = 0;
  for (std::uint8_t n = 1; n < 250; ++n) {
    pdv::Bytes abre;
    ASSERT_EQ(pdv::MontaTerminal(Terminal("LOJA0001", "PDV00009"), 1, n, {}, &abre), QX_OK);
    recusa = Envia(abre);
    if (recusa != QX_OK) break;
    ++aceitas;
    pdv::Recebida r;
    ASSERT_EQ(Resposta(abre, &r), QX_OK) << "an open the queue took after the signal was lost";
  }
  EXPECT_TRUE(recusa == QX_EPIPE || recusa == QX_ENOENT) << recusa << " after " << aceitas;

  for (const pdv::Bytes& t : trns) {
    pdv::Recebida r;
    ASSERT_EQ(Resposta(t, &r), QX_OK);
    EXPECT_EQ(r.resposta.status, 0);
    EXPECT_EQ(r.resposta.CodigoResposta(), "00");
  }
  EXPECT_EQ(Fim(40000), 0);
  EXPECT_LT(Relogio::now() - sinal, std::chrono::seconds(40));  // not the whole stop time
  for (const std::string& t : terminais) EXPECT_EQ(Estado(t), reg::kEstadoAprovada) << t;
  const std::string audit = Audit();
  EXPECT_NE(audit.find("Parada solicitada (sinal 15)"), std::string::npos);
  EXPECT_NE(audit.find("Parada concluida: 0 transacoes em voo deixadas para recuperacao"),
            std::string::npos);
  EXPECT_NE(MensagensStatus().find("Parada concluida: 0 transacoes"), std::string::npos);
}

// The acquirer never answers: after the stop time the hub ends with status 0 anyway, and the
// transaction stays in flight (state 1) for the recovery at the next start.
TEST_F(Parada, ALegThatDoesNotFinishIsLeftInFlight) {
  Inicia(2);
  const pdv::Bytes trn = Trn("PDV00001", "11.00");
  ASSERT_EQ(Envia(trn), QX_OK);
  ASSERT_EQ(Gravadas(2).size(), 2u);  // CardQX's start and the acquirer's leg
  AguardaEstado("LOJA0001", "PDV00001", reg::kEstadoEmVoo);
  const auto sinal = Relogio::now();
  Sinal(SIGINT);
  EXPECT_EQ(Fim(30000), 0);
  EXPECT_GE(Relogio::now() - sinal, std::chrono::milliseconds(1900));  // it waited its time
  EXPECT_EQ(Estado("PDV00001"), reg::kEstadoEmVoo);
  const std::string audit = Audit();
  EXPECT_NE(audit.find("Parada solicitada (sinal 2)"), std::string::npos);
  EXPECT_NE(audit.find("Parada concluida: 1 transacao em voo deixada para recuperacao"),
            std::string::npos)
      << audit;
  pdv::Recebida r;
  EXPECT_EQ(Resposta(trn, &r, 0), QX_ETIMEDOUT);  // the hub is gone: nothing can come
}

// A second signal while the stop waits ends the hub at once, with 128 + its number.
TEST_F(Parada, ASecondSignalEndsAtOnce) {
  Inicia(60);
  ASSERT_EQ(Envia(Trn("PDV00001", "11.00")), QX_OK);
  ASSERT_EQ(Gravadas(2).size(), 2u);
  Sinal(SIGTERM);
  ASSERT_TRUE(AguardaAudit("Parada solicitada (sinal 15)"));
  Sinal(SIGINT);
  EXPECT_EQ(Fim(20000), 128 + SIGINT);
  const std::string audit = Audit();
  EXPECT_NE(audit.find("Parada imediata (sinal 2)"), std::string::npos);
  EXPECT_EQ(audit.find("Parada concluida"), std::string::npos);
  EXPECT_EQ(Estado("PDV00001"), reg::kEstadoEmVoo);
}

// A hub still starting (it waits for the terminal side's queue) stops at once with status 0.
TEST_F(Parada, AStopWhileStartingEndsAtOnce) {
  IniciaHub();
  ASSERT_TRUE(AguardaAudit("Kovra"));  // the bootstrap has run: the signals are the watcher's
  Sinal(SIGTERM);
  EXPECT_EQ(Fim(20000), 0);
  EXPECT_NE(Audit().find("Parada concluida durante a inicializacao"), std::string::npos);
}

}  // namespace
}  // namespace e2e
