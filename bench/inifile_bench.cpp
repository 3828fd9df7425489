// A cached read of an unchanged INI file against the one status query it must make.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qxpr/inifile.h"
#include "qxpr/inifile_io.h"

namespace {

// A 200-key file in 10 sections, made once per process.
const std::string& File() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/kovra_ini_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string p = dir + "/bench.ini";
    std::ofstream out(p);
    for (int s = 0; s < 10; ++s) {
      out << "[Secao" << s << "]\r\n";
      for (int k = 0; k < 20; ++k) out << "Chave" << k << " = valor " << s * 100 + k << "\r\n";
    }
    return p;
  }();
  return path;
}

void BM_Stat(benchmark::State& state) {
  const std::string& path = File();
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}
BENCHMARK(BM_Stat);

void BM_CachedGetString(benchmark::State& state) {
  const std::string& path = File();
  char buf[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        QX_InifileGetString("Secao7", "Chave13", "", buf, sizeof buf, path.c_str()));
  }
}
BENCHMARK(BM_CachedGetString);

// What the first read of the file costs: open, read and parse into a tree.
void BM_FirstParse(benchmark::State& state) {
  const std::string& path = File();
  for (auto _ : state) {
    qxpr::IniTree tree;
    qxpr::IniStatus status;
    benchmark::DoNotOptimize(qxpr::IniLoadFile(path.c_str(), nullptr, nullptr, &tree, &status));
  }
}
BENCHMARK(BM_FirstParse);

KOVRA_RATIO("BM_CachedGetString", "BM_Stat", 3.0);

}  // namespace
