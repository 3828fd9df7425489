/*
 * Keeps process-wide hub counters and writes them to files. The counters cover request kinds,
 * transaction outcomes, in-flight and other tallies, plus a one-minute latency histogram.
 * Counters() and Estado() are heap objects that are never freed, so any thread can use them up to
 * process exit. Retrato() takes a snapshot from relaxed atomic loads and optional reader
 * callbacks; the two text builders format a snapshot as key=value lines and as Prometheus
 * exposition text, and GravaContadores replaces the files. A writer thread started by
 * IniciaEscritorContadores writes every second until ParaEscritorContadores stops and joins it,
 * and a run of failures is reported only once.
 */
#include "mirvak/hub_counters.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>

#include "basico/audit.h"
#include "basico/fault_point.h"
#include "basico/status_message.h"
#include "mirvak/hub_records.h"
#include "qxpr/clock.h"
#include "qxpr/file_replace.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/thread.h"

namespace mirvak {
namespace {

constexpr char kArquivoStats[] = "tmp/kovmirvak.stats";
constexpr char kArquivoMetricas[] = "kovmirvak.prom";
constexpr char kArquivoCfg[] = "config/kovracfg.ini";

std::int64_t AgoraEpoch() { return static_cast<std::int64_t>(std::time(nullptr)); }
// Monotonic seconds key the latency slices, so changes to the wall clock do not move events
// between slices.
std::int64_t SegundoMonotonico() { return QX_MonotonicMs() / 1000; }

// Names shared by both files, in the order of the enums.
constexpr std::array<const char*, static_cast<int>(TipoPedido::kN)> kNomesPedido = {
    "transaction", "open_close", "reversal", "confirmation", "non_confirmation", "other"};
constexpr std::array<const char*, static_cast<int>(Desfecho::kN)> kNomesDesfecho = {
    "approved", "refused", "undone", "timed_out", "reversed", "recovered"};

// Appends one formatted piece to `out`, whatever its length.
void Linha(std::string& out, const char* fmt, auto... args) {
  // A null buffer only measures the output. A result of zero or less means empty output or a
  // format error, and nothing is appended.
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return;
  const std::size_t antes = out.size();
  // The extra byte holds the NUL that snprintf writes; the resize below drops it again.
  out.resize(antes + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + antes, static_cast<std::size_t>(n) + 1, fmt, args...);
  out.resize(antes + static_cast<std::size_t>(n));
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- latency window -------------------------------------------------------------------

int JanelaLatencia::Balde(std::uint64_t micros) {
  // Values 0–15 µs each get a bucket of their own.
  if (micros < 16) return static_cast<int>(micros);
  const int e = std::bit_width(micros) - 1;  // 4.. for micros >= 16
  // Each power of two from 16 is split into 8 buckets by the three bits under the top bit. For
  // micros=100, e=6 and (100>>3)&7=4, so the bucket is 16+16+4=36.
  const int balde = 16 + (e - 4) * 8 + static_cast<int>((micros >> (e - 3)) & 7);
  // Anything past the last bucket is counted in it.
  return std::min(balde, kBaldes - 1);
}

std::uint64_t JanelaLatencia::MeioDoBalde(int balde) {
  if (balde < 16) return static_cast<std::uint64_t>(balde);
  // This inverts Balde. Bucket 36 gives e=6, width 8 and base 64+4·8=96, so it covers 96–103 and
  // the function returns 100.
  const int e = 4 + (balde - 16) / 8;
  const std::uint64_t largura = std::uint64_t{1} << (e - 3);
  const std::uint64_t base = (std::uint64_t{1} << e) + static_cast<std::uint64_t>((balde - 16) % 8) * largura;
  return base + largura / 2;
}

void JanelaLatencia::Registra(std::uint64_t micros, std::int64_t segundo) {
  std::lock_guard lock(mutex_);
  // There are 60 slices indexed by second mod 60; a slice still holding an older second is cleared
  // before it is reused.
  Fatia& f = fatias_[static_cast<std::size_t>(segundo % 60)];
  if (f.segundo != segundo) {
    f.segundo = segundo;
    f.n.fill(0);
  }
  ++f.n[static_cast<std::size_t>(Balde(micros))];
}

std::uint64_t JanelaLatencia::Quantil(double q, std::int64_t segundo, std::uint64_t* total) const {
  std::array<std::uint64_t, kBaldes> soma{};
  std::uint64_t n = 0;
  {
    std::lock_guard lock(mutex_);
    for (const Fatia& f : fatias_) {
      // Only slices from the 60 seconds ending at `segundo` are summed; negative, future and older
      // seconds are skipped.
      if (f.segundo < 0 || f.segundo > segundo || segundo - f.segundo >= 60) continue;
      for (int b = 0; b < kBaldes; ++b) {
        soma[static_cast<std::size_t>(b)] += f.n[static_cast<std::size_t>(b)];
        n += f.n[static_cast<std::size_t>(b)];
      }
    }
  }
  if (total != nullptr) *total = n;
  if (n == 0) return 0;
  // The smallest bucket at which at least q of the events lie (rank rounded up).
  const double alvo = q * static_cast<double>(n);
  std::uint64_t acumulado = 0;
  for (int b = 0; b < kBaldes; ++b) {
    acumulado += soma[static_cast<std::size_t>(b)];
    if (static_cast<double>(acumulado) >= alvo) return MeioDoBalde(b);
  }
  return MeioDoBalde(kBaldes - 1);
}

// ---- counters ---------------------------------------------------------------------------

ContadoresHub::ContadoresHub() : inicio_(AgoraEpoch()) {}

void ContadoresHub::RegistraLatencia(std::uint64_t micros) {
  // When counting is off, no latency is recorded.
  if (!Ligados()) return;
  latencia_.Registra(micros, SegundoMonotonico());
}

RetratoContadores ContadoresHub::Retrato() const {
  RetratoContadores r;
  r.inicio = inicio_;
  r.agora = AgoraEpoch();
  for (std::size_t i = 0; i < r.pedidos.size(); ++i) {
    r.pedidos[i] = pedidos_[i].load(std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < r.desfechos.size(); ++i) {
    r.desfechos[i] = desfechos_[i].load(std::memory_order_relaxed);
  }
  r.em_voo = EmVoo();
  // Each reader is optional; a missing one leaves its field at the snapshot's default.
  if (auto* ler = ler_timeouts_.load()) r.timeouts_armados = ler();
  if (auto* ler = ler_alarmes_.load()) r.alarmes_fila = ler();
  if (auto* ler = ler_recusas_.load()) r.remetentes_recusados = ler();
  r.respostas_descartadas = respostas_descartadas_.load(std::memory_order_relaxed);
  r.pedidos_repetidos = pedidos_repetidos_.load(std::memory_order_relaxed);
  r.orfaos = orfaos_.load(std::memory_order_relaxed);
  const std::int64_t segundo = SegundoMonotonico();
  // This call also fills eventos_minuto. Each Quantil call sums the window on its own, under its
  // own lock.
  r.latencia_p50_us = latencia_.Quantil(0.50, segundo, &r.eventos_minuto);
  r.latencia_p99_us = latencia_.Quantil(0.99, segundo, nullptr);
  return r;
}

void ContadoresHub::ContaFimDeVoo(std::uint8_t estado) {
  Desfecho d{};
  switch (estado) {
    // Only these four states count. Any other state returns without counting an outcome or leaving
    // flight, and "encerrada" is counted as refused.
    case reg::kEstadoAprovada: d = Desfecho::kAprovada; break;
    case reg::kEstadoEncerrada: d = Desfecho::kRecusada; break;
    case reg::kEstadoDesfeitaTimeout: d = Desfecho::kExpirada; break;
    case reg::kEstadoDesfeita: d = Desfecho::kDesfeita; break;
    default: return;
  }
  ContaDesfecho(d);
  SaiDeVoo();
}

TipoPedido TipoDoPedido(std::span<const std::uint8_t> msg) {
  // A message shorter than the header has its type and subtype unread and counts as "other".
  if (msg.size() < msg::kCorpo) return TipoPedido::kOutro;
  switch (msg[msg::kTipo]) {
    case msg::kTipoTransacao: {
      const std::uint8_t sub = msg[msg::kSubtipo];
      const bool abre_fecha = sub == msg::kSubAbre || sub == msg::kSubFecha ||
                              sub == msg::kSubAbreSemResposta || sub == msg::kSubFechaSemResposta;
      return abre_fecha ? TipoPedido::kAbreFecha : TipoPedido::kTransacao;
    }
    case msg::kTipoDesfazimento: return TipoPedido::kDesfazimento;
    case msg::kTipoConfirmacao: return TipoPedido::kConfirmacao;
    case msg::kTipoNaoConfirmacao: return TipoPedido::kNaoConfirmacao;
    default: return TipoPedido::kOutro;
  }
}

MedeTratamento::MedeTratamento() {
  // The timestamp is taken only while counting is on. The destructor records only a valid
  // timestamp, so an object built while counting was off records nothing.
  if (Contadores().Ligados()) QX_TimestampNow(&inicio_);
}

MedeTratamento::~MedeTratamento() {
  if (inicio_.valid != QX_TIMESTAMP_VALID) return;
  const std::int64_t us = QX_TimestampDiff(&inicio_, nullptr, QX_UNIT_US);
  // A negative difference is recorded as 0.
  Contadores().RegistraLatencia(static_cast<std::uint64_t>(us > 0 ? us : 0));
}

ContadoresHub& Contadores() {
  // Never destroyed (see the header).
  static ContadoresHub* const contadores = std::make_unique<ContadoresHub>().release();
  return *contadores;
}

// ---- the two texts -----------------------------------------------------------------------

std::string TextoEstatisticas(const RetratoContadores& r) {
  std::string out;
  Linha(out, "start_time_seconds=%lld\n", static_cast<long long>(r.inicio));
  Linha(out, "time_seconds=%lld\n", static_cast<long long>(r.agora));
  for (std::size_t i = 0; i < r.pedidos.size(); ++i) {
    Linha(out, "requests.%s=%llu\n", kNomesPedido[i], static_cast<unsigned long long>(r.pedidos[i]));
  }
  for (std::size_t i = 0; i < r.desfechos.size(); ++i) {
    Linha(out, "transactions.%s=%llu\n", kNomesDesfecho[i],
          static_cast<unsigned long long>(r.desfechos[i]));
  }
  Linha(out, "in_flight=%lld\n", static_cast<long long>(r.em_voo));
  Linha(out, "timeouts_armed=%lld\n", static_cast<long long>(r.timeouts_armados));
  Linha(out, "queue_wait_alarms=%llu\n", static_cast<unsigned long long>(r.alarmes_fila));
  Linha(out, "switch_answers_discarded=%llu\n",
        static_cast<unsigned long long>(r.respostas_descartadas));
  Linha(out, "senders_refused=%llu\n", static_cast<unsigned long long>(r.remetentes_recusados));
  Linha(out, "requests_repeated=%llu\n", static_cast<unsigned long long>(r.pedidos_repetidos));
  Linha(out, "orphaned=%llu\n", static_cast<unsigned long long>(r.orfaos));
  Linha(out, "handling_latency_us.p50=%llu\n", static_cast<unsigned long long>(r.latencia_p50_us));
  Linha(out, "handling_latency_us.p99=%llu\n", static_cast<unsigned long long>(r.latencia_p99_us));
  Linha(out, "handling_events_last_minute=%llu\n",
        static_cast<unsigned long long>(r.eventos_minuto));
  return out;
}

FigurasEstatisticas LeEstatisticas(std::string_view texto) {
  FigurasEstatisticas f;
  while (!texto.empty()) {
    // find gives npos on the last line without a newline, and min turns that into the rest of the
    // text; remove_prefix is clamped the same way.
    const std::size_t fim = std::min(texto.find('\n'), texto.size());
    const std::string_view linha = texto.substr(0, fim);
    texto.remove_prefix(std::min(fim + 1, texto.size()));
    const std::size_t igual = linha.find('=');
    if (igual != std::string_view::npos) {
      // Lines without '=' are skipped, the value is everything after the first '=', and a repeated
      // key keeps its last value.
      f.insert_or_assign(std::string(linha.substr(0, igual)), std::string(linha.substr(igual + 1)));
    }
  }
  return f;
}

std::string TextoMetricas(const RetratoContadores& r) {
  std::string out;
  // Every metric is preceded by its HELP and TYPE lines, with the name prefixed by kovmirvak_.
  const auto cabeca = [&out](const char* nome, const char* tipo, const char* ajuda) {
    Linha(out, "# HELP kovmirvak_%s %s\n# TYPE kovmirvak_%s %s\n", nome, ajuda, nome, tipo);
  };
  cabeca("start_time_seconds", "gauge", "Start of the hub process, seconds since the epoch.");
  Linha(out, "kovmirvak_start_time_seconds %lld\n", static_cast<long long>(r.inicio));
  cabeca("requests_total", "counter", "Terminal requests read, by kind.");
  for (std::size_t i = 0; i < r.pedidos.size(); ++i) {
    Linha(out, "kovmirvak_requests_total{kind=\"%s\"} %llu\n", kNomesPedido[i],
          static_cast<unsigned long long>(r.pedidos[i]));
  }
  cabeca("transactions_total", "counter", "Transactions ended, by outcome.");
  for (std::size_t i = 0; i < r.desfechos.size(); ++i) {
    Linha(out, "kovmirvak_transactions_total{outcome=\"%s\"} %llu\n", kNomesDesfecho[i],
          static_cast<unsigned long long>(r.desfechos[i]));
  }
  cabeca("in_flight", "gauge", "Transactions waiting for a switch leg now.");
  Linha(out, "kovmirvak_in_flight %lld\n", static_cast<long long>(r.em_voo));
  cabeca("timeouts_armed", "gauge", "Time-outs armed now.");
  Linha(out, "kovmirvak_timeouts_armed %lld\n", static_cast<long long>(r.timeouts_armados));
  cabeca("queue_wait_alarms_total", "counter", "Terminal requests the queue-wait alarm found late.");
  Linha(out, "kovmirvak_queue_wait_alarms_total %llu\n",
        static_cast<unsigned long long>(r.alarmes_fila));
  cabeca("switch_answers_discarded_total", "counter",
         "Switch answers that matched no transaction or repeated a handled leg.");
  Linha(out, "kovmirvak_switch_answers_discarded_total %llu\n",
        static_cast<unsigned long long>(r.respostas_descartadas));
  cabeca("senders_refused_total", "counter",
         "Datagrams dropped unread because their sender may not talk to the hub.");
  Linha(out, "kovmirvak_senders_refused_total %llu\n",
        static_cast<unsigned long long>(r.remetentes_recusados));
  cabeca("requests_repeated_total", "counter",
         "Transaction requests whose number was in flight: repeats and reused numbers.");
  Linha(out, "kovmirvak_requests_repeated_total %llu\n",
        static_cast<unsigned long long>(r.pedidos_repetidos));
  cabeca("orphaned_total", "counter",
         "Transactions in flight found without their time-out, or time-outs without one; healed.");
  Linha(out, "kovmirvak_orphaned_total %llu\n", static_cast<unsigned long long>(r.orfaos));
  cabeca("handling_latency_seconds", "gauge",
         "Time the hub took to handle one event, over the last minute.");
  // Microseconds become seconds with six decimals, so 100 µs is written as 0.000100.
  Linha(out, "kovmirvak_handling_latency_seconds{quantile=\"0.5\"} %.6f\n",
        static_cast<double>(r.latencia_p50_us) / 1e6);
  Linha(out, "kovmirvak_handling_latency_seconds{quantile=\"0.99\"} %.6f\n",
        static_cast<double>(r.latencia_p99_us) / 1e6);
  return out;
}

QX_RESULT GravaContadores(const RetratoContadores& r, const char* arquivo_stats,
                          const char* pasta_metricas) {
  // The stats file is always written; the metrics file is written only when a folder is given.
  QX_RESULT rc = QX_FileReplace(arquivo_stats, Bytes(TextoEstatisticas(r)), QX_REPLACE_NO_SYNC);
  if (pasta_metricas != nullptr && *pasta_metricas != '\0') {
    const std::string caminho = std::string(pasta_metricas) + "/" + kArquivoMetricas;
    const QX_RESULT m =
        QX_FileReplace(caminho.c_str(), Bytes(TextoMetricas(r)), QX_REPLACE_NO_SYNC);
    // A failure of the stats file takes precedence over the result of the metrics file.
    if (rc == QX_OK) rc = m;
  }
  return rc;
}

// ---- the writer thread -------------------------------------------------------------------

namespace {

struct Escritor {
  std::mutex mutex;
  std::condition_variable acorda;
  bool parar = false;
  QX_THREAD* thread = nullptr;
  char pasta[PATH_MAX] = {};
  bool falhou = false;  // a failure was reported and no write has succeeded since
};

Escritor& Estado() {
  static Escritor* const e = std::make_unique<Escritor>().release();  // as Contadores()
  return *e;
}

void GravaUmaVez(Escritor& e) {
  const QX_RESULT rc = GravaContadores(Contadores().Retrato(), kArquivoStats, e.pasta);
  if (rc == QX_OK) {
    e.falhou = false;
    return;
  }
  // Only the first failure of a run is reported; a later success clears the flag, so the next
  // failure is reported again.
  if (e.falhou) return;
  e.falhou = true;
  char texto[PATH_MAX + 64];
  QX_StrPrintf(texto, sizeof texto, "Erro %d ao gravar os contadores (%s%s%s)", rc, kArquivoStats,
               e.pasta[0] != '\0' ? ", " : "", e.pasta);
  QX_MensagemStatus("", "GravaContadores", __FILE__, __LINE__, texto);
  QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", "GravaContadores", __FILE__, __LINE__);
}

std::intptr_t CorpoEscritor(void*) {
  Escritor& e = Estado();
  std::unique_lock lock(e.mutex);
  while (!e.parar) {
    // The wait lasts one second or until `parar` is set, and the predicate covers spurious wakeups
    // and a stop flagged before the wait. After a stop, the loop still writes once more before it
    // exits.
    e.acorda.wait_for(lock, std::chrono::seconds(1), [&e] { return e.parar; });
    // The lock is released during the write, so ParaEscritorContadores can set `parar` without
    // waiting for file I/O.
    lock.unlock();
    basico::PontoDeFalha("contadores_grava");
    GravaUmaVez(e);
    lock.lock();
  }
  return 0;
}

}  // namespace

QX_RESULT IniciaEscritorContadores() {
  Escritor& e = Estado();
  // Counting is on by default; a value of 0 turns counting off and starts no thread, so no files
  // are written.
  if (QX_InifileGetInt("Mirvak", "Contadores", 1, kArquivoCfg) == 0) {
    Contadores().Liga(false);
    return QX_OK;  // no counting, no files
  }
  // An empty folder means no metrics file is written.
  QX_InifileGetString("Mirvak", "PastaMetricas", "", e.pasta, sizeof e.pasta, kArquivoCfg);
  // The first write runs on the calling thread before the writer thread exists, so the files
  // appear at once. A failure here is reported but does not stop the thread from starting.
  GravaUmaVez(e);
  return QX_ThreadInit(&e.thread, CorpoEscritor, nullptr, 0, nullptr);
}

QX_RESULT ParaEscritorContadores() {
  Escritor& e = Estado();
  // When counting was off or the thread was never started, there is nothing to stop.
  if (e.thread == nullptr) return QX_OK;
  {
    // The flag is set under the mutex so the writer cannot miss it between checking the predicate
    // and starting its wait.
    std::lock_guard lock(e.mutex);
    e.parar = true;
  }
  e.acorda.notify_all();
  const QX_RESULT rc = QX_ThreadJoin(e.thread, nullptr);
  // The handle is cleared, so a second call returns QX_OK at once.
  e.thread = nullptr;
  return rc;
}

}  // namespace mirvak
