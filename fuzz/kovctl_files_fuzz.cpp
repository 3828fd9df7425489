// Arbitrary bytes as the files `kovctl` reads from a running installation, in a temporary
// root: a module's audit file (`kovctl audit`), a folder of status message files (`kovctl
// status`) and the hub's counters file (`kovctl stats`).
//
// Input: a selector byte (0 mod 3: audit, 1: status, 2: stats), then the file's bytes; for
// status they are cut into message files of 264 bytes, arq_0000.msg, arq_0001.msg, ... (the
// last one shorter when they do not divide evenly). Each command must end with success or a
// failure it reports (never a usage error: its command line is right), and nothing may crash,
// block or read past a buffer (the sanitizers watch).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kovctl/audit_command.h"
#include "kovctl/command.h"
#include "kovctl/stats_command.h"
#include "kovctl/status_command.h"
#include "mirvak/hub_counters.h"
#include "fuzz_seeds.h"
#include "hub_fuzz_root.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::size_t kTamMensagem = 264;

const fs::path& Raiz() {
  static const fs::path raiz = [] {
    const std::string tmpl = kovra_fuzz::RaizTemporaria("kovra-fuzz-kovctl-");
    fs::create_directories(fs::path(tmpl) / "tmp");
    fs::create_directories(fs::path(tmpl) / "msg");
    return fs::path(tmpl);
  }();
  return raiz;
}

void Grava(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Check(f.good());
}

// A counters file as the hub writes it (control byte 2).
std::vector<kovra_fuzz::Semente> Sementes() {
  mirvak::RetratoContadores r;
  r.inicio = 1700000000;
  r.agora = 1700000100;
  r.pedidos.fill(7);
  r.desfechos.fill(3);
  r.em_voo = 2;
  const std::string texto = mirvak::TextoEstatisticas(r);
  kovra_fuzz::Semente stats{2};
  stats.insert(stats.end(), texto.begin(), texto.end());
  return {stats};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kovra_fuzz::SemeiaCorpus(*argc, *argv, Sementes());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int comando = data[0] % 3;
  const std::uint8_t* corpo = data + 1;
  const std::size_t n = size - 1;
  std::ostringstream out, err;
  int rc = kovctl::kExitUsage;
  if (comando == 0) {
    const fs::path arquivo = Raiz() / "audit.aud";
    Grava(arquivo, corpo, n);
    const std::string nome = arquivo.string();
    const std::string_view args[] = {nome};
    rc = kovctl::RunAuditCommand(args, out, err);
  } else if (comando == 1) {
    const fs::path pasta = Raiz() / "msg";
    std::error_code ec;
    fs::remove_all(pasta, ec);
    fs::create_directories(pasta);
    for (std::size_t i = 0, k = 0; i < n; i += kTamMensagem, ++k) {
      char nome[32];
      std::snprintf(nome, sizeof nome, "arq_%04zu.msg", k);
      Grava(pasta / nome, corpo + i, std::min(kTamMensagem, n - i));
    }
    const std::string nome = pasta.string();
    const std::string_view args[] = {nome};
    rc = kovctl::RunStatusCommand(args, out, err);
  } else {
    Grava(Raiz() / "tmp/kovmirvak.stats", corpo, n);
    const std::string raiz = Raiz().string();
    const std::string_view args[] = {"--root", raiz};
    rc = kovctl::RunStatsCommand(args, out, err);
  }
  Check(rc == kovctl::kExitOk || rc == kovctl::kExitFailure);
  return 0;
}
