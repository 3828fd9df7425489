// For the database tests: one installation root per test process holding the keyed SQLite
// library as aplic.win/libsqlite3.so, and the one binding of it the process uses (the keyed
// library stays loaded once loaded, so every test of the process shares it). The root is
// removed when the process ends. Needs KOVSQLITE3, the built library's path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/mksqlite3api.h"

namespace ferlun::teste {

// Makes a fresh folder under the temporary directory; "" when it cannot.
inline std::filesystem::path PastaTemporaria() {
  std::string modelo =
      (std::filesystem::temp_directory_path() / "kovra_sqlite_XXXXXX").string();
  if (mkdtemp(modelo.data()) == nullptr) return {};
  return modelo;
}

// Copies `biblioteca` to <raiz>/aplic.win/libsqlite3.so; false when it cannot.
inline bool InstalaSqlite(const std::filesystem::path& raiz,
                          const std::filesystem::path& biblioteca) {
  std::error_code ec;
  std::filesystem::create_directories(raiz / "aplic.win", ec);
  if (ec) return false;
  std::filesystem::copy_file(biblioteca, raiz / "aplic.win" / "libsqlite3.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// Lays out `raiz` (an existing folder) as the package expects an installation with the keyed
// library: config/ and aplic.win/ holding a link libsqlite3.so to `biblioteca`. False when any
// step fails.
inline bool PreparaRaizComSqlite(const std::filesystem::path& raiz,
                                 const std::filesystem::path& biblioteca) {
  std::error_code ec;
  std::filesystem::create_directories(raiz / "aplic.win", ec);
  if (!ec) std::filesystem::create_directories(raiz / "config", ec);
  if (!ec) std::filesystem::create_symlink(biblioteca, raiz / "aplic.win" / "libsqlite3.so", ec);
  return !ec;
}

// The process's root with the keyed library; made on first call.
inline const std::filesystem::path& RaizSqliteTeste() {
  struct Raiz {
    std::filesystem::path caminho = PastaTemporaria();
    Raiz() {
      if (!caminho.empty() && !InstalaSqlite(caminho, KOVSQLITE3)) caminho.clear();
    }
    ~Raiz() {
      std::error_code ignorado;
      if (!caminho.empty()) std::filesystem::remove_all(caminho, ignorado);
    }
  };
  static const Raiz raiz;
  return raiz.caminho;
}

// The process's binding of the keyed library under RaizSqliteTeste().
inline std::shared_ptr<TMksqlite3Api> ApiSqliteTeste() {
  static const std::shared_ptr<TMksqlite3Api> api =
      std::make_shared<TMksqlite3Api>(RaizSqliteTeste());
  return api;
}

// Returns the text of the EMkSqlite that `f` raises; "" when it raises nothing.
template <typename F>
std::string Erro(F&& f) {
  try {
    f();
  } catch (const EMkSqlite& e) {
    return e.what();
  }
  return "";
}

}  // namespace ferlun::teste
