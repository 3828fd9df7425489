#include "mirvak/kov_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basico/pdv_channel.h"
#include "basico/queue_channel_fixture.h"

namespace {

using basico::testing::Bytes;
using basico::testing::CapacidadeFila;
using basico::testing::Mensagem;
using basico::testing::MensagemDeTamanho;
using basico::testing::Par;
using basico::testing::Processo;
using basico::testing::Quadro;
using basico::testing::Status;

constexpr char kRespostasKov[] = "Kovra/queues/kovwr.95";
constexpr char kPedidosKov[] = "Kovra/queues/kovrd.95";
constexpr char kPedidosPdv[] = "Kovra/queues/pdvwr.95";
constexpr char kRespostasPdv[] = "Kovra/queues/pdvrd.95";
constexpr char kSemTimeout[] =
    "Mensagem descartada. Falha na leitura na tabela de timeout. Verificar se transacao ja caiu "
    "por timeout.";

class KovChannelTest : public basico::testing::CanalTeste {
 protected:
  void TearDown() override {
    FinalizaComunicacaoKov(receptor_);
    FinalizaComunicacaoPdv(nullptr);
    CanalTeste::TearDown();
  }

  // With `proprio` the test's switch handler, else the default one.
  void Inicia(bool proprio = false) {
    const QX_BASICO_META md = Meta();
    IniciaComunicacaoKov(&md, sizeof md,
                         {&semaforo_, proprio ? &Trata : nullptr, &RespondeErro, &Reinicia, this});
  }
  void IniciaReceptor() {
    ASSERT_EQ(QX_ThreadInit(&receptor_, RecebeMsgKov, nullptr, 0, nullptr), QX_OK);
  }

  // The switch handler of the tests: asks for an error answer with the index in byte 15.
  static int Trata(std::span<const std::uint8_t> msg, int* indice, void* dados) {
    static_cast<KovChannelTest*>(dados)->eventos_.Mensagem(msg);
    *indice = msg[15];
    return msg[15] != 0 ? 1 : 0;
  }
  static void RespondeErro(std::span<const std::uint8_t> msg, int indice, void* dados) {
    auto* self = static_cast<KovChannelTest*>(dados);
    std::lock_guard lock(self->mutex_);
    self->erros_.emplace_back(Bytes(msg.begin(), msg.end()), indice);
  }
  static void Reinicia(void* dados) { static_cast<KovChannelTest*>(dados)->eventos_.Reinicia(); }

  std::vector<std::pair<Bytes, int>> Erros() {
    std::lock_guard lock(mutex_);
    return erros_;
  }

  QX_THREAD* receptor_ = nullptr;
  std::mutex mutex_;
  std::vector<std::pair<Bytes, int>> erros_;
};

TEST_F(KovChannelTest, RequestsReachTheSwitchAndItsAnswersFindNoTimeOutYet) {
  const Bytes pedido = Mensagem("095", {"271", "VALOR:1000"});
  const Bytes resposta = Mensagem("095", {"HDADOS"});
  const pid_t central = Processo([&] {
    Par par(dir_);
    Bytes m;
    if (par.CriaLeitor(kPedidosKov) != QX_OK || par.Le(&m) != QX_NEGREQUEST) return 1;
    if (par.LeDados(&m) != QX_OK || m != Quadro(pedido, 95)) return 2;
    if (par.AbreEscritor(kRespostasKov) != QX_OK || par.Envia(resposta) != QX_OK) return 3;
    return 0;
  });
  Inicia();
  IniciaReceptor();
  EnviaMensagemKov(pedido.data(), pedido.size());
  EXPECT_EQ(Status(central), 0);
  ASSERT_TRUE(eventos_.EsperaReinicios(1));
  EXPECT_FALSE(eventos_.SemLock());
  EXPECT_TRUE(Erros().empty());  // discarded without an answer to the terminal
  std::vector<std::string> erros;
  for (const auto& r : relatos_.Todos()) {
    if (r.via == 'A' && r.kind == QX_AUDIT_ERRO) erros.push_back(r.funcao + ": " + r.texto);
  }
  EXPECT_EQ(erros, std::vector<std::string>{std::string("TrataMsgKov: ") + kSemTimeout});
  EXPECT_EQ(relatos_.Textos('A', '5'), std::vector<std::string>{std::string(pedido.begin(), pedido.end())});
  EXPECT_EQ(relatos_.Textos('A', '6'),
            std::vector<std::string>{std::string(resposta.begin(), resposta.begin() + 30)});
}

TEST_F(KovChannelTest, TheHandlerDecidesWhetherTheTerminalGetsAnErrorAnswer) {
  Par par(dir_);
  ASSERT_EQ(par.CriaLeitor(kPedidosKov), QX_OK);
  Inicia(true);
  IniciaReceptor();
  ASSERT_EQ(par.AbreEscritor(kRespostasKov), QX_OK);
  const Bytes tratada = Mensagem("095", {"H"}, 0);
  const Bytes negada = Mensagem("095", {"H"}, 10);
  ASSERT_EQ(par.EnviaBruto({}), QX_OK);  // an empty message is dropped; the thread goes on
  ASSERT_EQ(par.Envia(tratada), QX_OK);
  ASSERT_EQ(par.Envia(negada), QX_OK);
  ASSERT_TRUE(eventos_.EsperaReinicios(2));
  EXPECT_EQ(eventos_.Mensagens(), (std::vector<Bytes>{tratada, negada}));
  EXPECT_EQ(Erros(), (std::vector<std::pair<Bytes, int>>{{negada, 10}}));
  EXPECT_FALSE(eventos_.SemLock());
  EXPECT_EQ(relatos_.Textos('S'), std::vector<std::string>{"Erro - QX_MsgQueueRead retornou 74"});
}

TEST_F(KovChannelTest, RequestsUpTo12286BytesAreSentWhileTheTerminalSideTakesMore) {
  Par central(dir_);
  Par terminal(dir_);
  ASSERT_EQ(central.CriaLeitor(kPedidosKov), QX_OK);
  ASSERT_EQ(terminal.CriaLeitor(kRespostasPdv), QX_OK);
  Inicia();
  const QX_BASICO_META md = Meta();
  IniciaComunicacaoPdv(&md, sizeof md, {&semaforo_, nullptr, nullptr, nullptr});
  const Bytes maior = MensagemDeTamanho(12286);
  const Bytes demais = MensagemDeTamanho(12287);
  const Bytes depois = Mensagem("002", {"M"});
  for (const Bytes* m : {&maior, &demais, &depois}) EnviaMensagemKov(m->data(), m->size());
  EnviaMensagemPdv(demais.data(), demais.size());
  Bytes m;
  ASSERT_EQ(central.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(maior, 95));
  ASSERT_EQ(central.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(depois, 2));
  ASSERT_EQ(terminal.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(demais, 95));
  EXPECT_EQ(relatos_.Textos('A', QX_AUDIT_ERRO),
            std::vector<std::string>{"Mensagem TX-KOV excedeu tamanho maximo permitido (12287)"});
}

TEST_F(KovChannelTest, ASwitchThatRestartsIsFoundAgain) {
  Par central(dir_);
  ASSERT_EQ(central.CriaLeitor(kPedidosKov), QX_OK);
  Inicia();
  central.FechaLeitor();
  std::thread volta([&] {
    ::usleep(300 * 1000);
    central.CriaLeitor(kPedidosKov);
  });
  const Bytes pedido = Mensagem("095", {"271"});
  EnviaMensagemKov(pedido.data(), pedido.size());  // retried until the switch is back
  volta.join();
  Bytes m;
  ASSERT_EQ(central.LeDados(&m), QX_OK);
  EXPECT_EQ(m, Quadro(pedido, 95));
  int falhas = 0;  // the failed write is shown once, under this side's function
  for (const auto& r : relatos_.Todos()) {
    if (r.via == 'S') {
      ++falhas;
      EXPECT_EQ(r.funcao, "EnviaKovQueue");
    }
  }
  EXPECT_EQ(falhas, 1);
}

TEST_F(KovChannelTest, AControlMessageFromTheSwitchIsAnswered) {
  const int pedidos = basico::testing::LeitorBruto(kPedidosKov);
  ASSERT_GE(pedidos, 0);
  Inicia();
  EXPECT_EQ(basico::testing::RecebeBruto(pedidos), basico::testing::kControle1);
  Par central(dir_);
  ASSERT_EQ(central.AbreEscritor(kRespostasKov), QX_OK);
  const Bytes resposta = Mensagem("095", {"H"});
  ASSERT_EQ(central.EnviaControle(QX_MSGQUEUE_CONTROL1), QX_OK);
  ASSERT_EQ(central.Envia(resposta), QX_OK);
  Bytes buf(basico::kBufferReceptor);
  buf.resize(recebe_kov(buf.data(), buf.size()));
  EXPECT_EQ(buf, resposta);
  EXPECT_EQ(basico::testing::RecebeBruto(pedidos), basico::testing::kControle2);
  ::close(pedidos);
}

// Writes `m` to the peer's writer, again while the hub's queue stays full (each try waits
// 5 s), until it goes or `parar` is set.
bool EnviaInsistindo(Par* par, const Bytes& m, const std::atomic<bool>& parar) {
  QX_RESULT rc = QX_ETIMEDOUT;
  while (rc == QX_ETIMEDOUT && !parar) rc = par->Envia(m);
  return rc == QX_OK;
}

// The hub's two channels as the hub uses them, under the hub lock: each terminal request is
// forwarded to the switch; the switch's answer to it is followed by the transaction's next leg
// to the switch (header byte 18 set), whose answer ends the transaction.
class KovChannelPeersTest : public KovChannelTest {
 protected:
  static constexpr std::size_t kPerna = 18;

  void TearDown() override {
    FinalizaComunicacaoPdv(receptor_pdv_);
    KovChannelTest::TearDown();
  }

  static void Encaminha(std::span<const std::uint8_t> msg, void*) {
    EnviaMensagemKov(msg.data(), msg.size());
  }
  static int Prossegue(std::span<const std::uint8_t> msg, int*, void* dados) {
    static_cast<KovChannelPeersTest*>(dados)->eventos_.Mensagem(msg);
    if (msg[kPerna] == 0) {
      Bytes seguinte(msg.begin(), msg.end());
      seguinte[kPerna] = 1;
      EnviaMensagemKov(seguinte.data(), seguinte.size());
    }
    return 0;
  }

  // `pedidos` requests of `corpo` body bytes from a terminal, all in flight at once, through
  // the hub to a switch that answers each from the thread that reads its queue. Both legs of
  // every request must be answered and reach the hub's switch handler, each leg in order, and
  // no send of the hub may time out. Should the hub and the switch wait on each other, the
  // deadline passes, the peers stop sending and only read, the hub finishes what it holds, and
  // the test fails instead of hanging.
  void Conversa(int qlen, int pedidos, std::size_t corpo) {
    if (const std::string motivo = RedeComFila(qlen); !motivo.empty()) GTEST_SKIP() << motivo;
    Par terminal(dir_);
    Par central(dir_);
    ASSERT_EQ(terminal.CriaLeitor(kRespostasPdv), QX_OK);
    ASSERT_EQ(central.CriaLeitor(kPedidosKov), QX_OK);
    const QX_BASICO_META md = Meta();
    IniciaComunicacaoPdv(&md, sizeof md, {&semaforo_, &Encaminha, nullptr, nullptr});
    IniciaComunicacaoKov(&md, sizeof md, {&semaforo_, &Prossegue, nullptr, &Reinicia, this});
    // The hub's queues really take the length the namespace gives (the kernel lets one
    // datagram more in), so the peers do meet full queues.
    for (const char* fila : {kPedidosPdv, kRespostasKov}) {
      EXPECT_EQ(CapacidadeFila(fila), qlen + 1) << fila;
    }
    IniciaReceptor();
    ASSERT_EQ(QX_ThreadInit(&receptor_pdv_, RecebeMsgPdv, nullptr, 0, nullptr), QX_OK);
    ASSERT_EQ(central.AbreEscritor(kRespostasKov), QX_OK);
    ASSERT_EQ(terminal.AbreEscritor(kPedidosPdv), QX_OK);

    std::vector<Bytes> enviados;
    for (int i = 0; i < pedidos; ++i) {
      Bytes m = MensagemDeTamanho(30 + corpo);
      m[16] = static_cast<std::uint8_t>(i);
      m[17] = static_cast<std::uint8_t>(i >> 8);
      enviados.push_back(std::move(m));
    }
    std::atomic<bool> parar{false};
    std::thread terminal_peer([&] {
      for (const Bytes& m : enviados) {
        if (!EnviaInsistindo(&terminal, m, parar)) return;
      }
    });
    std::thread switch_peer([&] {  // until an empty message; after the deadline it only reads
      Bytes quadro;
      while (central.LeDados(&quadro) == QX_OK && quadro.size() >= 2) {
        if (!parar) EnviaInsistindo(&central, Bytes(quadro.begin() + 2, quadro.end()), parar);
      }
    });
    const bool todas = eventos_.EsperaReinicios(2 * pedidos, 60);
    parar = true;
    terminal_peer.join();
    FinalizaComunicacaoPdv(receptor_pdv_);  // what the hub still holds goes to the switch
    receptor_pdv_ = nullptr;
    Par fim(dir_);
    EXPECT_EQ(fim.AbreEscritor(kPedidosKov), QX_OK);
    EXPECT_EQ(fim.EnviaBruto({}), QX_OK);
    switch_peer.join();
    FinalizaComunicacaoKov(receptor_);
    receptor_ = nullptr;

    EXPECT_TRUE(todas) << eventos_.Reinicios() << " of " << 2 * pedidos << " answers handled";
    if (todas) {
      std::vector<Bytes> pernas[2];
      for (const Bytes& m : eventos_.Mensagens()) pernas[m[kPerna] != 0].push_back(m);
      EXPECT_EQ(pernas[0], enviados);
      for (Bytes& m : enviados) m[kPerna] = 1;
      EXPECT_EQ(pernas[1], enviados);
    }
    EXPECT_FALSE(eventos_.SemLock());
    std::vector<std::string> falhas;  // failed sends of the hub (110: a queue full for 5 s)
    for (const std::string& s : relatos_.Textos('S')) {
      if (s.find("DosWriteQueue") != std::string::npos) falhas.push_back(s);
    }
    EXPECT_TRUE(falhas.empty()) << falhas.size() << " failed sends, the first: " << falhas[0];
  }

  QX_THREAD* receptor_pdv_ = nullptr;
};

TEST_F(KovChannelPeersTest, ASwitchAnsweringFromItsReadingThreadNeverWaitsForTheHubAt10) {
  Conversa(10, 200, 1000);
}

// Both legs of every request stay within the hub's in-process queue (3 000 answers of about
// 1 KiB against 4 MiB), so the hub never has to stop reading.
TEST_F(KovChannelPeersTest, ASwitchAnsweringFromItsReadingThreadNeverWaitsForTheHubAt512) {
  Conversa(512, 1500, 1000);
}

using KovChannelDeathTest = KovChannelTest;

TEST_F(KovChannelDeathTest, ASwitchAnswersQueueThatCannotBeCreatedAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        relatos_.Eco();
        Par outro(dir_);
        if (outro.CriaLeitor(kRespostasKov) != QX_OK) return;
        Inicia();
      },
      "IniciaComunicacaoKov_Forbidden\\] Falha na inicializacao da comunicacao kov interna "
      "\\(98\\)(.|\n)*Assertion failed: Rc == QX_OK");
}

}  // namespace
