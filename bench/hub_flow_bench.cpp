// End to end: wallet transactions from simulated terminals through the hub (kovmirvak) and the
// switch simulator (kovsim), each the full three legs (CardQX start, acquirer, CardQX finish)
// and the terminal's confirmation, with the log and the audit on; against the same exchanges
// relayed by kovnullhub, which does none of the hub's work, in the same run. Target: at least
// 0.5 of the null hub's transactions per second, that is at most twice its time.
//
// The hub's live counters cost: the same flow with the counters on (the default) against
// [Mirvak] Contadores=0: within 5%.
//
// Also the hub's resident memory after 100 000 transactions against after 1 000: within 10%.
//
// Each run gets a fresh installation root under /tmp and a queue namespace of its own; the
// processes are ended after it.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "e2e/processo.h"
#include "pdv/pdv_load.h"

namespace {

constexpr int kTerminais = 8;
constexpr int kTransacoes = 10000;

enum class Hub { kNulo, kMirvak, kMirvakSemContadores };

// One installation with kovsim and the hub (or the null hub) running in it.
class Instalacao {
 public:
  explicit Instalacao(Hub hub) {
    static std::atomic<int> n{0};
    std::string modelo = "/tmp/kovra-bench-hub-XXXXXX";
    if (::mkdtemp(modelo.data()) == nullptr) return;
    raiz_ = modelo;
    const std::string ns = "bench-hub-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    ::setenv("KOVRA_DIR", raiz_.c_str(), 1);
    ::setenv("KOVRA_MAILSLOT_NS", ns.c_str(), 1);
    if (!e2e::PreparaInstalacao(raiz_, {"LOJA0001"})) return;
    if (hub == Hub::kMirvakSemContadores) {
      std::ofstream(raiz_ + "/config/kovracfg.ini", std::ios::app) << "[Mirvak]\nContadores=0\n";
    }
    if (!sim_.Inicia({KOVSIM, raiz_, "329", "", ""}, raiz_ + "/kovsim.out")) return;
    if (hub == Hub::kNulo) {
      pronto_ = hub_.Inicia({KOVNULLHUB, raiz_}, raiz_ + "/hub.out");
    } else {
      pronto_ = hub_.Inicia({KOVMIRVAK}, raiz_ + "/hub.out");
    }
  }
  ~Instalacao() {
    hub_.Termina();
    sim_.Termina();
    std::error_code ec;
    if (!raiz_.empty()) std::filesystem::remove_all(raiz_, ec);
  }

  bool Pronta() const { return pronto_; }
  pid_t PidHub() const { return hub_.Pid(); }

  // Runs `transacoes` approved and confirmed transactions from the terminals. False when any
  // did not end as intended.
  bool Carga(int transacoes, pdv::ResultadoCarga* r) const {
    pdv::OpcoesCarga o;
    o.destino.raiz = raiz_;
    o.empresa = "LOJA0001";
    o.terminais = kTerminais;
    o.transacoes = transacoes;
    o.mistura = pdv::Mistura{100, 0, 0, 0};
    return pdv::ExecutaCarga(o, nullptr, r) == QX_OK && r->Sucesso();
  }

 private:
  std::string raiz_;
  e2e::Processo sim_;
  e2e::Processo hub_;
  bool pronto_ = false;
};

void Fluxo(benchmark::State& state, Hub hub) {
  for (auto _ : state) {
    Instalacao inst(hub);
    pdv::ResultadoCarga r;
    if (!inst.Pronta() || !inst.Carga(kTransacoes, &r)) {
      state.SkipWithError("the load did not run as intended");
      return;
    }
    state.SetIterationTime(r.segundos);
    const pdv::Percentis p = pdv::CalculaPercentis(r.latencias_ms);
    state.counters["tx/s"] = r.transacoes / r.segundos;
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
  }
}

void BM_HubFlow(benchmark::State& state) { Fluxo(state, Hub::kMirvak); }
void BM_HubFlowCountersOff(benchmark::State& state) { Fluxo(state, Hub::kMirvakSemContadores); }
void BM_NullHubFlow(benchmark::State& state) { Fluxo(state, Hub::kNulo); }
BENCHMARK(BM_NullHubFlow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlowCountersOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
KOVRA_RATIO("BM_HubFlow/iterations:1/manual_time", "BM_NullHubFlow/iterations:1/manual_time", 2.0);
KOVRA_RATIO("BM_HubFlow/iterations:1/manual_time",
            "BM_HubFlowCountersOff/iterations:1/manual_time", 1.05);

// Resident set of process `pid` in KiB (0 when it cannot be read).
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string chave;
  long valor = 0;
  while (in >> chave) {
    if (chave == "VmRSS:") {
      in >> valor;
      return valor;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

void BM_HubMemory(benchmark::State& state) {
  for (auto _ : state) {
    Instalacao inst(Hub::kMirvak);
    pdv::ResultadoCarga r;
    if (!inst.Pronta() || !inst.Carga(1000, &r)) {
      state.SkipWithError("the first load did not run as intended");
      return;
    }
    const long antes = RssKiB(inst.PidHub());
    if (!inst.Carga(99000, &r)) {
      state.SkipWithError("the second load did not run as intended");
      return;
    }
    const long depois = RssKiB(inst.PidHub());
    state.counters["rss_1k_KiB"] = static_cast<double>(antes);
    state.counters["rss_100k_KiB"] = static_cast<double>(depois);
    const double razao = antes > 0 ? static_cast<double>(depois) / antes : 0;
    std::printf("ratio hub RSS after 100000 / after 1000 transactions = %.2f (target <= 1.10) %s\n",
                razao, razao > 0 && razao <= 1.10 ? "ok" : "OVER");
  }
}
BENCHMARK(BM_HubMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace
