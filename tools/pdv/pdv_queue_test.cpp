/*
 * Runs the terminal end against a fake hub on real queues, and drives the command built on it.
 * HubFalso must be constructed before FilaPdv::Abre, because Abre waits for the requests queue
 * that the hub creates. Atende then starts a thread that blocks until requests arrive, and Pedidos
 * joins it before the requests are checked. MsgResposta copies a request's header into each
 * answer, so an answer matches its request unless a test alters the route, terminal or number
 * bytes. The fixture gives every test its own root and queue namespace.
 */
#include "pdv/pdv_queue.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "biblkovra/msg_queue_address.h"
#include "pdv/pdv_command.h"
#include "qxpr/byte_order.h"
#include "qxpr/environment.h"
#include "qxpr/temp_dir_fixture.h"

namespace pdv {
namespace {

// A stand-in hub on the real queues: it creates the requests queue, and its thread reads the
// requests (deciphered) and answers each with what `responde` returns, every answer framed
// with the route number and enciphered, as the hub does.
class HubFalso {
 public:
  using Responde = std::function<std::vector<Bytes>(const Bytes& pedido)>;

  HubFalso(const std::string& raiz, Responde responde) : responde_(std::move(responde)) {
    EXPECT_EQ(BK_QueueCipherOpen(&cifra_, raiz.c_str()), QX_OK);
    // This is the requests queue of module 329, the name Destino's default module gives. The
    // cipher is loaded from the same root as the terminal's, so both ends share a key.
    EXPECT_EQ(QX_MsgQueueCreate(&leitura_, "Kovra/queues/pdvwr.95", 0x41), QX_OK);
  }
  // Joining first keeps the thread from using a handle after it is closed.
  ~HubFalso() {
    if (thread_.joinable()) thread_.join();
    if (escrita_ != nullptr) QX_MsgQueueClose(escrita_);
    if (leitura_ != nullptr) QX_MsgQueueClose(leitura_);
    BK_QueueCipherFree(cifra_);
  }

  // Serves `n` requests on a thread of its own.
  void Atende(int n) {
    thread_ = std::thread([this, n] {
      for (int i = 0; i < n; ++i) Um();
    });
  }

  // Waits for the thread and gives the requests it read.
  std::vector<Bytes> Pedidos() {
    if (thread_.joinable()) thread_.join();
    return pedidos_;
  }

 private:
  void Um() {
    Bytes m(1 << 16);
    std::size_t n = 0;
    QX_RESULT rc;
    // The kind-1 control message that Abre sends arrives as QX_NEGREQUEST and is skipped, so only
    // data requests count toward Atende's n.
    while ((rc = QX_MsgQueueRead(leitura_, m.data(), m.size(), &n)) == QX_NEGREQUEST) {
    }
    // An ASSERT failure returns from Um only; Atende's loop goes on to its next request.
    ASSERT_EQ(rc, QX_OK);
    m.resize(n);
    BK_QueueCipherDecipher(cifra_, m.data(), m.size());
    pedidos_.push_back(m);
    // Opened lazily, because the answers queue exists only once FilaPdv::Abre has created it,
    // which happens after the hub is built.
    if (escrita_ == nullptr) {
      ASSERT_EQ(QX_MsgQueueOpen(&escrita_, "Kovra/queues/pdvrd.95", 0x41), QX_OK);
    }
    for (const Bytes& resposta : responde_(m)) {
      Bytes quadro(2);
      // Bytes 12 to 14 carry the route digits as text, so "095" frames the answer with route
      // number 95.
      const std::string rota(resposta.begin() + 12, resposta.begin() + 15);
      qxpr::StoreLE16(quadro, 0, static_cast<std::uint16_t>(std::stoi(rota)));
      quadro.insert(quadro.end(), resposta.begin(), resposta.end());
      BK_QueueCipherEncipher(cifra_, quadro.data(), quadro.size());
      ASSERT_EQ(QX_MsgQueueWrite(escrita_, quadro.data(), quadro.size()), QX_OK);
    }
  }

  Responde responde_;
  BK_QUEUECIPHER* cifra_ = nullptr;
  QX_MSGQUEUE* leitura_ = nullptr;
  QX_MSGQUEUE* escrita_ = nullptr;
  std::thread thread_;
  std::vector<Bytes> pedidos_;
};

// An answer on the header of `pedido`: status, and the services D `texto` and H with `codigo`.
Bytes MsgResposta(const Bytes& pedido, std::uint8_t status, const std::string& texto,
               const std::string& codigo, std::uint8_t sub = 0) {
  // The 30-byte header is copied from the request, so route digits, terminal and request number
  // match unless the caller changed them first.
  Bytes r(pedido.begin(), pedido.begin() + 30);
  r[2] = status;
  if (sub != 0) r[3] = sub;
  auto servico = [&r](const std::string& c) {
    r.push_back(static_cast<std::uint8_t>(c.size()));
    r.insert(r.end(), c.begin(), c.end());
  };
  servico("D" + texto);
  servico("H" + codigo + std::string(83, '\0'));
  // Bytes 28 and 29 take the body length, little-endian, the value Envia also checks against the
  // message size.
  qxpr::StoreLE16(r, 28, static_cast<std::uint16_t>(r.size() - 30));
  return r;
}

// Every test: its own installation root with "config" and its own queue namespace.
class PdvFila : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
    static int counter = 0;
    // The process id plus a per-process counter keeps each test's queues apart from other tests
    // and from parallel test processes.
    const std::string ns = "pdv" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()), QX_OK);
    destino_.raiz = dir_;
  }

  Destino destino_;
  const Terminal terminal_{"LOJA0001", "PDV1", "095"};
};

// The hub's first two answers differ in request number or terminal and must be skipped. The
// interim and the final answer both match, so two Aguarda calls return them in order.
TEST_F(PdvFila, ARequestGoesOutWholeAndItsOwnAnswerComesBack) {
  HubFalso hub(dir_, [](const Bytes& p) {
    Bytes antiga = p;
    antiga[15] = static_cast<std::uint8_t>(p[15] - 1);  // a late answer to an earlier request
    Bytes outro = p;
    outro[4] = 'X';                                     // another terminal's answer
    return std::vector<Bytes>{MsgResposta(antiga, 0, "Velha", "00"),
                              MsgResposta(outro, 0, "Outro", "00"),
                              MsgResposta(p, 0, "Aguarde...", "F0", kSubAguarde),
                              MsgResposta(p, 0, "Aprovado", "00")};
  });
  hub.Atende(1);
  std::unique_ptr<FilaPdv> fila;
  ASSERT_EQ(FilaPdv::Abre(destino_, 20000, &fila), QX_OK);
  EXPECT_EQ(fila->NomeRespostas(), "Kovra/queues/pdvrd.95");
  EXPECT_EQ(fila->NomePedidos(), "Kovra/queues/pdvwr.95");

  Transacao trn;
  trn.valor = "1.00";
  trn.produto = "60140046";
  Bytes pedido;
  ASSERT_EQ(MontaTransacao(terminal_, 7, trn, {}, &pedido), QX_OK);
  ASSERT_EQ(fila->Envia(pedido), QX_OK);

  Recebida r;
  ASSERT_EQ(fila->Aguarda(pedido, 0, &r), QX_OK);
  EXPECT_EQ(r.rota_quadro, 95);
  EXPECT_EQ(r.resposta.Texto(), "Aguarde...");  // the interim answer is the request's too
  ASSERT_EQ(fila->Aguarda(pedido, 0, &r), QX_OK);
  EXPECT_EQ(r.resposta.Texto(), "Aprovado");
  EXPECT_EQ(r.resposta.CodigoResposta(), "00");
  EXPECT_EQ(r.resposta.numero, 7);

  const std::vector<Bytes> pedidos = hub.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0], pedido);  // deciphered by the hub's key, byte for byte
}

// The hub reads the request but answers nothing, so only the 100 ms wake-up can end Aguarda.
TEST_F(PdvFila, NoAnswerEndsWithATimeOut) {
  HubFalso hub(dir_, [](const Bytes&) { return std::vector<Bytes>{}; });
  hub.Atende(1);
  std::unique_ptr<FilaPdv> fila;
  ASSERT_EQ(FilaPdv::Abre(destino_, 20000, &fila), QX_OK);
  Bytes pedido;
  ASSERT_EQ(MontaDesfazimento(terminal_, 4, {}, &pedido), QX_OK);
  ASSERT_EQ(fila->Envia(pedido), QX_OK);
  Recebida r;
  EXPECT_EQ(fila->Aguarda(pedido, 100, &r), QX_ETIMEDOUT);
  ASSERT_EQ(hub.Pedidos().size(), 1u);
}

TEST_F(PdvFila, WithoutAHubTheQueueIsNotFound) {
  std::unique_ptr<FilaPdv> fila;
  // There is no hub, so the requests queue never appears; a wait of 0 still makes one open attempt
  // before QX_ENOENT.
  EXPECT_EQ(FilaPdv::Abre(destino_, 0, &fila), QX_ENOENT);
  EXPECT_EQ(fila, nullptr);
  destino_.modulo = 36 * 36 * 36 * 36;  // five base-36 digits: no queue name
  EXPECT_EQ(FilaPdv::Abre(destino_, 0, &fila), QX_EINVAL);
}

// The command opens its own end under --root. The hub answers status 255 with response code S5,
// which the output must report as refused.
TEST_F(PdvFila, TheCommandPrintsTheAnswer) {
  HubFalso hub(dir_, [](const Bytes& p) {
    return std::vector<Bytes>{MsgResposta(p, 255, "Nao existe conf.", "S5")};
  });
  hub.Atende(1);
  const std::vector<std::string_view> args = {
      "open", "--root", dir_, "--company", "LOJA0001", "--terminal", "PDV1", "--route", "095",
      "--number", "3", "--timestamp-value", "1700000000"};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(ExecutaPdv(args, out, err), kSaidaOk) << err.str();
  for (const char* parte : {"sent open: kind 1, sub-kind 1, request 3", "status 255",
                            "text \"Nao existe conf.\"", "refused (response code \"S5\")"}) {
    EXPECT_NE(out.str().find(parte), std::string::npos) << parte << "\n" << out.str();
  }
  const std::vector<Bytes> pedidos = hub.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  const std::string corpo(pedidos[0].begin() + 30, pedidos[0].end());
  // The body is the timestamp text with its terminating NUL, 21 bytes, counted explicitly since
  // the literal holds a NUL.
  EXPECT_EQ(corpo, std::string("TimeStamp:1700000000\0", 21));
}

// No fixture is used: each case must end with the usage exit code and a non-empty error text.
TEST(PdvComando, UsageErrorsAreReportedBeforeAnythingIsSent) {
  const std::vector<std::vector<std::string_view>> casos = {
      {},
      {"fly", "--company", "L", "--terminal", "T"},
      {"open", "--company"},
      {"open", "--company", "LOJA-1", "--terminal", "T"},
      {"open", "--company", "L", "--terminal", "T", "--number", "256"},
      {"confirm", "--company", "L", "--terminal", "T"},
      {"reverse", "--company", "L", "--terminal", "T"},
      {"undo", "--company", "L", "--terminal", "T", "--z", "1212000123GD", "--reason", "ab"},
      {"open", "stray"},
  };
  for (const auto& args : casos) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ExecutaPdv(args, out, err), kSaidaUso) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(err.str().empty());
  }
}

}  // namespace
}  // namespace pdv
