// The strong generators against the bare cipher they run on, the fast generator, and the cost
// of gathering entropy. The crypto generator in 4 KiB requests must keep at least 70 % of raw
// ChaCha20's throughput over the same bytes: a time ratio of at most 1 / 0.7.
#include <mbedtls/chacha20.h>

#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qxpr/entropy_pool.h"
#include "qxpr/entropy_sources.h"
#include "qxpr/keccak.h"
#include "qxpr/pcg32.h"
#include "qxpr/random.h"

namespace {

constexpr std::int64_t kRequest = 4096;

void BM_CryptoKeyMaterial4K(benchmark::State& state) {
  std::array<std::uint8_t, kRequest> buf{};
  QX_CryptoKeyMaterial(buf.data(), kRequest);  // start and first gathering outside the timing
  for (auto _ : state) {
    QX_CryptoKeyMaterial(buf.data(), kRequest);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kRequest);
}
BENCHMARK(BM_CryptoKeyMaterial4K);

void BM_ChaCha20_4K(benchmark::State& state) {
  std::array<std::uint8_t, kRequest> buf{};
  std::array<std::uint8_t, 32> key{1, 2, 3};
  const std::array<std::uint8_t, 12> nonce{};
  for (auto _ : state) {
    mbedtls_chacha20_crypt(key.data(), nonce.data(), 0, buf.size(), buf.data(), buf.data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kRequest);
}
BENCHMARK(BM_ChaCha20_4K);

void BM_RandomBytes4K(benchmark::State& state) {
  std::array<std::uint8_t, kRequest> buf{};
  QX_RandomBytes(buf.data(), kRequest);
  for (auto _ : state) {
    QX_RandomBytes(buf.data(), kRequest);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kRequest);
}
BENCHMARK(BM_RandomBytes4K);

void BM_RandomU32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QX_RandomU32());
}
BENCHMARK(BM_RandomU32);

void BM_Pcg32Next(benchmark::State& state) {
  QX_PCG32 rng{};
  QX_Pcg32SeedStream(&rng, 42, 54);
  for (auto _ : state) benchmark::DoNotOptimize(QX_Pcg32Next(&rng));
}
BENCHMARK(BM_Pcg32Next);

// One fast round into a pool: the cost of a reseed (it sleeps 1 ms after each clock reading).
void BM_GatherFastRound(benchmark::State& state) {
  qxpr::EntropyPool pool;
  for (auto _ : state) benchmark::DoNotOptimize(qxpr::GatherFastRound(pool));
}
BENCHMARK(BM_GatherFastRound)->Unit(benchmark::kMillisecond);

// A pool's first gathering: a new pool, the slow round, then a fast round.
void BM_GatherFirst(benchmark::State& state) {
  for (auto _ : state) {
    qxpr::EntropyPool pool;
    benchmark::DoNotOptimize(qxpr::GatherSlowRound(pool) | qxpr::GatherFastRound(pool));
  }
}
BENCHMARK(BM_GatherFirst)->Unit(benchmark::kMillisecond);

void BM_KeccakF1600(benchmark::State& state) {
  qxpr::KeccakState lanes{};
  for (auto _ : state) {
    qxpr::KeccakF1600(lanes);
    benchmark::DoNotOptimize(lanes.data());
  }
}
BENCHMARK(BM_KeccakF1600);

// Fetching the 48 key bytes of one crypto block, with forgetting.
void BM_PoolFetch48(benchmark::State& state) {
  qxpr::EntropyPool pool;
  std::array<std::uint8_t, 48> out{};
  for (auto _ : state) {
    pool.Fetch(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PoolFetch48);

KOVRA_RATIO("BM_CryptoKeyMaterial4K", "BM_ChaCha20_4K", 1.43);

}  // namespace
