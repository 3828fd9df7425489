// End to end with a day already full: the hub's flow as hub_flow_bench drives it (wallet
// transactions from 8 terminals through kovmirvak and kovsim, log and audit on) with the day's
// log holding 0, 100 000 and 500 000 records before the first transaction. Target: the flow
// over 500 000 records within 1.2 of its time over an empty day (inserts must not slow with
// the file's size).
//
// The full days are written once per run through the log's own insert into a day numbered up
// to a million records, and copied into each installation's log folder before its hub starts;
// every case runs with that numbering.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_flow_installation.h"
#include "hub_log_installation.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTerminais = 8;
constexpr int kTransacoes = 3000;

// The log folder of a day holding `records` records (100 000 or 500 000), made on first use;
// empty when it could not be made.
fs::path FullDay(int records) {
  static const fs::path kept = [] {
    if (!kovra_bench::MakeLogInstallation("kovra-bench-day-", kovra_bench::kMirrorOff,
                                          kovra_bench::kMillionRecordDay)) {
      return fs::path();
    }
    const auto same = [](int, kovra_bench::HubRecords&) {};
    const fs::path root = fs::current_path();
    std::error_code ec;
    if (!kovra_bench::InsertHubRecords(100000, same)) return fs::path();
    fs::copy(root / "log", root / "day-100000", fs::copy_options::recursive, ec);
    if (ec || !kovra_bench::InsertHubRecords(400000, same)) return fs::path();
    return root;
  }();
  if (kept.empty()) return kept;
  return records == 100000 ? kept / "day-100000" : kept / "log";
}

// Whether every file of the day `dia` grew in the log folder of `raiz` (the hub wrote into the
// full day rather than into files of its own).
bool DayGrew(const fs::path& dia, const std::string& raiz) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dia, ec)) {
    if (!e.is_regular_file()) continue;
    const fs::path there = fs::path(raiz) / "log" / fs::relative(e.path(), dia);
    if (fs::file_size(there, ec) <= e.file_size() || ec) return false;
  }
  return !ec;
}

void BM_FlowOverFullDay(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  kovra_bench::OpcoesInstalacao o;
  o.conflog = kovra_bench::kMillionRecordDay;
  if (records > 0 && (o.log_inicial = FullDay(records)).empty()) {
    state.SkipWithError("the full day could not be written");
    return;
  }
  for (auto _ : state) {
    kovra_bench::Instalacao inst(o);
    pdv::ResultadoCarga r;
    if (!inst.Pronta() || !inst.Carga(kTerminais, kTransacoes, &r)) {
      state.SkipWithError("the load did not run as intended");
      return;
    }
    if (records > 0 && !DayGrew(o.log_inicial, inst.Raiz())) {
      state.SkipWithError("the hub did not write into the full day");
      return;
    }
    state.SetIterationTime(r.segundos);
    state.counters["tx/s"] = r.transacoes / r.segundos;
  }
}
BENCHMARK(BM_FlowOverFullDay)
    ->Arg(0)->Arg(100000)->Arg(500000)
    ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

KOVRA_RATIO("BM_FlowOverFullDay/500000/iterations:1/repeats:3/manual_time",
            "BM_FlowOverFullDay/0/iterations:1/repeats:3/manual_time", 1.2);
