/*
 * Drives many simulated terminals against the hub and measures the outcome. Corrida runs one
 * terminal per thread: it opens, waits at a latch until every terminal has tried to open, then
 * runs its share of transactions one at a time. A shared semaphore bounds how many are in flight,
 * and IntencaoDe picks each transaction's intent from a global index. A single Leitor thread reads
 * every answer and hands it to RoteadorRespostas, which matches it by terminal and request number
 * to a wait registered before the send. Answers nobody waited for go back to Corrida to be undone.
 * ExecutaCarga wires this together and collects counts and latencies for ImprimeResultado; the
 * rest parses the load command line.
 */
#include "pdv/pdv_load.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <latch>
#include <numeric>
#include <optional>
#include <random>
#include <semaphore>
#include <thread>

#include "basico/queue_channel.h"
#include "biblkovra/msg_queue.h"

namespace pdv {

namespace {

using Relogio = std::chrono::steady_clock;

// Opens use number 0, while transactions use odd numbers, so an open and a transaction of the same
// terminal never share a routing key.
constexpr std::uint8_t kNumeroAbertura = 0;
constexpr char kRota[] = "001";
constexpr char kSexta[] = "1";

int Soma(const Mistura& m) { return m.aprova + m.nega + m.estorna + m.desfaz; }

// The whole of `s` must be a number within [minimo, maximo]; otherwise `*out` is left unchanged.
bool Inteiro(std::string_view s, long minimo, long maximo, long* out) {
  long v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < minimo || v > maximo) return false;
  *out = v;
  return true;
}

std::string Fixo(double v) {
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.2f", v);
  return texto;
}

// Index 0 gives "PDV00001" and index 999 gives "PDV01000".
std::string CodigoTerminal(int i) {
  char codigo[16];
  std::snprintf(codigo, sizeof codigo, "PDV%05d", i + 1);
  return codigo;
}

// How one transaction ended.
enum class Fim { kAprovada, kNegada, kEstornada, kDesfeita, kSemResposta, kErro };

// What the terminals of one run share.
class Corrida {
 public:
  // The latch expects one arrival per terminal, and the semaphore starts with `vagas` free slots.
  Corrida(const OpcoesCarga& o, FilaPdv& fila, RoteadorRespostas& roteador, int vagas)
      : o_(o), fila_(fila), roteador_(roteador), vagas_(vagas), abertos_(o.terminais) {}

  // One terminal: its open, then `quota` transactions.
  void Roda(int i, int quota) {
    const pdv::Terminal t{o_.empresa, CodigoTerminal(i), kRota};
    const bool aberto = Abre(t);
    // A terminal arrives even when its open failed, so the latch is always released.
    abertos_.arrive_and_wait();  // the clock starts when every terminal has opened
    if (!aberto) {
      // A terminal that did not open reports its whole quota as not sent.
      Adiciona(&Contagem::nao_enviadas, quota);
      return;
    }
    ++terminais_abertos_;
    for (int j = 0; j < quota; ++j) {
      // The global index interleaves terminals: with 3 terminals, terminal 1 gets k = 1, 4, 7, and
      // so on, so the mix is spread over all of them rather than grouped by terminal.
      const std::uint64_t k = static_cast<std::uint64_t>(j) * o_.terminais + i;
      // Odd numbers for transactions: a reversal takes the number plus 1.
      const auto numero = static_cast<std::uint8_t>((2 * j + 1) % 256);
      // The slot is held from the send through the confirm, undo or reversal, so at most `vagas`
      // transactions are in flight at any time.
      vagas_.acquire();
      const Fim fim = UmaTransacao(t, numero, IntencaoDe(o_.mistura, k));
      vagas_.release();
      Conta(fim);
      ++feitas_;
      // After a timeout this terminal stops, and the transactions left in its quota count as not
      // sent.
      if (fim == Fim::kSemResposta) {
        Adiciona(&Contagem::nao_enviadas, quota - j - 1);
        return;
      }
    }
  }

  // An answer no terminal waited for. With --repeat it may be the approval of a repeated
  // request that reached the hub after the first one's answer, which the hub rightly took as a
  // new transaction: the terminal does not confirm what it did not ask for, and says so.
  void DesfazAvulsa(const Recebida& r) {
    const Resposta& a = r.resposta;
    // Acts only when repeats are enabled and the unmatched answer is an approval ("00", status 0)
    // carrying a Z to undo.
    if (o_.repete == 0 || a.status != 0 || a.CodigoResposta() != "00" || a.Z().empty()) return;
    Bytes pedido;
    // The non-confirmation is sent without waiting for an answer, and only its successful sends
    // are counted.
    if (MontaConfirmacao({a.empresa, a.terminal, a.rota}, a.numero, a.Z(), false, {}, &pedido) ==
            QX_OK &&
        Envia(pedido) == QX_OK) {
      ++repeticoes_desfeitas_;
    }
  }

  void EsperaAberturas() { abertos_.wait(); }
  int RepeticoesDesfeitas() const { return repeticoes_desfeitas_; }
  int Feitas() const { return feitas_; }
  int TerminaisAbertos() const { return terminais_abertos_; }
  Contagem TomaContagem() {
    std::lock_guard lock(mutex_);
    return contagem_;
  }
  std::vector<double> TomaLatencias() {
    std::lock_guard lock(mutex_);
    return latencias_;
  }

 private:
  // Sends `pedido` and waits for its answer. The wait is registered before the send, so an
  // answer can never come before it.
  // With `repetivel`, the request may go out twice (--repeat): still one answer is awaited,
  // and a second one counts as unmatched.
  QX_RESULT EnviaEspera(const Bytes& pedido, Recebida* r, bool repetivel = false) {
    // Registering first means the reader always finds the wait; a second wait on the same terminal
    // and number is refused with QX_EEXIST.
    QX_RESULT rc = roteador_.Registra(pedido);
    if (rc != QX_OK) return rc;
    rc = repetivel ? EnviaTalvezDuasVezes(pedido) : Envia(pedido);
    if (rc != QX_OK) {
      // Removing the wait after a failed send lets the same key be registered again later.
      roteador_.Cancela(pedido);
      return rc;
    }
    return roteador_.Aguarda(pedido, o_.timeout_ms, r);
  }

  // All terminals share one queue handle, so sends are serialised.
  QX_RESULT Envia(const Bytes& pedido) {
    std::lock_guard lock(envio_);
    return fila_.Envia(pedido);
  }

  // Sends `pedido`, and again at once for --repeat's share of the requests. The result of the
  // first send.
  QX_RESULT EnviaTalvezDuasVezes(const Bytes& pedido) {
    const QX_RESULT rc = Envia(pedido);
    if (rc != QX_OK || o_.repete == 0) return rc;
    bool repete = false;
    {
      std::lock_guard lock(mutex_);
      // A draw of 0-99 below `repete` repeats the send: with 30, 30 of the 100 values repeat; with
      // 100, every send is repeated. The generator is shared, hence the lock.
      repete = std::uniform_int_distribution<int>(0, 99)(sorteio_) < o_.repete;
    }
    // The second send's result is ignored; only the first one decides the outcome.
    if (repete) Envia(pedido);
    return rc;
  }

  bool Abre(const pdv::Terminal& t) {
    Bytes pedido;
    Recebida r;
    // An open succeeds only when it was built, sent and answered in time with status 0.
    return MontaTerminal(t, kSubAbre, kNumeroAbertura, {}, &pedido) == QX_OK &&
           EnviaEspera(pedido, &r) == QX_OK && r.resposta.status == 0;
  }

  Fim UmaTransacao(const pdv::Terminal& t, std::uint8_t numero, Intencao intencao) {
    pdv::Transacao trn;
    trn.tipo = 2;
    trn.produto = o_.produto;
    trn.sexta = kSexta;
    trn.valor = intencao == Intencao::kNega ? o_.valor_nega : o_.valor_aprova;
    Extras extras;
    extras.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    Bytes pedido;
    if (MontaTransacao(t, numero, trn, extras, &pedido) != QX_OK) return Fim::kErro;
    Recebida r;
    // Latency runs from just before the wait is registered and the request sent until the answer
    // arrives; only answered transactions add a sample.
    const auto inicio = Relogio::now();
    // A reversal names the terminal's last transaction: a repeat that reached the hub after
    // its first's answer, rightly a new transaction, would take the reversal for itself. So
    // the requests of transactions that will be reversed are never repeated.
    const QX_RESULT rc = EnviaEspera(pedido, &r, intencao != Intencao::kEstorna);
    if (rc == QX_ETIMEDOUT) return Fim::kSemResposta;
    if (rc != QX_OK) return Fim::kErro;
    Latencia(std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count());

    const bool aprovada = r.resposta.status == 0 && r.resposta.CodigoResposta() == "00";
    // A refusal is the expected outcome only for a deny intent; for any other intent it counts as
    // an error.
    if (!aprovada) return intencao == Intencao::kNega ? Fim::kNegada : Fim::kErro;
    const std::string z(r.resposta.Z());
    if (z.empty()) return Fim::kErro;  // an approval that cannot be confirmed nor undone
    switch (intencao) {
      case Intencao::kAprova:
        return Confirma(t, numero, z, true) ? Fim::kAprovada : Fim::kErro;
      case Intencao::kDesfaz:
        return Confirma(t, numero, z, false) ? Fim::kDesfeita : Fim::kErro;
      case Intencao::kEstorna:
        return Estorna(t, numero);
      case Intencao::kNega:
        break;
    }
    // Approved against the intent: confirmed all the same, so nothing is left pending.
    Confirma(t, numero, z, true);
    return Fim::kErro;
  }

  bool Confirma(const pdv::Terminal& t, std::uint8_t numero, const std::string& z,
                bool confirma) {
    Bytes pedido;
    // Confirmations and non-confirmations are sent, possibly twice, without waiting for any
    // answer.
    return MontaConfirmacao(t, numero, z, confirma, {}, &pedido) == QX_OK &&
           EnviaTalvezDuasVezes(pedido) == QX_OK;
  }

  Fim Estorna(const pdv::Terminal& t, std::uint8_t numero) {
    Bytes pedido;
    if (MontaDesfazimento(t, numero, {}, &pedido) != QX_OK) return Fim::kErro;
    Recebida r;
    // A reversal is awaited and never repeated.
    const QX_RESULT rc = EnviaEspera(pedido, &r);
    if (rc == QX_ETIMEDOUT) return Fim::kSemResposta;
    return rc == QX_OK && r.resposta.status == 0 ? Fim::kEstornada : Fim::kErro;
  }

  void Conta(Fim fim) {
    // The order of these entries must match the order of Fim, whose value is used as the index.
    static constexpr int Contagem::*kCampo[] = {
        &Contagem::aprovadas,  &Contagem::negadas,      &Contagem::estornadas,
        &Contagem::desfeitas,  &Contagem::sem_resposta, &Contagem::erros,
    };
    Adiciona(kCampo[static_cast<int>(fim)], 1);
  }
  void Adiciona(int Contagem::*campo, int n) {
    std::lock_guard lock(mutex_);
    contagem_.*campo += n;
  }
  void Latencia(double ms) {
    std::lock_guard lock(mutex_);
    latencias_.push_back(ms);
  }

  const OpcoesCarga& o_;
  FilaPdv& fila_;
  RoteadorRespostas& roteador_;
  std::mutex envio_;
  // The slot count and the terminal latch are fixed when the run is built.
  std::counting_semaphore<> vagas_;
  std::latch abertos_;
  std::atomic<int> feitas_{0};
  std::atomic<int> terminais_abertos_{0};
  std::atomic<int> repeticoes_desfeitas_{0};
  std::mutex mutex_;
  Contagem contagem_;
  std::minstd_rand sorteio_{std::random_device{}()};  // under mutex_
  std::vector<double> latencias_;
};

// The one reader of the answers queue: hands every answer to the router until stopped.
class Leitor {
 public:
  // `avulsa` (may be empty) gets each answer no terminal took.
  Leitor(FilaPdv& fila, RoteadorRespostas& roteador,
         std::function<void(const Recebida&)> avulsa = {})
      : fila_(fila) {
    // Reads until stopped. Every answer goes to the router, and when `avulsa` is set, answers the
    // router refuses are passed on to it.
    thread_ = std::thread([this, &roteador, avulsa = std::move(avulsa)] {
      for (;;) {
        Recebida r;
        const QX_RESULT rc = fila_.Recebe(&r);
        // Checked after each read returns, so the wake-up sent by the destructor ends the loop
        // whatever that read returned.
        if (parar_) return;
        if (rc == QX_OK) {
          if (!avulsa) {
            roteador.Entrega(std::move(r));
          } else if (Recebida copia = r; !roteador.Entrega(std::move(r))) {
            avulsa(copia);
          }
        } else if (rc != QX_NEGREQUEST && rc != QX_EBADMSG && rc != QX_EMSGSIZE) {
          roteador.Encerra(rc);
          return;
        }
      }
    });
  }
  // Stops the reader: the blocked read is woken through the queue itself (a handle must not be
  // closed under a thread reading it).
  ~Leitor() {
    parar_ = true;
    // Tries up to 50 times, 20 ms apart (about one second), then joins either way.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
      if (basico::AcordaLeitorFila(fila_.NomeRespostas().c_str()) == QX_OK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread_.join();
  }
  Leitor(const Leitor&) = delete;
  Leitor& operator=(const Leitor&) = delete;

 private:
  FilaPdv& fila_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

// Prints "progress: D/M transactions" every second until destroyed, then once more.
class Progresso {
 public:
  Progresso(std::ostream* out, const Corrida& corrida, int total)
      : out_(out), corrida_(corrida), total_(total) {
    if (out_ == nullptr) return;
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return fim_; })) Linha();
    });
  }
  ~Progresso() {
    // Without an output stream no thread was started, and no final line is printed.
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      fim_ = true;
    }
    cv_.notify_all();
    thread_.join();
    Linha();
  }
  Progresso(const Progresso&) = delete;
  Progresso& operator=(const Progresso&) = delete;

 private:
  void Linha() {
    *out_ << "progress: " << corrida_.Feitas() << "/" << total_ << " transactions" << std::endl;
  }
  std::ostream* out_;
  const Corrida& corrida_;
  int total_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fim_ = false;
  std::thread thread_;
};

}  // namespace

// Items are name=weight pairs separated by commas. Unnamed weights stay 0, and a repeated name
// keeps its last weight. An item without '=', such as the empty item after a trailing comma, an
// unknown name or a zero total is refused, leaving `*out` unchanged.
bool LeMistura(std::string_view texto, Mistura* out) {
  Mistura m{0, 0, 0, 0};
  for (bool ultimo = false; !ultimo;) {
    const std::size_t virgula = texto.find(',');
    ultimo = virgula == std::string_view::npos;
    const std::string_view item = texto.substr(0, virgula);
    if (!ultimo) texto.remove_prefix(virgula + 1);
    const std::size_t igual = item.find('=');
    if (igual == std::string_view::npos) return false;
    const std::string_view nome = item.substr(0, igual);
    long peso = 0;
    if (!Inteiro(item.substr(igual + 1), 0, 1000000, &peso)) return false;
    int* campo = nome == "approve" ? &m.aprova
                 : nome == "deny"  ? &m.nega
                 : nome == "reverse" ? &m.estorna
                 : nome == "undo"  ? &m.desfaz
                                   : nullptr;
    if (campo == nullptr) return false;
    *campo = static_cast<int>(peso);
  }
  if (Soma(m) <= 0) return false;
  *out = m;
  return true;
}

Intencao IntencaoDe(const Mistura& m, std::uint64_t k) {
  // The floor of 1 keeps the modulo below defined when every weight is 0.
  const auto soma = static_cast<std::uint64_t>(std::max(Soma(m), 1));
  // A stride coprime with the sum visits every position once per `soma` transactions, so each
  // intent gets exactly its weight in every such run, and the intents interleave.
  std::uint64_t passo = soma * 618 / 1000 + 1;
  while (std::gcd(passo, soma) != 1) ++passo;
  // With the default-style weights 70,10,10,10 the sum is 100, and the stride starts at 62;
  // gcd(62,100) = 2, so it becomes 63. Then k = 3 gives 189 % 100 = 89, and 89 - 70 - 10 - 10 < 0
  // selects reverse.
  auto p = static_cast<long long>((k % soma) * passo % soma);
  if ((p -= m.aprova) < 0) return Intencao::kAprova;
  if ((p -= m.nega) < 0) return Intencao::kNega;
  if ((p -= m.estorna) < 0) return Intencao::kEstorna;
  // Reached only once approve, deny and reverse are used up; with no undo weight it falls back to
  // approve.
  return m.desfaz > 0 ? Intencao::kDesfaz : Intencao::kAprova;
}

// Nearest-rank percentiles over a sorted copy. With 10 samples, p50 is the 5th, p90 the 9th and
// p99 the 10th. No samples gives a default Percentis.
Percentis CalculaPercentis(std::vector<double> amostras) {
  Percentis p;
  if (amostras.empty()) return p;
  std::sort(amostras.begin(), amostras.end());
  const auto posto = [&amostras](double q) {
    const auto n = static_cast<double>(amostras.size());
    // The clamp keeps the rank within 1..n, so small quantiles still pick the first sample.
    const auto rank = static_cast<std::size_t>(std::ceil(q / 100.0 * n));
    return amostras[std::clamp<std::size_t>(rank, 1, amostras.size()) - 1];
  };
  p.p50 = posto(50);
  p.p90 = posto(90);
  p.p99 = posto(99);
  p.max = amostras.back();
  return p;
}

// Success means every terminal opened and every transaction ended as approved, denied, reversed or
// undone; any error, no-answer or not-sent case fails the run.
bool ResultadoCarga::Sucesso() const {
  const Contagem& c = contagem;
  return terminais_abertos == terminais &&
         c.aprovadas + c.negadas + c.estornadas + c.desfeitas == transacoes;
}

void ImprimeResultado(const ResultadoCarga& r, std::ostream& out) {
  const Contagem& c = r.contagem;
  const Percentis p = CalculaPercentis(r.latencias_ms);
  // Throughput counts answered transactions only, over the span from the last open to the last
  // join.
  const double tps = r.segundos > 0 ? static_cast<double>(r.latencias_ms.size()) / r.segundos : 0;
  out << "terminals: " << r.terminais_abertos << " opened of " << r.terminais << "\n"
      << "outcomes: approved=" << c.aprovadas << " denied=" << c.negadas
      << " reversed=" << c.estornadas << " undone=" << c.desfeitas
      << " no-answer=" << c.sem_resposta << " errors=" << c.erros
      << " not-sent=" << c.nao_enviadas << "\n"
      << "answers: unmatched=" << r.respostas_avulsas << " interim=" << r.respostas_interinas
      << (r.repeticoes_desfeitas > 0 ? " repeats-undone=" + std::to_string(r.repeticoes_desfeitas)
                                     : std::string())
      << "\n"
      << "throughput: " << Fixo(tps) << " transactions/s (" << r.latencias_ms.size() << " in "
      << Fixo(r.segundos) << " s)\n"
      << "latency ms: p50=" << Fixo(p.p50) << " p90=" << Fixo(p.p90) << " p99=" << Fixo(p.p99)
      << " max=" << Fixo(p.max) << "\n"
      << "result: " << (r.Sucesso() ? "ok" : "FAILED") << "\n";
}

// ---------------------------------------------------------------------------------------------

RoteadorRespostas::Chave RoteadorRespostas::ChaveDe(std::span<const std::uint8_t> msg) {
  // The key is the header bytes from kTerminal through kNumero inclusive. A message shorter than
  // the body offset gives an empty key, which Registra refuses.
  if (msg.size() < cab::kCorpo) return {};
  return Chave(msg.begin() + cab::kTerminal, msg.begin() + cab::kNumero + 1);
}

QX_RESULT RoteadorRespostas::Registra(std::span<const std::uint8_t> pedido) {
  Chave chave = ChaveDe(pedido);
  if (chave.empty()) return QX_EINVAL;
  std::lock_guard lock(mutex_);
  // try_emplace keeps an existing wait, so a duplicate registration is reported rather than
  // replacing it.
  const bool nova = esperas_.try_emplace(std::move(chave), std::make_unique<Espera>()).second;
  return nova ? QX_OK : QX_EEXIST;
}

QX_RESULT RoteadorRespostas::Aguarda(std::span<const std::uint8_t> pedido, int timeout_ms,
                                     Recebida* out) {
  std::unique_lock lock(mutex_);
  const auto it = esperas_.find(ChaveDe(pedido));
  if (it == esperas_.end() || out == nullptr) return QX_ENOENT;
  Espera& e = *it->second;
  // A negative timeout waits 0 ms. The wait ends early on delivery or when the router is ended.
  e.cv.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                [this, &e] { return e.pronta || encerrado_ != QX_OK; });
  QX_RESULT rc = QX_ETIMEDOUT;
  if (e.pronta) {
    *out = std::move(e.recebida);
    rc = QX_OK;
  } else if (encerrado_ != QX_OK) {
    rc = encerrado_;
  }
  // The entry is always erased, so each successful Registra is paired with exactly one Aguarda or
  // Cancela.
  esperas_.erase(it);
  return rc;
}

void RoteadorRespostas::Cancela(std::span<const std::uint8_t> pedido) {
  std::lock_guard lock(mutex_);
  esperas_.erase(ChaveDe(pedido));
}

bool RoteadorRespostas::Entrega(Recebida r) {
  std::lock_guard lock(mutex_);
  // Interim answers are only counted; they never complete a wait.
  if (r.resposta.subtipo == kSubAguarde) {
    ++interinas_;
    return false;
  }
  const auto it = esperas_.find(ChaveDe(r.mensagem));
  // No wait, or a wait already filled (as by a repeated request's second answer), makes the answer
  // unmatched.
  if (it == esperas_.end() || it->second->pronta) {
    ++avulsas_;
    return false;
  }
  Espera& e = *it->second;
  e.recebida = std::move(r);
  e.pronta = true;
  e.cv.notify_one();
  return true;
}

void RoteadorRespostas::Encerra(QX_RESULT motivo) {
  std::lock_guard lock(mutex_);
  // QX_OK is turned into QX_ECONNABORTED, so waiters always see a failure.
  encerrado_ = motivo == QX_OK ? QX_ECONNABORTED : motivo;
  for (auto& [chave, e] : esperas_) e->cv.notify_one();
}

int RoteadorRespostas::Avulsas() const {
  std::lock_guard lock(mutex_);
  return avulsas_;
}

int RoteadorRespostas::Interinas() const {
  std::lock_guard lock(mutex_);
  return interinas_;
}

// ---------------------------------------------------------------------------------------------

QX_RESULT ExecutaCarga(const OpcoesCarga& o, std::ostream* progresso, ResultadoCarga* out) {
  if (out == nullptr || o.terminais < 1 || o.transacoes < 0) return QX_EINVAL;
  Bytes prova;
  // Building an open for the highest terminal code validates the company before any queue is
  // opened; ExecutaCargaComando reads the QX_EINVAL that results as a bad company.
  if (MontaTerminal({o.empresa, CodigoTerminal(o.terminais - 1), kRota}, kSubAbre, 0, {},
                    &prova) != QX_OK) {
    return QX_EINVAL;
  }
  *out = ResultadoCarga{};
  out->terminais = o.terminais;
  out->transacoes = o.transacoes;
  std::unique_ptr<FilaPdv> fila;
  const QX_RESULT rc = FilaPdv::Abre(o.destino, o.timeout_ms, &fila);
  if (rc != QX_OK) return rc;

  RoteadorRespostas roteador;
  // Without --concurrency, every terminal may have a transaction in flight.
  const int vagas = o.concorrencia > 0 ? o.concorrencia : o.terminais;
  Corrida corrida(o, *fila, roteador, vagas);
  Relogio::time_point inicio, fim;
  {
    // The reader lives in this scope and stops only after every terminal thread has joined, so
    // late answers are still routed until then.
    Leitor leitor(*fila, roteador, [&corrida](const Recebida& r) { corrida.DesfazAvulsa(r); });
    std::vector<std::thread> terminais;
    for (int i = 0; i < o.terminais; ++i) {
      // The remainder is spread over the first terminals: 10 transactions over 3 terminals gives
      // 4, 3, 3.
      const int quota = o.transacoes / o.terminais + (i < o.transacoes % o.terminais ? 1 : 0);
      terminais.emplace_back([&corrida, i, quota] { corrida.Roda(i, quota); });
    }
    // The clock starts only after every terminal has opened, so opens are not counted in
    // throughput.
    corrida.EsperaAberturas();
    inicio = Relogio::now();
    {
      Progresso linhas(progresso, corrida, o.transacoes);
      for (std::thread& t : terminais) t.join();
      // `fim` is taken before the Progresso destructor prints its final line.
      fim = Relogio::now();
    }
  }
  out->contagem = corrida.TomaContagem();
  out->latencias_ms = corrida.TomaLatencias();
  out->terminais_abertos = corrida.TerminaisAbertos();
  out->respostas_avulsas = roteador.Avulsas();
  out->respostas_interinas = roteador.Interinas();
  out->repeticoes_desfeitas = corrida.RepeticoesDesfeitas();
  out->segundos = std::chrono::duration<double>(fim - inicio).count();
  return QX_OK;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr char kUsoCarga[] =
    "usage: kovpdv load --company C --terminals N --transactions M\n"
    "                   [--mix approve=70,deny=10,reverse=10,undo=10] [--concurrency K]\n"
    "                   [--progress] [--timeout S] [--root DIR] [--module N]\n"
    "                   [--amount A] [--deny-amount A] [--product P] [--repeat R]\n"
    "  N terminals PDV00001.. open and run M wallet transactions between them, one at a time\n"
    "  each; K transactions in flight at most (default N); S seconds for each answer (default\n"
    "  10). Deny transactions carry the deny amount (default 2.00), which the switch's scenario\n"
    "  must refuse; the others the amount (default 1.00). R percent of the transactions (but\n"
    "  those to be reversed), confirmations and non-confirmations are sent twice at once, as a\n"
    "  terminal that thinks the first was lost (default 0); an approval nobody waited for (a\n"
    "  repeat that reached the hub after the first one's answer) is not confirmed.\n";

struct Opcao {
  std::string_view nome;
  bool valor;
};
// --progress is the only option that takes no value, which LeOpcoes relies on.
constexpr Opcao kOpcoes[] = {
    {"--company", true}, {"--terminals", true}, {"--transactions", true}, {"--mix", true},
    {"--concurrency", true}, {"--progress", false}, {"--timeout", true}, {"--root", true},
    {"--module", true}, {"--amount", true}, {"--deny-amount", true}, {"--product", true},
    {"--repeat", true},
};

// Reads the command line into `*o`; `*progresso` for --progress. False with the reason on
// `err`.
bool LeOpcoes(std::span<const std::string_view> args, OpcoesCarga* o, bool* progresso,
              std::ostream& err) {
  bool tem_empresa = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto op = std::find_if(std::begin(kOpcoes), std::end(kOpcoes),
                                 [&](const Opcao& x) { return x.nome == args[i]; });
    if (op == std::end(kOpcoes)) {
      err << "kovpdv load: unknown option '" << args[i] << "'\n";
      return false;
    }
    // Only --progress reaches this branch.
    if (!op->valor) {
      *progresso = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      err << "kovpdv load: option " << op->nome << " needs a value\n";
      return false;
    }
    const std::string_view v = args[++i];
    const auto numero = [&](long minimo, long maximo, int* campo) {
      long n = 0;
      if (!Inteiro(v, minimo, maximo, &n)) {
        err << "kovpdv load: " << op->nome << " must be a number from " << minimo << " to "
            << maximo << "\n";
        return false;
      }
      *campo = static_cast<int>(n);
      return true;
    };
    bool ok = true;
    int segundos = 0;
    if (op->nome == "--company") {
      o->empresa = v;
      tem_empresa = true;
    } else if (op->nome == "--terminals") {
      ok = numero(1, 1000, &o->terminais);  // one thread each
    } else if (op->nome == "--transactions") {
      ok = numero(0, 10000000, &o->transacoes);
    } else if (op->nome == "--concurrency") {
      ok = numero(1, 99999, &o->concorrencia);
    } else if (op->nome == "--timeout") {
      // Timeouts of 1-3600 s become 1,000-3,600,000 ms.
      ok = numero(1, 3600, &segundos);
      o->timeout_ms = segundos * 1000;
    } else if (op->nome == "--module") {
      ok = numero(0, 1679615, &o->destino.modulo);
    } else if (op->nome == "--mix") {
      ok = LeMistura(v, &o->mistura);
      if (!ok) err << "kovpdv load: --mix takes approve=W,deny=W,reverse=W,undo=W\n";
    } else if (op->nome == "--repeat") {
      ok = numero(0, 100, &o->repete);
    } else if (op->nome == "--root") {
      o->destino.raiz = v;
    } else if (op->nome == "--amount") {
      o->valor_aprova = v;
    } else if (op->nome == "--deny-amount") {
      o->valor_nega = v;
    } else {
      o->produto = v;
    }
    if (!ok) return false;
  }
  if (!tem_empresa) err << "kovpdv load: --company is required\n";
  return tem_empresa;
}

}  // namespace

int ExecutaCargaComando(std::span<const std::string_view> args, std::ostream& out,
                        std::ostream& err) {
  if (!args.empty() && (args.front() == "--help" || args.front() == "-h")) {
    out << kUsoCarga;
    return 0;
  }
  OpcoesCarga o;
  bool progresso = false;
  if (!LeOpcoes(args, &o, &progresso, err)) {
    err << kUsoCarga;
    return 2;
  }
  const Mistura& m = o.mistura;
  out << "load: company " << o.empresa << ", " << o.terminais << " terminals, " << o.transacoes
      << " transactions, concurrency " << (o.concorrencia > 0 ? o.concorrencia : o.terminais)
      << ", mix approve=" << m.aprova << ",deny=" << m.nega << ",reverse=" << m.estorna
      << ",undo=" << m.desfaz << std::endl;
  ResultadoCarga r;
  const QX_RESULT rc = ExecutaCarga(o, progresso ? &out : nullptr, &r);
  // QX_EINVAL is reported as a bad company, since the company is the value ExecutaCarga validates
  // by building a message.
  if (rc == QX_EINVAL) {
    err << "kovpdv load: --company must be 1-8 letters or digits\n";
    return 2;
  }
  if (rc != QX_OK) {
    err << "kovpdv load: cannot reach the hub's queues (" << QX_ErrorName(rc) << ")\n";
    return 1;
  }
  ImprimeResultado(r, out);
  // The exit status is 1 for a run that reached the hub but did not succeed, and 2 for a command
  // line that was not understood.
  return r.Sucesso() ? 0 : 1;
}

}  // namespace pdv
