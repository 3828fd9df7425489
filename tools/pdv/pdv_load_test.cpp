/*
 * Tests `kovpdv load` at three levels: the pure helpers (mix parsing, intent spreading,
 * percentiles), the answer router driven from several threads, and whole runs through ExecutaPdv
 * against HubCarga. HubCarga reads the requests queue on its own thread, deciphers each request
 * and writes enciphered answers to the answers queue, counting every message kind it handles. Each
 * PdvCarga test gets its own root directory and a queue namespace unique to its process and test,
 * so runs never share queues. HubCarga must exist before Run so the requests queue is there, and
 * its counts are read afterwards with PorTipo, which waits because confirmations get no answer.
 */
#include "pdv/pdv_load.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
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

// ---------------------------------------------------------------------------------------------
// Mix, intents and percentiles.

TEST(PdvLoadMix, ReadsWeightsAndRefusesTheRest) {
  Mistura m;
  ASSERT_TRUE(LeMistura("approve=5,deny=1,reverse=0,undo=2", &m));
  EXPECT_EQ(m.aprova, 5);
  EXPECT_EQ(m.nega, 1);
  EXPECT_EQ(m.estorna, 0);
  EXPECT_EQ(m.desfaz, 2);
  // A second parse sets the names it leaves out to 0 instead of keeping the values from the first
  // parse.
  ASSERT_TRUE(LeMistura("deny=3", &m));
  EXPECT_EQ(m.aprova, 0) << "names left out weigh 0";
  EXPECT_EQ(m.nega, 3);
  // "approve=1," fails on its empty trailing item and "approve=1000001" is one above the largest
  // weight allowed.
  for (const char* bad : {"", "approve=0", "approve", "approve=x", "approve=-1", "refund=1",
                          "approve=1,", "approve=1000001"}) {
    Mistura antes;
    EXPECT_FALSE(LeMistura(bad, &antes)) << bad;
    // A default Mistura has aprova 70, so any partial write by a failed parse would show here.
    EXPECT_EQ(antes.aprova, 70) << "left as it was: " << bad;
  }
}

TEST(PdvLoadMix, EveryRunOfTheWeightsSumHoldsEachIntentItsWeight) {
  // The mixes include zero weights and uneven ones, where spreading is hardest.
  for (const Mistura& m : {Mistura{70, 10, 10, 10}, Mistura{1, 1, 1, 1}, Mistura{0, 3, 0, 0},
                           Mistura{2, 0, 5, 7}}) {
    const int soma = m.aprova + m.nega + m.estorna + m.desfaz;
    // 1000 is not a multiple of 3 or 14, so for those mixes the window of `soma` transactions
    // starts mid-cycle and the property must still hold.
    for (std::uint64_t inicio : {0ull, 1000ull}) {
      std::map<Intencao, int> n;
      for (int k = 0; k < soma; ++k) ++n[IntencaoDe(m, inicio + k)];
      EXPECT_EQ(n[Intencao::kAprova], m.aprova);
      EXPECT_EQ(n[Intencao::kNega], m.nega);
      EXPECT_EQ(n[Intencao::kEstorna], m.estorna);
      EXPECT_EQ(n[Intencao::kDesfaz], m.desfaz);
    }
  }
  // Spread, not in blocks: the first ten of 70/10/10/10 are not all approvals.
  int outras = 0;
  for (int k = 0; k < 10; ++k) outras += IntencaoDe(Mistura{}, k) != Intencao::kAprova;
  EXPECT_GT(outras, 0);
}

TEST(PdvLoadStats, PercentilesByNearestRank) {
  std::vector<double> v;
  // Nearest rank over 1..100: p50 takes rank ceil(0.50*100) = 50, whose value is 50; sorting must
  // happen inside CalculaPercentis.
  for (int i = 100; i >= 1; --i) v.push_back(i);  // unsorted on purpose
  Percentis p = CalculaPercentis(v);
  EXPECT_EQ(p.p50, 50);
  EXPECT_EQ(p.p90, 90);
  EXPECT_EQ(p.p99, 99);
  EXPECT_EQ(p.max, 100);

  p = CalculaPercentis({7.5});
  EXPECT_EQ(p.p50, 7.5);
  EXPECT_EQ(p.p99, 7.5);
  // Three samples: p50 takes rank ceil(1.5) = 2, giving 2; p90 takes rank ceil(2.7) = 3, giving 3.
  p = CalculaPercentis({3, 1, 2});
  EXPECT_EQ(p.p50, 2);
  EXPECT_EQ(p.p90, 3);
  p = CalculaPercentis({});
  EXPECT_EQ(p.max, 0);
}

// ---------------------------------------------------------------------------------------------
// The router.

// An answer to `pedido`: its header with `status` and sub-kind `sub`, no services.
Recebida Resposta(const Bytes& pedido, std::uint8_t status, std::uint8_t sub) {
  Recebida r;
  // Only the header is kept and its body length set to 0, so LeResposta parses an answer with no
  // services; the status goes in the kTipo byte.
  r.mensagem.assign(pedido.begin(), pedido.begin() + cab::kCorpo);
  r.mensagem[cab::kTipo] = status;
  r.mensagem[cab::kSubtipo] = sub;
  qxpr::StoreLE16(r.mensagem, cab::kTamCorpo, 0);
  EXPECT_EQ(LeResposta(r.mensagem, &r.resposta), QX_OK);
  return r;
}

Bytes Pedido(const std::string& terminal, std::uint8_t numero) {
  Bytes m;
  // Opening requests of one company; the key differs by terminal and by request number, so
  // PDV00001 with 1 and with 3 are separate waits.
  EXPECT_EQ(MontaTerminal({"LOJA0001", terminal}, kSubAbre, numero, {}, &m), QX_OK);
  return m;
}

TEST(PdvLoadRouter, EachWaiterGetsItsOwnAnswerWhateverTheOrder) {
  RoteadorRespostas rt;
  const std::vector<Bytes> pedidos = {Pedido("PDV00001", 1), Pedido("PDV00002", 1),
                                      Pedido("PDV00001", 3)};
  for (const Bytes& p : pedidos) ASSERT_EQ(rt.Registra(p), QX_OK);
  // A second registration under the same key is refused while the first is still pending.
  EXPECT_EQ(rt.Registra(pedidos[0]), QX_EEXIST);

  std::vector<Recebida> recebidas(pedidos.size());
  std::vector<QX_RESULT> rcs(pedidos.size(), QX_EINVAL);
  std::vector<std::thread> esperas;
  for (std::size_t i = 0; i < pedidos.size(); ++i) {
    // Each waiter blocks on its own thread, so deliveries below must wake the right one.
    esperas.emplace_back([&, i] { rcs[i] = rt.Aguarda(pedidos[i], 10000, &recebidas[i]); });
  }
  // Backwards, with an interim answer and one nobody waits for among them.
  EXPECT_FALSE(rt.Entrega(Resposta(pedidos[2], 0, kSubAguarde)));
  // PDV00009 registered nothing, so this answer counts as unmatched.
  EXPECT_FALSE(rt.Entrega(Resposta(Pedido("PDV00009", 1), 0, 220)));
  // Each answer carries its index as status, letting every waiter check that it got its own answer
  // despite the reverse order.
  for (int i = 2; i >= 0; --i) EXPECT_TRUE(rt.Entrega(Resposta(pedidos[i], i, 220)));
  for (std::thread& t : esperas) t.join();
  for (std::size_t i = 0; i < pedidos.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rcs[i], QX_OK);
    EXPECT_EQ(recebidas[i].resposta.status, i);
    EXPECT_EQ(RoteadorRespostas::ChaveDe(recebidas[i].mensagem),
              RoteadorRespostas::ChaveDe(pedidos[i]));
  }
  EXPECT_EQ(rt.Interinas(), 1);
  EXPECT_EQ(rt.Avulsas(), 1);
  // A late answer, after its wait ended, is unmatched too.
  EXPECT_FALSE(rt.Entrega(Resposta(pedidos[0], 0, 220)));
  EXPECT_EQ(rt.Avulsas(), 2);
}

TEST(PdvLoadRouter, WaitsEndByTimeOutCancelOrTheReadersEnd) {
  RoteadorRespostas rt;
  const Bytes a = Pedido("PDV00001", 1);
  const Bytes b = Pedido("PDV00002", 1);
  Recebida r;
  EXPECT_EQ(rt.Aguarda(a, 10, &r), QX_ENOENT) << "never registered";
  ASSERT_EQ(rt.Registra(a), QX_OK);
  // After 10 ms without an answer the wait is also removed, as the re-registration below shows.
  EXPECT_EQ(rt.Aguarda(a, 10, &r), QX_ETIMEDOUT);
  EXPECT_EQ(rt.Registra(a), QX_OK) << "the timed-out wait is gone";
  rt.Cancela(a);
  EXPECT_EQ(rt.Aguarda(a, 10, &r), QX_ENOENT);
  EXPECT_EQ(rt.Registra(Bytes(10)), QX_EINVAL);

  ASSERT_EQ(rt.Registra(b), QX_OK);
  QX_RESULT rc = QX_OK;
  // The 60 s limit means only Encerra can end this wait within the test.
  std::thread espera([&] { rc = rt.Aguarda(b, 60000, &r); });
  // Encerra may run before the thread starts waiting; a wait begun after it also ends with the
  // reader's failure, so the result is the same either way.
  rt.Encerra(QX_EBADF);
  espera.join();
  EXPECT_EQ(rc, QX_EBADF);
}

// ---------------------------------------------------------------------------------------------
// Whole runs against a stand-in hub on the real queues.

constexpr char kZ[] = "0105000001GD";
constexpr char kSilencio[] = "9.99";  // the stand-in never answers this amount

// The n-th zero-terminated string of a request body ("" when there is none).
std::string Corda(const Bytes& m, int n) {
  // Body strings follow the header, each ended by a 0 byte: for a body "A\0BC\0", n = 1 gives
  // "BC".
  std::size_t at = cab::kCorpo;
  for (int i = 0; at < m.size(); ++i) {
    std::size_t fim = at;
    while (fim < m.size() && m[fim] != 0) ++fim;
    if (i == n) return std::string(m.begin() + at, m.begin() + fim);
    at = fim + 1;
  }
  return "";
}

// Reads the requests queue on a thread of its own and answers as the hub would: opens with
// status 0; transactions with an interim answer, an answer for a terminal nobody runs, then
// the final one (a refusal for 2.00, silence for 9.99, an approval with Z otherwise);
// reversals with status 0. Confirmations and non-confirmations are counted.
class HubCarga {
 public:
  explicit HubCarga(const std::string& raiz) {
    // Requests are enciphered with the root's queue cipher, so the hub needs the same cipher to
    // read and answer them.
    EXPECT_EQ(BK_QueueCipherOpen(&cifra_, raiz.c_str()), QX_OK);
    EXPECT_EQ(QX_MsgQueueCreate(&leitura_, "Kovra/queues/pdvwr.95", 0x41), QX_OK);
    thread_ = std::thread([this] { Atende(); });
  }
  ~HubCarga() {
    // The read blocks, so a control message wakes it; Atende checks parar_ after every read and
    // returns.
    parar_ = true;
    QX_MSGQUEUE* q = nullptr;
    if (QX_MsgQueueOpen(&q, "Kovra/queues/pdvwr.95", 0x41) == QX_OK) {
      QX_MsgQueueWriteControl(q, QX_MSGQUEUE_CONTROL1);
      QX_MsgQueueClose(q);
    }
    thread_.join();
    if (escrita_ != nullptr) QX_MsgQueueClose(escrita_);
    QX_MsgQueueClose(leitura_);
    BK_QueueCipherFree(cifra_);
  }

  // Waits until every message kind of `esperado` has been read at least as often as it says
  // (confirmations have no answer, so the load ends before they arrive), or 60 s have passed;
  // returns the counts of those kinds read so far either way.
  std::map<int, int> PorTipo(const std::map<int, int>& esperado) const {
    std::unique_lock lock(mutex_);
    chegou_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [tipo, n] : esperado) {
        const auto it = por_tipo_.find(tipo);
        if (it == por_tipo_.end() || it->second < n) return false;
      }
      return true;
    });
    std::map<int, int> lidos;
    for (const auto& [tipo, n] : esperado) {
      const auto it = por_tipo_.find(tipo);
      lidos[tipo] = it == por_tipo_.end() ? 0 : it->second;
    }
    return lidos;
  }
  bool NumerosCertos() const { return numeros_certos_; }

 private:
  void Atende() {
    // Kept per terminal so each reversal can be checked against the transaction it follows.
    std::map<std::string, std::uint8_t> ultimo;  // terminal -> last transaction number
    Bytes m(1 << 16);
    for (;;) {
      std::size_t n = 0;
      const QX_RESULT rc = QX_MsgQueueRead(leitura_, m.data(), m.size(), &n);
      if (parar_) return;
      if (rc != QX_OK) continue;
      Bytes p(m.begin(), m.begin() + n);
      BK_QueueCipherDecipher(cifra_, p.data(), p.size());
      // The answers queue is opened only once a request has arrived; until that open succeeds,
      // requests are skipped unanswered and uncounted.
      if (escrita_ == nullptr &&
          QX_MsgQueueOpen(&escrita_, "Kovra/queues/pdvrd.95", 0x41) != QX_OK) {
        continue;
      }
      const std::string terminal = RoteadorRespostas::ChaveDe(p).substr(0, 8);
      if (p[cab::kTipo] == kTipoDesfazimento) {
        // A reversal must carry the last transaction's number plus 1: after transaction 5 comes
        // reversal 6.
        numeros_certos_ = numeros_certos_ && p[cab::kNumero] == ultimo[terminal] + 1;
        Envia(Com(p, 0, 220, {}));
      } else if (p[cab::kTipo] == kTipoConfirmacao || p[cab::kTipo] == kTipoNaoConfirmacao) {
        // These get no answer; only the Z they return is checked.
        numeros_certos_ = numeros_certos_ && Corda(p, 0) == kZ;
      } else if (p[cab::kSubtipo] == kSubAbre) {
        Envia(Com(p, 0, kSubAbre, {"DTerminal Aberto"}));
      } else {
        ultimo[terminal] = p[cab::kNumero];
        Envia(Com(p, 0, kSubAguarde, {"DAguarde..."}));
        Bytes outro = p;
        // The same answer addressed to a terminal nobody runs, so every transaction also yields
        // one unmatched answer.
        std::copy_n("NINGUEM1", 8, outro.begin() + cab::kTerminal);
        Envia(Com(outro, 0, 220, {}));
        const std::string valor = Corda(p, 6);
        // Status 131 is not 0, so the load sees a refusal.
        if (valor == "2.00") {
          Envia(Com(p, 131, 220, {"H05" + std::string(83, '0')}));
        } else if (valor != kSilencio) {
          Envia(Com(p, 0, 220, {"H00" + std::string(83, '0'), std::string("Z") + kZ}));
        }
      }
      // Counted once handled, so a test that waits for the counts sees every check made.
      {
        std::lock_guard lock(mutex_);
        ++por_tipo_[p[cab::kTipo]];
      }
      chegou_.notify_all();
    }
  }

  static Bytes Com(const Bytes& p, std::uint8_t status, std::uint8_t sub,
                   const std::vector<std::string>& servicos) {
    // Each service is written as one length byte followed by its bytes, and the header's body
    // length is set to the bytes added.
    Bytes r(p.begin(), p.begin() + cab::kCorpo);
    r[cab::kTipo] = status;
    r[cab::kSubtipo] = sub;
    for (const std::string& s : servicos) {
      r.push_back(static_cast<std::uint8_t>(s.size()));
      r.insert(r.end(), s.begin(), s.end());
    }
    qxpr::StoreLE16(r, cab::kTamCorpo, static_cast<std::uint16_t>(r.size() - cab::kCorpo));
    return r;
  }

  void Envia(const Bytes& resposta) {
    // Each answer is framed after a 2-byte little-endian field set to 1, and the whole frame is
    // enciphered.
    Bytes quadro(2);
    qxpr::StoreLE16(quadro, 0, 1);
    quadro.insert(quadro.end(), resposta.begin(), resposta.end());
    BK_QueueCipherEncipher(cifra_, quadro.data(), quadro.size());
    EXPECT_EQ(QX_MsgQueueWrite(escrita_, quadro.data(), quadro.size()), QX_OK);
  }

  BK_QUEUECIPHER* cifra_ = nullptr;
  QX_MSGQUEUE* leitura_ = nullptr;
  QX_MSGQUEUE* escrita_ = nullptr;
  std::atomic<bool> parar_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable chegou_;
  std::map<int, int> por_tipo_;
  std::atomic<bool> numeros_certos_{true};
};

class PdvCarga : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directory(At("config"));
    static int counter = 0;
    // Process id plus a counter keeps both concurrent test processes and successive tests in one
    // process on separate queues.
    const std::string ns = "load" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()), QX_OK);
  }
  // Runs `kovpdv` with `args` and the test's root.
  int Run(std::vector<std::string_view> args) {
    args.push_back("--root");
    args.push_back(dir_);
    out_.str("");
    err_.str("");
    return ExecutaPdv(args, out_, err_);
  }
  // The last line of the output that starts with `label` ("" when none does).
  std::string Line(std::string_view label) const {
    // The last match is kept, so a label that repeats, like progress, yields its final line.
    std::istringstream lines(out_.str());
    std::string found;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(label)) found = line;
    }
    return found;
  }
  std::ostringstream out_, err_;
};

TEST_F(PdvCarga, EveryTransactionEndsAsItsIntentAsks) {
  HubCarga hub(dir_);
  ASSERT_EQ(Run({"load", "--company", "LOJA0001", "--terminals", "4", "--transactions", "40",
                 "--mix", "approve=1,deny=1,reverse=1,undo=1", "--concurrency", "3",
                 "--progress"}),
            0)
      << out_.str() << err_.str();
  EXPECT_EQ(Line("terminals:"), "terminals: 4 opened of 4");
  // A 1/1/1/1 mix over 40 transactions gives 10 of each intent.
  EXPECT_EQ(Line("outcomes:"),
            "outcomes: approved=10 denied=10 reversed=10 undone=10 no-answer=0 errors=0 "
            "not-sent=0");
  // Each of the 40 transactions draws one interim answer and one for the terminal nobody runs;
  // openings draw neither.
  EXPECT_EQ(Line("answers:"), "answers: unmatched=40 interim=40");
  EXPECT_NE(Line("throughput:").find(" transactions/s (40 in "), std::string::npos);
  EXPECT_NE(Line("latency ms: p50="), "");
  EXPECT_EQ(Line("progress:"), "progress: 40/40 transactions") << "the last progress line";
  EXPECT_EQ(Line("result:"), "result: ok");

  // Each intent adds one kind: approvals a confirmation, undos a non-confirmation, reversals a
  // reversal; openings share the transaction kind.
  const std::map<int, int> esperado = {{kTipoConfirmacao, 10},
                                        {kTipoNaoConfirmacao, 10},
                                        {kTipoDesfazimento, 10},
                                        {kTipoTransacao, 4 + 40}};  // opens and transactions
  EXPECT_EQ(hub.PorTipo(esperado), esperado);
  EXPECT_TRUE(hub.NumerosCertos()) << "reversals carry the number plus 1, confirmations the Z";
}

TEST_F(PdvCarga, ASilentHubStopsEachTerminalAtItsFirstTimeOut) {
  HubCarga hub(dir_);
  // Ten transactions over two terminals give five each; the first of each times out, so the other
  // four of each are not sent: 2 no-answer and 8 not sent.
  ASSERT_EQ(Run({"load", "--company", "LOJA0001", "--terminals", "2", "--transactions", "10",
                 "--amount", kSilencio, "--mix", "approve=1", "--timeout", "1"}),
            1);
  EXPECT_EQ(Line("outcomes:"),
            "outcomes: approved=0 denied=0 reversed=0 undone=0 no-answer=2 errors=0 not-sent=8");
  EXPECT_EQ(Line("result:"), "result: FAILED");
  EXPECT_EQ(Line("progress:"), "") << "no progress lines without --progress";
}

TEST_F(PdvCarga, CommandLinesNotUnderstoodAndNoHub) {
  // Each line is refused before any queue is touched, with exit status 2.
  const std::vector<std::vector<std::string_view>> usos = {
      {"load", "--terminals", "2"},  // no company
      {"load", "--company", "LOJA0001", "--terminals", "0"},
      {"load", "--company", "LOJA0001", "--mix", "approve=0"},
      {"load", "--company", "LOJA0001", "--timeout"},
      {"load", "--company", "LOJA0001", "--bogus", "1"},
      {"load", "--company", "LOJA-001"},
  };
  for (const auto& args : usos) {
    EXPECT_EQ(Run(args), 2) << args[args.size() - 1];
  }
  // No hub: the requests queue never appears.
  EXPECT_EQ(Run({"load", "--company", "LOJA0001", "--timeout", "1"}), 1);
  EXPECT_NE(err_.str().find("cannot reach"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace pdv
