// The search a reversal makes when the hub no longer knows the terminal's last transaction: the
// company's day walked backwards from the newest record until the terminal's latest one, as the
// hub walks it (main and extension record of every record read). The day holds 500 000 records;
// the terminal's transaction lies k records back (k = 10, 10 000, 100 000, 500 000, the record
// found counted). Reported: the latency of one search and the records it reads per second.
// Target: at least a million records per second from the page cache, read as the ratio of the
// search's time to the time a million-per-second walk of the same records would take (at most 1).
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_log_installation.h"
#include "nbibllog/log_search.h"

namespace {

constexpr int kDay = 500000;
constexpr int kDepths[] = {10, 10000, 100000, 500000};

// The terminal whose latest transaction lies `k` records back.
std::string TerminalAt(int k) {
  char t[16];
  std::snprintf(t, sizeof t, "R%07d", k);
  return t;
}

// The day of the benchmark: a temporary installation whose day file holds kDay records, the
// record k back from the end belonging to TerminalAt(k) for every depth, the others to
// PDV00001. Made once per run.
bool Day() {
  static const bool ready = [] {
    if (!kovra_bench::MakeLogInstallation("kovra-bench-search-", kovra_bench::kMirrorOff,
                                          kovra_bench::kMillionRecordDay)) {
      return false;
    }
    return kovra_bench::InsertHubRecords(kDay, [](int i, kovra_bench::HubRecords& r) {
      std::string terminal = "PDV00001";
      for (int k : kDepths) {
        if (i == kDay - k) terminal = TerminalAt(k);
      }
      std::memcpy(r.main.data() + nbibllog::kHubTerminalAt, terminal.data(), 8);
    });
  }();
  return ready;
}

// Walks today's day of LOJA0001 backwards until the record of `terminal`; the records read in
// `*read`. False when the search could not start or ended without finding it.
bool Search(const std::string& terminal, int* read) {
  QX_LogBusca* b = nullptr;
  if (QX_LogIniciaBusca(nullptr, &b, "LOJA0001", nullptr, nullptr, nullptr, QX_LOG_BUSCA_TRAS,
                        0) != QX_OK) {
    return false;
  }
  kovra_bench::HubRecords r;
  bool found = false;
  *read = 0;
  while (!found && QX_LogLeBusca(nullptr, b, r.main.data(), r.extension.data()) == QX_OK) {
    ++*read;
    found = std::memcmp(r.main.data() + nbibllog::kHubTerminalAt, terminal.data(), 8) == 0;
  }
  QX_LogFinalizaBusca(&b);
  return found;
}

void BM_ReversalSearch(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (!Day()) {
    state.SkipWithError("the day could not be filled");
    return;
  }
  const std::string terminal = TerminalAt(k);
  int read = 0;
  for (auto _ : state) {
    if (!Search(terminal, &read) || read != k) {
      state.SkipWithError("the search did not find the transaction k records back");
      return;
    }
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(k) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReversalSearch)
    ->Arg(10)->Arg(10000)->Arg(100000)->Arg(500000)
    ->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: the time a walk of k records takes at exactly a million records per second.
void BM_MillionRecordsPerSecond(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(static_cast<double>(state.range(0)) / 1e6);
}
BENCHMARK(BM_MillionRecordsPerSecond)
    ->Arg(10)->Arg(10000)->Arg(100000)->Arg(500000)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

KOVRA_RATIO("BM_ReversalSearch/10000/real_time", "BM_MillionRecordsPerSecond/10000/manual_time", 1.0);
KOVRA_RATIO("BM_ReversalSearch/100000/real_time", "BM_MillionRecordsPerSecond/100000/manual_time", 1.0);
KOVRA_RATIO("BM_ReversalSearch/500000/real_time", "BM_MillionRecordsPerSecond/500000/manual_time", 1.0);
