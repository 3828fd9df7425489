// The hash registry against the crypto library it drives: SHA-256 over 1 MiB through
// init/update/final of the registry, and through the library's one-shot call. Both run the same
// compression function, so the ratio shows the cost of the registry's own buffering and padding.
#include <benchmark/benchmark.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench_ratio.h"
#include "qxpr/hash.h"

namespace {

constexpr std::size_t kMessageSize = 1 << 20;

const std::vector<std::uint8_t>& Message() {
  static const std::vector<std::uint8_t> message = [] {
    std::vector<std::uint8_t> bytes(kMessageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    return bytes;
  }();
  return message;
}

void BM_RegistrySha256_1MiB(benchmark::State& state) {
  const std::vector<std::uint8_t>& message = Message();
  std::array<std::uint8_t, 32> digest{};
  for (auto _ : state) {
    QX_HASH_CTX ctx;
    QX_HashInit(&ctx, QX_HASH_SHA256);
    QX_HashUpdate(&ctx, message.data(), message.size());
    if (QX_HashFinal(&ctx, digest.data(), digest.size()) != QX_OK) {
      state.SkipWithError("hash failed");
      break;
    }
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_RegistrySha256_1MiB);

void BM_MbedSha256_1MiB(benchmark::State& state) {
  const std::vector<std::uint8_t>& message = Message();
  std::array<std::uint8_t, 32> digest{};
  for (auto _ : state) {
    if (mbedtls_sha256_ret(message.data(), message.size(), digest.data(), 0) != 0) {
      state.SkipWithError("hash failed");
      break;
    }
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_MbedSha256_1MiB);

// At least 0.9 of the library's throughput: at most 1.11 of its time.
KOVRA_RATIO("BM_RegistrySha256_1MiB", "BM_MbedSha256_1MiB", 1.11);

}  // namespace
