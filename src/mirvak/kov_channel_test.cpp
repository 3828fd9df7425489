#include "mirvak/kov_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
