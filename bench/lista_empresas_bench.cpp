// Listing the companies of an installation with 2 000 company files (LerEmpresas) against the
// bare platform work of the same listing: readdir, then open, a 2-byte read and close of each
// file.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "ferlun/helpers/lib_empresas.h"

namespace {

// Both the number of company files written and the exact count LerEmpresas must return; any other
// count marks the run as an error.
constexpr int kEmpresas = 2000;

// An installation root with config/ holding kEmpresas company files. Made once, removed at exit.
class Instalacao {
 public:
  Instalacao() {
    std::string modelo = (std::filesystem::temp_directory_path() / "kovra_bench_XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) std::abort();
    raiz_ = modelo;
    std::filesystem::create_directories(raiz_ + "/config");
    // Each file gets this 2-byte mark followed by 687 zero bytes, 689 bytes in all, so the bare
    // case's 2-byte read always succeeds.
    const std::string marca("\x10\x01", 2);
    for (int i = 0; i < kEmpresas; ++i) {
      char nome[32];
      // Names run from 00000000.cnf to 00001999.cnf; eight digits plus the folder prefix fit well
      // within the 32-byte buffer.
      std::snprintf(nome, sizeof nome, "/config/%08d.cnf", i);
      std::ofstream(raiz_ + nome, std::ios::binary) << marca << std::string(687, '\0');
    }
  }
  ~Instalacao() {
    std::error_code ignorado;
    std::filesystem::remove_all(raiz_, ignorado);
  }
  const std::string& raiz() const { return raiz_; }

 private:
  std::string raiz_;
};

const Instalacao& Inst() {
  // Made on first use and destroyed at program exit, which removes the whole tree, so both cases
  // share one installation.
  static const Instalacao inst;
  return inst;
}

void BM_LerEmpresas(benchmark::State& state) {
  const std::string& raiz = Inst().raiz();
  std::vector<std::string> lista;
  for (auto _ : state) {
    if (ferlun::LerEmpresas(raiz, lista) != kEmpresas) state.SkipWithError("lista incompleta");
    benchmark::DoNotOptimize(lista.data());
  }
}
BENCHMARK(BM_LerEmpresas);

void BM_ReaddirOpenRead(benchmark::State& state) {
  const std::string pasta = Inst().raiz() + "/config";
  for (auto _ : state) {
    DIR* dir = ::opendir(pasta.c_str());
    if (dir == nullptr) {
      state.SkipWithError("opendir");
      // Stop at once, since every further iteration would fail the same way.
      break;
    }
    int achados = 0;
    std::string caminho = pasta + "/";
    const std::size_t base = caminho.size();
    while (const dirent* e = ::readdir(dir)) {
      // Skips "." and ".." (and any hidden entry), which are not company files.
      if (e->d_name[0] == '.') continue;
      // Cuts the path back to the folder prefix, so each name reuses the same buffer.
      caminho.resize(base);
      caminho += e->d_name;
      const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      unsigned char marca[2];
      // Only files that yield both bytes are counted; files that fail to open are skipped above.
      if (::read(fd, marca, 2) == 2) ++achados;
      ::close(fd);
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(achados);
  }
}
BENCHMARK(BM_ReaddirOpenRead);

KOVRA_RATIO("BM_LerEmpresas", "BM_ReaddirOpenRead", 1.5);

}  // namespace
