// Recovery at start against the running hub's time-outs: ending 10 000 transactions left in
// flight by an earlier run (RecuperaTransacoes: the walk of the day's log, each record checked
// and read again by its keys, its undo, the rewrite to state 5 and its audit entry) against
// ending as many in the running hub as their time-outs expire (verifica_timeout: the hub lock,
// the read by the keys of the time-out record, the undo and the rewrite). Both send the same
// undo messages (two identity messages a transaction) into outputs that only take them, and
// write the same log, audit and counters. Target: within 1.5 times the expiries' time.
//
// Each side gets its own 10 000 records of this module in flight (acquirer approved, CardQX's
// finish awaited) in one installation: the expiries in the previous day's file, which the
// recovery (run at noon) leaves alone, the recovery in today's.
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "basico/audit.h"
#include "basico/trace_sink.h"
#include "bench_ratio.h"
#include "hub_log_installation.h"
#include "mirvak/hub_records.h"
#include "mirvak/identity.h"
#include "mirvak/recovery.h"
#include "mirvak/saidas.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"

namespace {

using mirvak::ext::kTamId;
namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

constexpr int kTransacoes = 10000;
constexpr char kEmpresa[] = "LOJA0001";
constexpr char kTerminal[] = "PDV00001";

// Send-and-clear into nowhere.
void Descarta(void* msg, std::size_t n) { std::memset(msg, 0, n); }

// The installation, the log, the audit and the hub lock, once for the process.
bool Prepara() {
  static const bool pronta = [] {
    if (!kovra_bench::MakeLogInstallation("kovra-bench-recovery-")) return false;
    QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr);
    QX_AuditAbre(nullptr, nullptr, "329", "Description: bench", QX_AUDIT_TEXTO_TODO);
    mirvak::DefineSaidasPdv({Descarta, Descarta, nullptr});
    return QX_MutexCreate(&Gsemaforo, QX_MUTEX_ERRORCHECK) == QX_OK;
  }();
  return pronta;
}

// "MMDD" of the day `dias` days before today.
std::string Dia(int dias) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(dias) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char s[8];
  std::strftime(s, sizeof s, "%m%d", &tm);
  return s;
}

// Logs `n` transactions in flight at CardQX's finish on day `dia`; their NSUs in `nsus`.
bool Insere(const std::string& dia, int n, std::vector<std::string>* nsus) {
  mirvak::RegistroPrincipal r{};
  mirvak::RegistroExtensao e{};
  for (int i = 0; i < n; ++i) {
    r.fill(0);
    e.fill(0);
    mirvak::GravaTexto(r, reg::kTerminal, reg::kTamTerminal, kTerminal);
    mirvak::GravaTexto(r, reg::kEmpresa, reg::kTamEmpresa, kEmpresa);
    mirvak::GravaTexto(r, reg::kValor, reg::kTamValor, "10.00");
    r[reg::kEstado] = reg::kEstadoEmVoo;
    r[reg::kSubEstado] = reg::kSubEstadoFinalizaAprovada;
    r[reg::kTipoTrn] = 2;
    qxpr::StoreLE16(r, reg::kModulo, mirvak::kModuleNumber);
    mirvak::GravaTexto(e, ext::kIdCardQX, kTamId, "0102123456ER");
    mirvak::GravaTexto(e, ext::kCodRede, ext::kTamCodRede, "229");
    mirvak::GravaTexto(e, ext::kIdAdquirente, kTamId, "0102654321DL");
    const std::array<QX_LogPreenche, 2> preenche = {{{2, r.data() + reg::kNsu},
                                                     {4, r.data() + reg::kData}}};
    if (QX_LogInsereCacheV(nullptr, kEmpresa, kTerminal, r.data(), e.data(), dia.c_str(), 0,
                           preenche) != QX_OK) {
      return false;
    }
    nsus->emplace_back(mirvak::CampoTexto(r, reg::kNsu, reg::kTamNsu));
  }
  return true;
}

void BM_TimeoutExpiries(benchmark::State& state) {
  for (auto _ : state) {
    const std::string ontem = Dia(1);
    std::vector<std::string> nsus;
    if (!Prepara() || !Insere(ontem, kTransacoes, &nsus)) {
      state.SkipWithError("installation");
      return;
    }
    auto to = std::make_unique<mirvak::QX_REG_TIMEOUT>();
    std::memset(to.get(), 0, sizeof *to);
    std::memcpy(to->empresa.data(), kEmpresa, 8);
    std::memcpy(to->terminal.data(), kTerminal, 8);
    std::memcpy(to->data.data(), ontem.c_str(), 4);
    const auto inicio = std::chrono::steady_clock::now();
    for (const std::string& nsu : nsus) {
      std::memcpy(to->nsu.data(), nsu.c_str(), 6);
      verifica_timeout(to.get(), nullptr);
    }
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
    state.SetIterationTime(s.count());
    state.counters["per_tx_us"] = s.count() * 1e6 / kTransacoes;
  }
}

void BM_Recovery(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> nsus;
    if (!Prepara() || !Insere(Dia(0), kTransacoes, &nsus)) {
      state.SkipWithError("installation");
      return;
    }
    QX_TIME meio_dia{};
    QX_TimeNow(&meio_dia, QX_TIME_LOCAL);
    meio_dia.hour = 12;
    const auto inicio = std::chrono::steady_clock::now();
    mirvak::TravaOuTermina("BM_Recovery", true);  // inicializa holds the hub lock around it
    const mirvak::ResultadoRecuperacao r = mirvak::RecuperaTransacoes(meio_dia, "060000");
    mirvak::TravaOuTermina("BM_Recovery", false);
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
    if (r.desfeitas != kTransacoes) {
      state.SkipWithError("not every transaction was recovered");
      return;
    }
    state.SetIterationTime(s.count());
    state.counters["per_tx_us"] = s.count() * 1e6 / kTransacoes;
  }
}

BENCHMARK(BM_TimeoutExpiries)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recovery)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
KOVRA_RATIO("BM_Recovery/iterations:1/manual_time",
            "BM_TimeoutExpiries/iterations:1/manual_time", 1.5);

}  // namespace
