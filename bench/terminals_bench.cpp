// End to end with more and more terminals at once: the hub's flow as hub_flow_bench drives it
// (wallet transactions through kovmirvak and kovsim, log and audit on) from 1, 8, 64 and 256
// terminals, each with one transaction in flight, the same number of transactions in all.
// Every request must get its answer: a transaction left unanswered, an answer no terminal waited
// for or a terminal that did not open fails the case. Target: each case's time within 1.3 of the
// fastest case's (throughput within 1.3x of the best).
//
// The same with the durable log ([Mirvak] LogDuravel=1, its writes synced in groups by one
// thread, each message held until its writes are on stable storage): durable / non-durable
// throughput at least 0.5 at 64 terminals and 0.25 at 8 (times within 2 and 4), reported with
// the latency p99.
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_flow_installation.h"

namespace {

constexpr int kTransacoes = 2560;  // ten per terminal at 256

// Why the load `r` of `terminais` terminals lost requests or answers; empty when it lost none.
std::string Perdas(const pdv::ResultadoCarga& r, int terminais) {
  const pdv::Contagem& c = r.contagem;
  const int respondidas = static_cast<int>(r.latencias_ms.size());
  if (r.terminais_abertos == terminais && respondidas == kTransacoes && c.sem_resposta == 0 &&
      c.erros == 0 && c.nao_enviadas == 0 && r.respostas_avulsas == 0 && r.Sucesso()) {
    return "";
  }
  return "requests lost: " + std::to_string(respondidas) + " of " + std::to_string(kTransacoes) +
         " answered, " + std::to_string(c.sem_resposta) + " without answer, " +
         std::to_string(c.erros) + " errors, " + std::to_string(c.nao_enviadas) + " not sent, " +
         std::to_string(r.respostas_avulsas) + " unmatched answers, " +
         std::to_string(r.terminais_abertos) + " of " + std::to_string(terminais) +
         " terminals opened";
}

void Terminais(benchmark::State& state, const kovra_bench::OpcoesInstalacao& opcoes) {
  const int terminais = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kovra_bench::Instalacao inst(opcoes);
    pdv::ResultadoCarga r;
    if (!inst.Pronta()) {
      state.SkipWithError("the installation did not start");
      return;
    }
    inst.Carga(terminais, kTransacoes, &r);
    const std::string perdas = Perdas(r, terminais);
    if (!perdas.empty()) {
      state.SkipWithError(perdas.c_str());
      return;
    }
    state.SetIterationTime(r.segundos);
    state.counters["tx/s"] = r.transacoes / r.segundos;
    state.counters["answered"] = static_cast<double>(r.latencias_ms.size());
    state.counters["p99_ms"] = pdv::CalculaPercentis(r.latencias_ms).p99;
  }
}

void BM_Terminals(benchmark::State& state) { Terminais(state, kovra_bench::OpcoesInstalacao{}); }
void BM_TerminalsDurable(benchmark::State& state) {
  kovra_bench::OpcoesInstalacao o;
  o.kovracfg = "[Mirvak]\nLogDuravel=1\n";
  Terminais(state, o);
}
BENCHMARK(BM_Terminals)
    ->Arg(1)->Arg(8)->Arg(64)->Arg(256)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalsDurable)
    ->Arg(1)->Arg(8)->Arg(64)->Arg(256)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

KOVRA_RATIO_TO_BEST({"BM_Terminals/1/iterations:1/repeats:3/manual_time",
                     "BM_Terminals/8/iterations:1/repeats:3/manual_time",
                     "BM_Terminals/64/iterations:1/repeats:3/manual_time",
                     "BM_Terminals/256/iterations:1/repeats:3/manual_time"},
                    1.3);
KOVRA_RATIO("BM_TerminalsDurable/64/iterations:1/manual_time",
            "BM_Terminals/64/iterations:1/repeats:3/manual_time", 2.0);
KOVRA_RATIO("BM_TerminalsDurable/8/iterations:1/manual_time",
            "BM_Terminals/8/iterations:1/repeats:3/manual_time", 4.0);
