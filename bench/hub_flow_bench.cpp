// End to end: wallet transactions from simulated terminals through the hub (kovmirvak) and the
// switch simulator (kovsim), each the full three legs (CardQX start, acquirer, CardQX finish)
// and the terminal's confirmation, with the log and the audit on; against the same exchanges
// relayed by kovnullhub, which does none of the hub's work, in the same run. Target: at least
// 0.5 of the null hub's transactions per second, that is at most twice its time.
//
// The hub's live counters cost: the same flow with the counters on (the default) against
// [Mirvak] Contadores=0: within 5%.
//
// The recognition of repeated terminal requests: the same flow with it on (the default)
// against [Mirvak] DetectaRepeticao=0: within 5%.
//
// The durable log ([Mirvak] LogDuravel=1: every insert and rewrite and its mirror record on
// stable storage before a message reveals it, synced in groups by one thread) against the
// default: at least 0.25 of its throughput (within 4 times its time) at these 8 terminals, and
// a latency p99 within 6 sync times, the sync time (a 214-byte write and fdatasync in the
// installation's folder, median of 50) measured in the same run ("p99_syncs"; its own p99
// is "sync_p99_ms").
//
// Also the hub's resident memory after 100 000 transactions against after 1 000: within 10%.
//
// Each run gets a fresh installation root under /tmp and a queue namespace of its own; the
// processes are ended after it.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_flow_installation.h"

namespace {

using kovra_bench::Hub;
using kovra_bench::Instalacao;
using kovra_bench::OpcoesInstalacao;

constexpr int kTerminais = 8;
constexpr int kTransacoes = 10000;

// The installation of `hub` with `mirvak` added to the [Mirvak] settings of kovracfg.ini.
OpcoesInstalacao Opcoes(Hub hub, const char* mirvak = "") {
  OpcoesInstalacao o;
  o.hub = hub;
  if (*mirvak != '\0') o.kovracfg = std::string("[Mirvak]\n") + mirvak;
  return o;
}

// Times in ms of a 214-byte write and fdatasync of a file in `pasta`, over 50: the median and
// the 99th percentile (zeros when the file cannot be made).
struct TemposSync {
  double mediana = 0;
  double p99 = 0;
};
TemposSync MedeSync(const std::string& pasta) {
  const std::string caminho = pasta + "/sync.probe";
  const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return {};
  std::vector<double> tempos;
  const std::vector<char> registro(214, 'x');
  for (int i = 0; i < 50; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (::pwrite(fd, registro.data(), registro.size(), i * 214) < 0 || ::fdatasync(fd) != 0) break;
    tempos.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  ::unlink(caminho.c_str());
  if (tempos.empty()) return {};
  std::sort(tempos.begin(), tempos.end());
  return {tempos[tempos.size() / 2], tempos[tempos.size() * 99 / 100]};
}

void Fluxo(benchmark::State& state, const OpcoesInstalacao& opcoes) {
  for (auto _ : state) {
    Instalacao inst(opcoes);
    pdv::ResultadoCarga r;
    if (!inst.Pronta() || !inst.Carga(kTerminais, kTransacoes, &r)) {
      state.SkipWithError("the load did not run as intended");
      return;
    }
    state.SetIterationTime(r.segundos);
    const pdv::Percentis p = pdv::CalculaPercentis(r.latencias_ms);
    state.counters["tx/s"] = r.transacoes / r.segundos;
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    if (opcoes.kovracfg.find("LogDuravel=1") != std::string::npos) {
      const TemposSync sync = MedeSync(inst.Raiz());
      state.counters["sync_ms"] = sync.mediana;
      state.counters["sync_p99_ms"] = sync.p99;
      if (sync.mediana > 0) state.counters["p99_syncs"] = p.p99 / sync.mediana;
    }
  }
}

void BM_HubFlow(benchmark::State& state) { Fluxo(state, Opcoes(Hub::kMirvak)); }
void BM_HubFlowCountersOff(benchmark::State& state) {
  Fluxo(state, Opcoes(Hub::kMirvak, "Contadores=0\n"));
}
void BM_HubFlowRepeatCheckOff(benchmark::State& state) {
  Fluxo(state, Opcoes(Hub::kMirvak, "DetectaRepeticao=0\n"));
}
void BM_HubFlowDurable(benchmark::State& state) {
  Fluxo(state, Opcoes(Hub::kMirvak, "LogDuravel=1\n"));
}
void BM_NullHubFlow(benchmark::State& state) { Fluxo(state, Opcoes(Hub::kNulo)); }
BENCHMARK(BM_NullHubFlow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlowCountersOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlowRepeatCheckOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubFlowDurable)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
KOVRA_RATIO("BM_HubFlow/iterations:1/manual_time", "BM_NullHubFlow/iterations:1/manual_time", 2.0);
KOVRA_RATIO("BM_HubFlow/iterations:1/manual_time",
            "BM_HubFlowCountersOff/iterations:1/manual_time", 1.05);
KOVRA_RATIO("BM_HubFlow/iterations:1/manual_time",
            "BM_HubFlowRepeatCheckOff/iterations:1/manual_time", 1.05);
KOVRA_RATIO("BM_HubFlowDurable/iterations:1/manual_time", "BM_HubFlow/iterations:1/manual_time",
            4.0);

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
    Instalacao inst(Opcoes(Hub::kMirvak));
    pdv::ResultadoCarga r;
    if (!inst.Pronta() || !inst.Carga(kTerminais, 1000, &r)) {
      state.SkipWithError("the first load did not run as intended");
      return;
    }
    const long antes = RssKiB(inst.PidHub());
    if (!inst.Carga(kTerminais, 99000, &r)) {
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
