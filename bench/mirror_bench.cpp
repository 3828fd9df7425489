// The mirror log: inserts of the hub's records into the transaction log with the mirror on
// (each record also appended to the day's export file under its lock) against the same
// inserts with the mirror's hook taken out, in the same run. Target: at least 0.7 of the
// inserts per second, that is at most 1/0.7 of the time per insert.

#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_log_installation.h"
#include "nbibllog/log.h"

namespace {

using Records = kovra_bench::HubRecords;

// The mirror's hook, taken from the log once the definition has started the mirror.
QX_LOG_ESPELHO g_hook = nullptr;

// A temporary root with a company file and the mirror switched on; the log defined.
bool Installation() {
  static const bool ready = [] {
    if (!kovra_bench::MakeLogInstallation("kovra-bench-mirror-",
                                          "[EspelhoLog]\nGeraEspelhoLog=1\n")) {
      return false;
    }
    g_hook = QX_LogDefineEspelho(nullptr);
    return g_hook != nullptr;
  }();
  return ready;
}

// A day of its own for every run of a case ("MMDD", from January on), so that each run starts
// with empty files and none fills a day's numbering.
std::string NextDay() {
  static int n = 0;
  const int day = n++;
  char mmdd[8];
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", 1 + (day / 28) % 12, 1 + day % 28);
  return mmdd;
}

void Inserts(benchmark::State& state, bool mirror) {
  if (!Installation()) {
    state.SkipWithError("installation set-up failed");
    return;
  }
  QX_LogDefineEspelho(mirror ? g_hook : nullptr);
  Records r;
  char nsu[7];
  const QX_LogPreenche fill[] = {{2, nsu}};
  const std::string day = NextDay();
  for (auto _ : state) {
    if (QX_LogInsereCacheV(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                           day.c_str(), 0, fill) != QX_OK) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  QX_LogDefineEspelho(nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_InsertMirrorOff(benchmark::State& state) { Inserts(state, false); }
void BM_InsertMirrorOn(benchmark::State& state) { Inserts(state, true); }
BENCHMARK(BM_InsertMirrorOff);
BENCHMARK(BM_InsertMirrorOn);

KOVRA_RATIO("BM_InsertMirrorOn", "BM_InsertMirrorOff", 1.0 / 0.7);

}  // namespace
