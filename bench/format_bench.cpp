// Formatted append against plain snprintf for a typical audit line in a 512-byte buffer.
#include <array>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qxpr/format.h"

namespace {

constexpr const char* kLine = "%s %05d %-8s NSU=%06u valor=%lld rede=%03d";

struct Fields {
  const char* stamp = "2024-05-17 13:45:07.123";
  int terminal = 42;
  const char* company = "LOJA0001";
  unsigned nsu = 123456;
  long long amount = 1999;
  int network = 229;
};

void BM_StrAppendf(benchmark::State& state) {
  std::array<char, 512> buf{};
  Fields f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f);
    const std::size_t pos = QX_StrAppendf(buf.data(), buf.size(), 0, kLine, f.stamp, f.terminal,
                                          f.company, f.nsu, f.amount, f.network);
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrAppendf);

void BM_Snprintf(benchmark::State& state) {
  std::array<char, 512> buf{};
  Fields f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f);
    const int n = std::snprintf(buf.data(), buf.size(), kLine, f.stamp, f.terminal, f.company,
                                f.nsu, f.amount, f.network);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Snprintf);

// The same line built as a chain of three appends with one check at the end, as callers
// compose records field group by field group.
void BM_StrAppendfChain(benchmark::State& state) {
  std::array<char, 512> buf{};
  Fields f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f);
    std::size_t pos = QX_StrAppendf(buf.data(), buf.size(), 0, "%s %05d ", f.stamp, f.terminal);
    pos = QX_StrAppendf(buf.data(), buf.size(), pos, "%-8s NSU=%06u ", f.company, f.nsu);
    pos = QX_StrAppendf(buf.data(), buf.size(), pos, "valor=%lld rede=%03d", f.amount, f.network);
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrAppendfChain);

KOVRA_RATIO("BM_StrAppendf", "BM_Snprintf", 1.3);

}  // namespace
