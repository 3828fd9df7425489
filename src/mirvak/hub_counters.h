// The hub's live counters: what it has handled since it started and what it holds now. The
// handlers count as they go (a few relaxed atomic additions, no lock but the latency window's);
// a writer thread turns a snapshot into two files once a second: tmp/kovmirvak.stats for
// `kovctl stats`, and, when a folder is configured, kovmirvak.prom in the text exposition
// format that a node metrics collector reads from a folder (docs/operations.md).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "qxpr/clock.h"
#include "qxpr/result.h"

namespace mirvak {

// Terminal requests, by the kind in their header.
enum class TipoPedido : int {
  kTransacao,
  kAbreFecha,  // a terminal opening or closing
  kDesfazimento,
  kConfirmacao,
  kNaoConfirmacao,
  kOutro,  // a header too short or of a kind the hub does not take
  kN
};

// The kind of the terminal request `msg` (30-byte header, then the body).
TipoPedido TipoDoPedido(std::span<const std::uint8_t> msg);

// How a transaction ended (or was ended) in this process.
enum class Desfecho : int {
  kAprovada,    // the terminal was told "approved"
  kRecusada,    // refused by a network, or closed as not approved
  kDesfeita,    // undone at the networks after a non-confirmation or a reversal during a leg
  kExpirada,    // undone by its time-out
  kEstornada,   // a terminal's reversal of an approved transaction
  kRecuperada,  // left in flight by an earlier run and undone at start
  kN
};

// What a snapshot holds: plain numbers, copied out of the live counters at one moment.
struct RetratoContadores {
  std::int64_t inicio = 0;  // start of the process, seconds since the epoch
  std::int64_t agora = 0;   // when the snapshot was taken, seconds since the epoch
  std::array<std::uint64_t, static_cast<int>(TipoPedido::kN)> pedidos{};
  std::array<std::uint64_t, static_cast<int>(Desfecho::kN)> desfechos{};
  std::int64_t em_voo = 0;
  std::int64_t timeouts_armados = 0;
  std::uint64_t alarmes_fila = 0;
  std::uint64_t respostas_descartadas = 0;
  std::uint64_t remetentes_recusados = 0;  // datagrams of senders the hub's queues do not take
  std::uint64_t pedidos_repetidos = 0;  // requests that found their number in flight
  std::uint64_t orfaos = 0;  // time-out invariant violations found (and healed)
  std::uint64_t latencia_p50_us = 0;  // over the last minute; 0 with no event in it
  std::uint64_t latencia_p99_us = 0;
  std::uint64_t eventos_minuto = 0;  // events behind the two figures above
};

// A latency histogram over the last 60 seconds: one slot per second of the monotonic clock,
// eight buckets per power of two of microseconds (a figure read back is within 12.5 % of
// the value recorded).
class JanelaLatencia {
 public:
  static constexpr int kBaldes = 16 + 36 * 8;  // up to 2^40 us

  // Adds one event of `micros` at second `segundo` (a monotonic count).
  void Registra(std::uint64_t micros, std::int64_t segundo);
  // The `q`-quantile (0 < q <= 1) of the events of the 60 seconds ending at `segundo`, as
  // the middle of its bucket; 0 when there are none. `total` (may be null) gets their count.
  std::uint64_t Quantil(double q, std::int64_t segundo, std::uint64_t* total) const;

  static int Balde(std::uint64_t micros);
  static std::uint64_t MeioDoBalde(int balde);

 private:
  struct Fatia {
    std::int64_t segundo = -1;
    std::array<std::uint32_t, kBaldes> n{};
  };
  mutable std::mutex mutex_;
  std::array<Fatia, 60> fatias_{};
};

class ContadoresHub {
 public:
  ContadoresHub();

  void ContaPedido(TipoPedido p) { Soma(pedidos_[static_cast<int>(p)]); }
  void ContaDesfecho(Desfecho d) { Soma(desfechos_[static_cast<int>(d)]); }
  // A transaction in flight in this process ended with its record rewritten in `estado`: it
  // leaves the in-flight count and counts as 2 approved, 4 refused (closed unapproved), 5
  // timed out, 6 undone. Nothing for 1 (still in flight, a leg follows) or any other state.
  void ContaFimDeVoo(std::uint8_t estado);
  void EntraEmVoo() {
    if (Ligados()) em_voo_.fetch_add(1, std::memory_order_relaxed);
  }
  void SaiDeVoo() {
    if (Ligados()) em_voo_.fetch_sub(1, std::memory_order_relaxed);
  }
  // The transactions in flight in this process now (0 while the counters are off).
  std::int64_t EmVoo() const { return em_voo_.load(std::memory_order_relaxed); }
  void ContaRespostaDescartada() { Soma(respostas_descartadas_); }
  // A transaction request that found its company, terminal and number in flight (a repeat or
  // a reused number, mirvak/repeticao.h).
  void ContaPedidoRepetido() { Soma(pedidos_repetidos_); }
  // One violation of the time-out invariant (mirvak/timeout_invariant.h), counted even while
  // the other counters are off: it says something is wrong.
  void ContaOrfao() { orfaos_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Orfaos() const { return orfaos_.load(std::memory_order_relaxed); }
  // Counting on (the default) or off: off, every call above and RegistraLatencia does
  // nothing, so the hub can be measured without them ([Mirvak] Contadores=0).
  void Liga(bool ligados) { ligados_.store(ligados, std::memory_order_relaxed); }
  bool Ligados() const { return ligados_.load(std::memory_order_relaxed); }
  // One handled event that took `micros` under the hub lock.
  void RegistraLatencia(std::uint64_t micros);
  // The reader of the armed time-outs, asked at each snapshot (null: 0).
  void DefineLeitorTimeouts(std::int64_t (*ler)()) { ler_timeouts_ = ler; }
  // The reader of the requests the queue-wait alarm found late, asked at each snapshot (null: 0).
  void DefineLeitorAlarmes(std::uint64_t (*ler)()) { ler_alarmes_ = ler; }
  void DefineLeitorRecusas(std::uint64_t (*ler)()) { ler_recusas_ = ler; }

  RetratoContadores Retrato() const;

 private:
  void Soma(std::atomic<std::uint64_t>& c) {
    if (Ligados()) c.fetch_add(1, std::memory_order_relaxed);
  }

  std::int64_t inicio_;
  std::array<std::atomic<std::uint64_t>, static_cast<int>(TipoPedido::kN)> pedidos_{};
  std::array<std::atomic<std::uint64_t>, static_cast<int>(Desfecho::kN)> desfechos_{};
  std::atomic<bool> ligados_{true};
  std::atomic<std::int64_t> em_voo_{0};
  std::atomic<std::uint64_t> respostas_descartadas_{0};
  std::atomic<std::uint64_t> pedidos_repetidos_{0};
  std::atomic<std::uint64_t> orfaos_{0};
  std::atomic<std::int64_t (*)()> ler_timeouts_{nullptr};
  std::atomic<std::uint64_t (*)()> ler_alarmes_{nullptr};
  std::atomic<std::uint64_t (*)()> ler_recusas_{nullptr};
  JanelaLatencia latencia_;
};

// The process's counters (made on first use, never destroyed, so a handler counting while the
// process exits never meets a freed object).
ContadoresHub& Contadores();

// Measures one event the hub handles (a terminal request, a switch answer, an expiry) from its
// construction to its destruction, both under the hub lock, into Contadores()' latency window.
// Nothing is measured while the counters are off.
class MedeTratamento {
 public:
  MedeTratamento();
  ~MedeTratamento();
  MedeTratamento(const MedeTratamento&) = delete;
  MedeTratamento& operator=(const MedeTratamento&) = delete;

 private:
  QX_TIMESTAMP inicio_{};
};

// The snapshot as the stats file holds it: one "name=value" line per figure, names as in the
// metrics file less their "kovmirvak_" prefix and label syntax (docs/operations.md).
std::string TextoEstatisticas(const RetratoContadores& r);

// The figures of a stats text, by name: every "name=value" line (other lines are passed over,
// a name repeated keeps its last value).
using FigurasEstatisticas = std::map<std::string, std::string, std::less<>>;
FigurasEstatisticas LeEstatisticas(std::string_view texto);
// The snapshot in the text exposition format (HELP and TYPE lines, counters ending in
// "_total"), metric names beginning with "kovmirvak_".
std::string TextoMetricas(const RetratoContadores& r);

// Writes both files for `r`: `arquivo_stats` always, `pasta_metricas` + "/kovmirvak.prom"
// when `pasta_metricas` is not empty; each replaced whole (a reader never sees half a file).
// Returns QX_OK or the first failure.
QX_RESULT GravaContadores(const RetratoContadores& r, const char* arquivo_stats,
                          const char* pasta_metricas);

// The writer thread: once a second a snapshot of Contadores() into the files above. A failure
// is reported once (audit level 17 and a status message) until a write succeeds again; the
// hub goes on either way. Iniciar reads config/kovracfg.ini: [Mirvak] Contadores = 0 turns the
// counters off (Liga(false)) and starts nothing; [Mirvak] PastaMetricas names the metrics
// folder (default none; the folder must exist). Parar writes one last snapshot and joins the thread;
// both return QX_OK or the thread's start/join failure and may be called once each.
QX_RESULT IniciaEscritorContadores();
QX_RESULT ParaEscritorContadores();

}  // namespace mirvak
