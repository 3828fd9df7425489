// The mirror log: inserts of the hub's records into the transaction log with the mirror on
// (each record also appended to the day's export file under its lock) against the same
// inserts with the mirror's hook taken out, in the same run. Target: at least 0.7 of the
// inserts per second, that is at most 1/0.7 of the time per insert.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "basico/kovra_path.h"
#include "bench_ratio.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "siteconf/company_file.h"

namespace {

constexpr int kMain = 214;
constexpr int kExtension = 521;
constexpr int kType = 329;



// The mirror's hook, taken from the log once the definition has started the mirror.
QX_LOG_ESPELHO g_hook = nullptr;

// A temporary root with a company file and the mirror switched on; the log defined.
bool Installation() {
  static const bool ready = [] {
    char tmpl[] = "/tmp/kovra-bench-mirror-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const std::filesystem::path root(tmpl);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "log");
    std::ofstream(root / "config" / "kovra.ini") << "[EspelhoLog]\nGeraEspelhoLog=1\n";
    if (BK_EmpresaCnfCria((root / "config").c_str(), "LOJA0001", nullptr, true) != QX_OK ||
        BK_KovraPathChdir(tmpl) != QX_OK) {
      return false;
    }
    const QX_LogDefinicao d = nbibllog::HubLogDefinition();
    if (QX_LogDefineEstrutura(nullptr, &d, sizeof d) != QX_OK) return false;
    g_hook = QX_LogDefineEspelho(nullptr);
    return g_hook != nullptr;
  }();
  return ready;
}

struct Records {
  std::array<std::uint8_t, kMain> main{};
  std::array<std::uint8_t, kExtension> extension{};
  Records() {
    std::memcpy(main.data(), "PDV00001", 8);
    std::memcpy(main.data() + 185, "LOJA0001", 8);
    main[210] = kType & 0xFF;
    main[211] = kType >> 8;
    std::memcpy(main.data() + 57, "4111111111111111", 16);
    std::memset(extension.data(), 'e', extension.size());
  }
};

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
