// Uncontended lock + unlock of each mutex kind of the runtime, next to a bare std::mutex.
//
// glibc leaves out the atomic instructions of a plain mutex while a process has a single
// thread, which makes std::mutex (and the runtime's kinds built on a plain mutex) look much
// cheaper than they are in the hub, which always runs several threads. So every case runs in
// both regimes: the ".../single" runs first, then the first ".../threaded" run starts and joins
// one helper thread (a process never returns to the single-threaded regime).
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qxpr/mutex.h"

namespace {

void EnterRegime(bool threaded) {
  if (threaded) {
    static const bool entered = [] {
      std::thread([] {}).join();
      return true;
    }();
    benchmark::DoNotOptimize(entered);
  }
}

void StdMutex(benchmark::State& state, bool threaded) {
  EnterRegime(threaded);
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}

void QxMutex(benchmark::State& state, std::uint32_t kind, bool threaded) {
  EnterRegime(threaded);
  QX_MUTEX m{};
  if (QX_MutexCreate(&m, kind) != QX_OK) {
    state.SkipWithError("QX_MutexCreate failed");
    return;
  }
  for (auto _ : state) {
    QX_MutexLock(&m);
    QX_MutexUnlock(&m);
  }
  QX_MutexDestroy(&m);
}

void RegisterRegime(bool threaded) {
  const char* const suffix = threaded ? "/threaded" : "/single";
  benchmark::RegisterBenchmark((std::string("StdMutex") + suffix).c_str(), StdMutex, threaded);
  const struct {
    const char* name;
    std::uint32_t kind;
  } kinds[] = {
      {"Recursive", QX_MUTEX_RECURSIVE},
      {"ErrorChecking", QX_MUTEX_ERRORCHECK},
      {"ProcessShared", QX_MUTEX_SHARED},
      {"Static", QX_MUTEX_STATIC},
  };
  for (const auto& k : kinds) {
    benchmark::RegisterBenchmark((std::string("QxMutex/") + k.name + suffix).c_str(), QxMutex,
                                 k.kind, threaded);
  }
}

const bool kRegistered = [] {
  RegisterRegime(false);
  RegisterRegime(true);
  return true;
}();

// The hub always runs several threads: the threaded regime carries the targets.
KOVRA_RATIO("QxMutex/Recursive/threaded", "StdMutex/threaded", 1.5);
KOVRA_RATIO("QxMutex/ErrorChecking/threaded", "StdMutex/threaded", 1.5);
KOVRA_RATIO("QxMutex/ProcessShared/threaded", "StdMutex/threaded", 1.5);
KOVRA_RATIO("QxMutex/Static/threaded", "StdMutex/threaded", 1.5);

}  // namespace
