// The site library's keyed table, timed queue and shared file handles against their floors.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <array>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "biblkovra/radix.h"
#include "biblkovra/shared_file.h"
#include "biblkovra/timed_queue.h"

namespace {

// Both the table and the map floor are filled with the same 1 000 keys, "terminal0" to
// "terminal999".
constexpr int kKeys = 1000;

std::string KeyOf(int i) { return "terminal" + std::to_string(i); }

void BM_RadixGetRelease(benchmark::State& state) {
  BK_RADIX* table = nullptr;
  BK_RadixCreate(&table, 64, nullptr);
  // Each key is got once and its result released at once, so every get in the timed loop below is
  // balanced by a release, as in setup.
  for (int i = 0; i < kKeys; ++i) BK_RadixDecreaseCounter(BK_RadixGet(table, KeyOf(i).c_str()));
  // The middle key, "terminal500", is looked up by both sides.
  const std::string key = KeyOf(kKeys / 2);
  for (auto _ : state) {
    void* r = BK_RadixGet(table, key.c_str());
    benchmark::DoNotOptimize(r);
    BK_RadixDecreaseCounter(r);
  }
  BK_RadixDestroy(table);
}
BENCHMARK(BM_RadixGetRelease);

// The floor: a lock, a find and an unlock per iteration on a map holding 64-byte values.
void BM_MapUnderMutex(benchmark::State& state) {
  std::map<std::string, std::array<char, 64>> map;
  std::mutex m;
  for (int i = 0; i < kKeys; ++i) map[KeyOf(i)] = {};
  const std::string key = KeyOf(kKeys / 2);
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(m);
    auto it = map.find(key);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_MapUnderMutex);

// 100 000 due entries put, then taken; items/s is the figure.
void BM_TimedQueuePutTake(benchmark::State& state) {
  constexpr int kEntries = 100000;
  BK_TIMEDQUEUE* q = nullptr;
  BK_TimedQueueCreate(&q);
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) BK_TimedQueuePut(q, nullptr, &i, sizeof i, 0);
    int v = 0;
    // Takes back as many entries as were put, so each iteration starts from the same queue.
    for (int i = 0; i < kEntries; ++i) BK_TimedQueueWait(q, &v, sizeof v, 1000);
  }
  // With 3 iterations this reports 300 000 items, so the items/s rate counts single puts rather
  // than iterations.
  state.SetItemsProcessed(state.iterations() * kEntries);
  BK_TimedQueueDestroy(q);
}
BENCHMARK(BM_TimedQueuePutTake)->Unit(benchmark::kMillisecond);

const std::string& HotFile() {
  // The lambda runs on first use only, so both open benchmarks share one empty file.
  static const std::string path = [] {
    char tmpl[] = "/tmp/kovra_shared_bench_XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    return std::string(tmpl);
  }();
  return path;
}

void BM_SharedOpenRelease(benchmark::State& state) {
  const std::string& path = HotFile();
  for (auto _ : state) {
    BK_SHAREDFILE* r = nullptr;
    BK_SharedFileOpen(&r, path.c_str(), QX_FILE_READWRITE | QX_FILE_OPEN_ALWAYS, nullptr, 60000);
    BK_SharedFileRelease(r);
  }
}
BENCHMARK(BM_SharedOpenRelease);

void BM_SysOpenClose(benchmark::State& state) {
  const std::string& path = HotFile();
  for (auto _ : state) close(open(path.c_str(), O_RDWR | O_CREAT, 0644));
}
BENCHMARK(BM_SysOpenClose);

// The table's get and release may cost at most twice the locked map look-up.
KOVRA_RATIO("BM_RadixGetRelease", "BM_MapUnderMutex", 2.0);
// "At least 5x faster": the shared open costs at most a fifth of open+close.
KOVRA_RATIO("BM_SharedOpenRelease", "BM_SysOpenClose", 0.2);

}  // namespace
