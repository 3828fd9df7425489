#include "ferlun/helpers/lib_backup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/lib_arquivos.h"

namespace ferlun {
namespace {

constexpr std::string_view kPrefixoCopia = "comunic.cnf.";

// The copy's name for the local time `t`: comunic.cnf.YYYYMMDDhhmmss; "" when it cannot be
// formatted.
std::string NomeCopia(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "";
  char texto[32];
  if (std::strftime(texto, sizeof texto, "%Y%m%d%H%M%S", &tm) != 14) return "";
  return std::string(kPrefixoCopia) + texto;
}

// Deletes the oldest copies in `pasta` until fewer than kMaxBackupsComunic remain. False when
// the folder cannot be listed or a copy cannot be deleted.
bool Poda(const std::string& pasta) {
  std::vector<std::string> copias;
  if (!ListaArquivos(pasta + "/" + std::string(kPrefixoCopia) + "*", false, copias)) return false;
  std::vector<std::pair<std::time_t, std::string>> ordem;
  ordem.reserve(copias.size());
  for (std::string& c : copias) {
    ordem.emplace_back(DataDeCriacao(c).value_or(0), std::move(c));
  }
  std::sort(ordem.begin(), ordem.end());
  for (std::size_t i = 0; ordem.size() - i >= static_cast<std::size_t>(kMaxBackupsComunic); ++i) {
    if (!ExcluirArquivo(ordem[i].second)) return false;
  }
  return true;
}

}  // namespace

BackupComunic::BackupComunic(std::function<std::time_t()> relogio)
    : relogio_(relogio ? std::move(relogio) : [] { return std::time(nullptr); }) {}

bool BackupComunic::BackUp(std::string_view raiz) {
  namespace fs = std::filesystem;
  const fs::path base = NomeLinux(raiz);
  const fs::path config = LocalizaPasta(base / "config");
  const fs::path origem = config.empty() ? fs::path() : LocalizaArquivo(config / "comunic.cnf");
  if (origem.empty()) return false;
  if (feito_) {
    feito_ = false;
    return false;
  }
  std::error_code ec;
  fs::path pasta = LocalizaPasta(base / "backup");
  if (pasta.empty()) {
    pasta = base / "backup";
    fs::create_directory(pasta, ec);
    if (ec) return false;
  }
  if (!fs::is_directory(pasta, ec)) return false;
  const std::string nome = NomeCopia(relogio_());
  if (nome.empty()) return false;
  const fs::path destino = pasta / nome;
  if (fs::exists(fs::symlink_status(destino, ec))) return false;  // same second: keep it
  if (!Poda(pasta.string())) return false;
  // The copy is made whole under a name outside the copies' pattern, then linked to its own
  // name, which fails rather than replace a copy made meanwhile.
  const fs::path temporario = pasta / (".comunic.cnf.tmp" + std::to_string(::getpid()));
  if (!CopyFile(origem.string(), temporario.string())) return false;
  const bool ligado = ::link(temporario.c_str(), destino.c_str()) == 0;
  ::unlink(temporario.c_str());
  if (!ligado) return false;
  feito_ = true;
  return true;
}

}  // namespace ferlun
