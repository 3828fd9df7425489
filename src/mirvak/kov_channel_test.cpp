#include "mirvak/kov_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basico/pdv_channel.h"
#include "basico/queue_channel_fixture.h"

namespace {

using basico::testing::Bytes;
using basico::testing::Mensagem;
using basico::testing::MensagemDeTamanho;
using basico::testing::Par;
using basico::testing::Processo;
using basico::testing::Quadro;
using basico::testing::Status;

constexpr char kRespostasKov[] = "Kovra/queues/kovwr.95";
constexpr char kPedidosKov[] = "Kovra/queues/kovrd.95";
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
  ASSERT_EQ(terminal.CriaLeitor("Kovra/queues/pdvrd.95"), QX_OK);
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
  EXPECT_EQ(basico::testing::RecebeBruto(pedidos), (Bytes{0xFE, 0xFF, 0xFD, 0xFC}));
  Par central(dir_);
  ASSERT_EQ(central.AbreEscritor(kRespostasKov), QX_OK);
  const Bytes resposta = Mensagem("095", {"H"});
  ASSERT_EQ(central.EnviaControle(QX_MSGQUEUE_CONTROL1), QX_OK);
  ASSERT_EQ(central.Envia(resposta), QX_OK);
  Bytes buf(basico::kBufferReceptor);
  buf.resize(recebe_kov(buf.data(), buf.size()));
  EXPECT_EQ(buf, resposta);
  EXPECT_EQ(basico::testing::RecebeBruto(pedidos), (Bytes{0xFE, 0xFF, 0xFD, 0xFD}));
  ::close(pedidos);
}

// A network namespace of the calling thread's own, with the kernel's datagram queue length set
// to `qlen` (queue sockets are per namespace, so everything the test makes after this meets
// there); the thread goes back to its namespace at the end. Needs root.
class RedePropria {
 public:
  explicit RedePropria(int qlen) {
    if (::geteuid() != 0) {
      motivo_ = "a network namespace of its own needs root";
      return;
    }
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      motivo_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << qlen;
    int lido = 0;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> lido;
    if (lido != qlen) motivo_ = "max_dgram_qlen not set";
  }
  ~RedePropria() {
    if (original_ < 0) return;
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
  }
  RedePropria(const RedePropria&) = delete;
  RedePropria& operator=(const RedePropria&) = delete;

  // Empty when the namespace is in place, else why not.
  const std::string& Motivo() const { return motivo_; }

 private:
  int original_ = -1;
  std::string motivo_;
};

// Writes `m` to the peer's writer, again while the hub's queue stays full (each try waits
// 5 s), until it goes or `parar` is set.
bool EnviaInsistindo(Par* par, const Bytes& m, const std::atomic<bool>& parar) {
  QX_RESULT rc = QX_ETIMEDOUT;
  while (rc == QX_ETIMEDOUT && !parar) rc = par->Envia(m);
  return rc == QX_OK;
}

// The hub's two channels as the hub uses them: each terminal request is forwarded to the switch
// under the hub lock; each switch answer is taken under the same lock.
class KovChannelPeersTest : public KovChannelTest {
 protected:
  void TearDown() override {
    FinalizaComunicacaoPdv(receptor_pdv_);
    KovChannelTest::TearDown();
  }

  static void Encaminha(std::span<const std::uint8_t> msg, void*) {
    EnviaMensagemKov(msg.data(), msg.size());
  }

  // `pedidos` requests of `corpo` body bytes from a terminal, through the hub, to a switch that
  // answers each from the thread that reads its queue; every answer must reach the hub's switch
  // handler, in order.
  void Conversa(int qlen, int pedidos, std::size_t corpo) {
    SCOPED_TRACE("max_dgram_qlen " + std::to_string(qlen));
    RedePropria rede(qlen);
    if (!rede.Motivo().empty()) GTEST_SKIP() << rede.Motivo();
    Par terminal(dir_);
    Par central(dir_);
    ASSERT_EQ(terminal.CriaLeitor("Kovra/queues/pdvrd.95"), QX_OK);
    ASSERT_EQ(central.CriaLeitor(kPedidosKov), QX_OK);
    const QX_BASICO_META md = Meta();
    IniciaComunicacaoPdv(&md, sizeof md, {&semaforo_, &Encaminha, nullptr, nullptr});
    Inicia(true);
    IniciaReceptor();
    ASSERT_EQ(QX_ThreadInit(&receptor_pdv_, RecebeMsgPdv, nullptr, 0, nullptr), QX_OK);
    ASSERT_EQ(central.AbreEscritor(kRespostasKov), QX_OK);
    ASSERT_EQ(terminal.AbreEscritor("Kovra/queues/pdvwr.95"), QX_OK);

    std::vector<Bytes> enviados;
    for (int i = 0; i < pedidos; ++i) {
      Bytes m = MensagemDeTamanho(30 + corpo);
      m[15] = 0;  // no error answer asked of the handler
      m[16] = static_cast<std::uint8_t>(i);
      m[17] = static_cast<std::uint8_t>(i >> 8);
      enviados.push_back(std::move(m));
    }
    std::atomic<bool> parar{false};
    std::thread switch_peer([&] {
      for (int i = 0; i < pedidos && !parar; ++i) {
        Bytes quadro;
        if (central.LeDados(&quadro) != QX_OK || quadro.size() < 2) return;
        if (!EnviaInsistindo(&central, Bytes(quadro.begin() + 2, quadro.end()), parar)) return;
      }
    });
    for (const Bytes& m : enviados) {
      if (!EnviaInsistindo(&terminal, m, parar)) break;
    }
    const bool todas = eventos_.EsperaReinicios(pedidos, 60);
    parar = true;
    if (!todas) {  // free the peer if it waits for a request that never comes
      const Bytes vazio;
      Par acorda(dir_);
      if (acorda.AbreEscritor(kPedidosKov) == QX_OK) acorda.EnviaBruto(vazio);
    }
    switch_peer.join();
    EXPECT_TRUE(todas) << eventos_.Reinicios() << " of " << pedidos << " answers handled";
    EXPECT_EQ(eventos_.Mensagens(), enviados);
    EXPECT_FALSE(eventos_.SemLock());
    FinalizaComunicacaoPdv(receptor_pdv_);
    receptor_pdv_ = nullptr;
    FinalizaComunicacaoKov(receptor_);
    receptor_ = nullptr;
  }

  QX_THREAD* receptor_pdv_ = nullptr;
};

TEST_F(KovChannelPeersTest, ASwitchAnsweringFromItsReadingThreadNeverWaitsForTheHubAt10) {
  Conversa(10, 200, 1000);
}

TEST_F(KovChannelPeersTest, ASwitchAnsweringFromItsReadingThreadNeverWaitsForTheHubAt512) {
  Conversa(512, 1500, 3000);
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
