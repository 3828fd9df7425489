#include "kovsim/central.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kovsim/test_messages.h"

#include "biblkovra/msg_queue_address.h"
#include "pdv/pdv_message.h"
#include "qxpr/byte_order.h"
#include "qxpr/environment.h"
#include "qxpr/temp_dir_fixture.h"

namespace kovsim {
namespace {

using kovsim::testing::Corpo;
using kovsim::testing::Mensagem;

// A stand-in hub on the real queues: it creates the switch-answers queue, writes requests into
// the simulator's queue as the hub does (route number in front, enciphered as a whole) and
// reads the answers back.
class HubFalso {
 public:
  explicit HubFalso(const std::string& raiz) {
    EXPECT_EQ(BK_QueueCipherOpen(&cifra_, raiz.c_str()), QX_OK);
    EXPECT_EQ(QX_MsgQueueCreate(&leitura_, "Kovra/queues/kovwr.95", 0x41), QX_OK);
  }
  ~HubFalso() {
    if (escrita_ != nullptr) QX_MsgQueueClose(escrita_);
    if (leitura_ != nullptr) QX_MsgQueueClose(leitura_);
    BK_QueueCipherFree(cifra_);
  }

  void Envia(const Bytes& msg) {
    if (escrita_ == nullptr) {
      ASSERT_EQ(QX_MsgQueueOpen(&escrita_, "Kovra/queues/kovrd.95", 0x41), QX_OK);
      QX_MsgQueueWriteControl(escrita_, QX_MSGQUEUE_CONTROL1);  // the hub's announcement
    }
    Bytes quadro(2);
    qxpr::StoreLE16(quadro, 0, 95);
    quadro.insert(quadro.end(), msg.begin(), msg.end());
    BK_QueueCipherEncipher(cifra_, quadro.data(), quadro.size());
    ASSERT_EQ(QX_MsgQueueWrite(escrita_, quadro.data(), quadro.size()), QX_OK);
  }

  // The next answer, read as the hub's RecebeMsgKov reads it (the simulator's kind-2 answer
  // to the announcement is consumed by the queue).
  pdv::Resposta Recebe() {
    Bytes m(1 << 16);
    std::size_t n = 0;
    QX_RESULT rc;
    while ((rc = QX_MsgQueueRead(leitura_, m.data(), m.size(), &n)) == QX_NEGREQUEST) {
    }
    pdv::Resposta r;
    EXPECT_EQ(rc, QX_OK);
    if (rc != QX_OK) return r;
    BK_QueueCipherDecipher(cifra_, m.data(), n);
    EXPECT_EQ(pdv::LeResposta(std::span(m.data(), n), &r), QX_OK);
    return r;
  }

 private:
  BK_QUEUECIPHER* cifra_ = nullptr;
  QX_MSGQUEUE* leitura_ = nullptr;
  QX_MSGQUEUE* escrita_ = nullptr;
};

// Every test: its own installation root, queue namespace and record folder; the simulator
// serves on a thread of its own until the test ends.
class CentralFila : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
    static int counter = 0;
    const std::string ns = "kovsim" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()), QX_OK);
  }
  void TearDown() override {
    if (central_ != nullptr) {
      central_->Para();
      servidor_.join();
      central_.reset();
    }
    TempDirTest::TearDown();
  }

  void Inicia(const char* cenario) {
    Opcoes o;
    o.raiz = dir_;
    o.registro = At("registro");
    std::string erro;
    ASSERT_EQ(Cenario::Interpreta(cenario, &o.cenario, &erro), QX_OK) << erro;
    ASSERT_EQ(Central::Abre(std::move(o), &central_), QX_OK);
    EXPECT_EQ(central_->NomePedidos(), "Kovra/queues/kovrd.95");
    EXPECT_EQ(central_->NomeRespostas(), "Kovra/queues/kovwr.95");
    servidor_ = std::thread([this] { EXPECT_EQ(central_->Serve(), QX_OK); });
  }

  // The recorded files, by name.
  std::vector<std::string> Registrados() {
    std::set<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(At("registro"))) {
      nomes.insert(e.path().filename().string());
    }
    return {nomes.begin(), nomes.end()};
  }

  std::unique_ptr<Central> central_;
  std::thread servidor_;
};


// The hub's requests for a terminal's transaction of amount `valor`, request number `numero`:
// the start at CardQX, the acquirer request, the finish.
Bytes Inicio(const std::string& valor, std::uint8_t numero) {
  pdv::Transacao t;
  t.produto = "60140046";
  t.valor = valor;
  Bytes b;
  EXPECT_EQ(pdv::MontaTransacao({"LOJA0001", "PDV1", "095"}, numero, t, {}, &b), QX_OK);
  return b;
}
Bytes Adquirente(const Bytes& inicio) {
  return Mensagem(inicio, 1, Corpo({"229", "ADM:;;;;;"}));
}
Bytes Final(const Bytes& inicio) {
  return Mensagem(inicio, 1, Corpo({"271", "ADM:;;;;;", "10", "ATUALIZATRN:1"}));
}

TEST_F(CentralFila, AnswersEveryLegAndRecordsEveryMessage) {
  Inicia("");
  HubFalso hub(dir_);
  const Bytes inicio = Inicio("1.00", 7);

  hub.Envia(inicio);
  pdv::Resposta r = hub.Recebe();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.numero, 7);
  EXPECT_EQ(r.empresa, "LOJA0001");
  EXPECT_EQ(pdv::ModuloDoCodigo(r.Busca("H")->dados.substr(83)), 271);
  EXPECT_NE(r.Busca("5"), nullptr);

  hub.Envia(Adquirente(inicio));
  r = hub.Recebe();
  EXPECT_EQ(pdv::ModuloDoCodigo(r.Z().substr(10)), 229);

  hub.Envia(Mensagem(inicio, 129, "1212000001ER"));  // undo messages get no answer
  hub.Envia(Mensagem(inicio, 2, "229"));
  hub.Envia(Final(inicio));
  r = hub.Recebe();
  EXPECT_NE(r.Busca("Q115"), nullptr);  // so this is the finish's answer, the next one

  central_->Para();
  servidor_.join();
  EXPECT_EQ(central_->Recebidas(), 5u);
  // The sending thread counts an answer once its send returns, which may come after the hub
  // side has read it: wait for the count.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (central_->Enviadas() < 3u && std::chrono::steady_clock::now() < fim) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(central_->Enviadas(), 3u);
  const std::vector<std::string> esperados = {
      "000001-inicio-271.msg", "000002-adquirente-229.msg", "000003-identidade.msg",
      "000004-desfaz-229.msg", "000005-final-271.msg",      "recebidas.log"};
  EXPECT_EQ(Registrados(), esperados);
  const std::string gravado = Read(At("registro/000001-inicio-271.msg"));
  EXPECT_EQ(gravado, std::string(inicio.begin(), inicio.end()));
  const std::string log = Read(At("registro/recebidas.log"));
  EXPECT_NE(log.find("000002-adquirente-229 rota=95 tamanho=44 tipo=1 subtipo=220 "
                     "empresa=LOJA0001 terminal=PDV1 numero=7 corpo=229|ADM:;;;;;\n"),
            std::string::npos)
      << log;
  central_.reset();
}

TEST_F(CentralFila, TheScenarioChoosesPerTransactionAndLeg) {
  Inicia("[valor 1.00]\n"
         "acao = ignora\n"
         "[valor 2.00 229]\n"
         "acao = nega\n"
         "status = 255\n"
         "omite = H\n"
         "[valor 3.00]\n"
         "atraso_ms = 1000\n"
         "[valor 4.00 271 final]\n"
         "copias = 2\n"
         "origem = 329\n");
  HubFalso hub(dir_);

  // Never answered: the next answer is the next request's.
  hub.Envia(Inicio("1.00", 1));
  const Bytes dois = Inicio("2.00", 2);
  hub.Envia(dois);
  EXPECT_EQ(hub.Recebe().numero, 2);

  // The acquirer leg of amount 2.00 is refused: its request carries no amount, the
  // simulator remembers it from the start.
  hub.Envia(Adquirente(dois));
  pdv::Resposta r = hub.Recebe();
  EXPECT_EQ(r.numero, 2);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.Busca("H"), nullptr);

  // A delayed answer does not hold back the next request's.
  hub.Envia(Inicio("3.00", 3));
  const Bytes quatro = Inicio("4.00", 4);
  hub.Envia(quatro);
  EXPECT_EQ(hub.Recebe().numero, 4);
  EXPECT_EQ(hub.Recebe().numero, 3);

  // The finish of amount 4.00 answers twice, from another origin.
  hub.Envia(Final(quatro));
  for (int i = 0; i < 2; ++i) {
    r = hub.Recebe();
    EXPECT_EQ(r.numero, 4);
    EXPECT_EQ(r.Z().substr(10), "GD");
  }
}

TEST_F(CentralFila, ASecondSimulatorOfTheSameInstallationIsRefused) {
  Inicia("");
  Opcoes o;
  o.raiz = dir_;
  std::unique_ptr<Central> outra;
  EXPECT_EQ(Central::Abre(std::move(o), &outra), QX_EADDRINUSE);
  EXPECT_EQ(outra, nullptr);
}

}  // namespace
}  // namespace kovsim
