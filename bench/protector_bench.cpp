// The protector: a 16-byte binary protect + access through the hub's protector interface, in
// library mode (the request path: items, encipherment, the library's entry, the reply) against
// the stand-in's transform called directly, in the same run; and the same pair of requests in
// auxiliary-program mode (pipes, framing channel, GWPC1, another process), reported as
// requests per second.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "nvpi/generic_text.h"
#include "protection/protector_client.h"
#include "qxpr/buffer.h"

namespace {

constexpr char kFormat[] = "GenericText_Internal";
constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 16> kValue = {'4', '1', '1', '1', 0, 1, 2, 3,
                                                 0xFF, 0xFE, 'x', 'y', 'z', 9, 8, 7};

// The stand-in's configuration file holding kKey.
const std::string& ConfigFile() {
  static const std::string path = [] {
    std::string p = "/tmp/kovra-bench-nvpi-" + std::to_string(::getpid()) + ".cfg";
    std::FILE* f = std::fopen(p.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("key=", f);
    for (const std::uint8_t b : kKey) std::fprintf(f, "%02x", b);
    std::fputs("\n", f);
    std::fclose(f);
    std::atexit([] { std::remove(ConfigFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_StandinTransform16(benchmark::State& state) {
  const nvpi_standin::GenericText transform(kKey);
  qxpr::Buffer sealed, back;
  for (auto _ : state) {
    QX_BufferRelease(sealed.get());
    QX_BufferRelease(back.get());
    if (transform.ProtectBinary(kValue, sealed.get()) != QX_OK ||
        transform.AccessBinary(sealed.used(), back.get()) != QX_OK) {
      state.SkipWithError("transform failed");
      break;
    }
    benchmark::DoNotOptimize(back.used().data());
  }
}
BENCHMARK(BM_StandinTransform16);

// Protect + access through the interface in the given mode.
void ThroughInterface(benchmark::State& state, bool aux) {
  QX_ProtectorInstall(QX_ProtectorClient());
  QX_ProtectorRegisterAux(aux ? KOVRA_NVPI_DIR "/nvpiaux" : "");
  if (QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE) != 0 ||
      QX_ProtectorInitialise(ConfigFile().c_str()) != 0) {
    state.SkipWithError("protector set-up failed");
    return;
  }
  std::array<std::uint8_t, 64> sealed{}, back{};
  for (auto _ : state) {
    int n = 0, m = 0;
    if (QX_ProtectorProtectBinary(sealed.data(), &n, sealed.size(), kValue.data(), kValue.size(),
                                  kFormat) != 0 ||
        QX_ProtectorAccessBinary(back.data(), &m, back.size(), sealed.data(), n, kFormat) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(back.data());
  }
  QX_ProtectorRelease();
  QX_ProtectorRegisterAux("");
  state.SetItemsProcessed(2 * state.iterations());  // requests
}

void BM_LibraryProtectAccess16(benchmark::State& state) { ThroughInterface(state, false); }
void BM_AuxProtectAccess16(benchmark::State& state) { ThroughInterface(state, true); }
BENCHMARK(BM_LibraryProtectAccess16);
BENCHMARK(BM_AuxProtectAccess16)->UseRealTime();

}  // namespace

KOVRA_RATIO("BM_LibraryProtectAccess16", "BM_StandinTransform16", 3.0);
