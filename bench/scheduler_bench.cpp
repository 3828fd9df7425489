// The time-out scheduler with a busy hub's load armed: one insert and the remove of the same
// key, as a transaction whose answer arrives in time costs. The floor for context is an
// ordered multimap keyed by due time under a mutex, with a side index by key. The cost must not
// grow with the number armed: with 100 000 armed, within 2 of the cost with 10.
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "basico/timeout_scheduler.h"
#include "bench_ratio.h"

namespace {

// Entries armed beside the measured pair: the figure against the floor is for 10 000; the other
// loads (10 to 100 000) show how the cost grows with the number armed.
constexpr int kArmed = 10000;
constexpr int kSeconds = 3600;  // the hub's time-out of a transaction

// A time-out record of the hub's size class.
struct Record {
  std::array<char, 512> bytes{};
};

void Ignore(void*, void*) {}

// Company, terminal and request number of armed entry `i`.
struct Fields {
  char empresa[16];
  char terminal[16];
  char pedido[8];
};

Fields FieldsOf(int i) {
  Fields f{};
  std::snprintf(f.empresa, sizeof f.empresa, "EMP%05d", i % 100);
  std::snprintf(f.terminal, sizeof f.terminal, "T%07d", i / 100);
  std::snprintf(f.pedido, sizeof f.pedido, "%03d", i % 1000);
  return f;
}

void BM_SchedulerInsertRemove(benchmark::State& state) {
  QX_SchedulerTimeoutPrepare(15, Ignore, sizeof(Record));
  const Record record{};
  for (int i = 0; i < state.range(0); ++i) {
    const Fields f = FieldsOf(i);
    QX_SchedulerTimeoutInsert(f.empresa, f.terminal, f.pedido, nullptr, nullptr, &record,
                              sizeof record, kSeconds);
  }
  Record out;
  for (auto _ : state) {
    // The newest entry is due last, as a fresh transaction is among those already in flight.
    QX_SchedulerTimeoutInsert("NOVA", "TERM9999", "999", nullptr, nullptr, &record,
                              sizeof record, kSeconds);
    const QX_RESULT rc =
        QX_SchedulerTimeoutRemove("NOVA", "TERM9999", "999", nullptr, nullptr, &out, sizeof out);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
  QX_SchedulerTimeoutShutdown();
}
BENCHMARK(BM_SchedulerInsertRemove)->Arg(10)->Arg(100)->Arg(1000)->Arg(kArmed)->Arg(100000);

// Floor: due-time multimap plus key index under one mutex, records copied in and out.
void BM_MultimapInsertErase(benchmark::State& state) {
  using Due = std::chrono::steady_clock::time_point;
  std::multimap<Due, std::pair<std::string, Record>> queue;
  std::unordered_map<std::string, decltype(queue)::iterator> by_key;
  std::mutex m;
  const Record record{};
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  for (int i = 0; i < state.range(0); ++i) {
    const Fields f = FieldsOf(i);
    const std::string key = std::string(f.empresa) + f.terminal + f.pedido;
    by_key[key] = queue.emplace(later, std::make_pair(key, record));
  }
  Record out;
  for (auto _ : state) {
    const std::string key = "NOVATERM9999999";
    {
      std::lock_guard<std::mutex> hold(m);
      const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
      by_key[key] = queue.emplace(due, std::make_pair(key, record));
    }
    {
      std::lock_guard<std::mutex> hold(m);
      const auto it = by_key.find(key);
      out = it->second->second.second;
      queue.erase(it->second);
      by_key.erase(it);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultimapInsertErase)->Arg(kArmed);

}  // namespace

KOVRA_RATIO("BM_SchedulerInsertRemove/100000", "BM_SchedulerInsertRemove/10", 2.0);
