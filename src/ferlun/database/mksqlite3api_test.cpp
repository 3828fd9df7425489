// The library binding: which file is loaded, and what a wrong or missing library says.
#include "ferlun/database/mksqlite3api.h"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/sqlite_teste_fixture.h"

namespace ferlun {
namespace {

// The file of the system's SQLite as the loader finds it ("" when there is none).
std::filesystem::path SqliteDoSistema() {
  void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return {};
  link_map* mapa = nullptr;
  std::filesystem::path caminho;
  if (dlinfo(h, RTLD_DI_LINKMAP, &mapa) == 0 && mapa != nullptr && mapa->l_name != nullptr) {
    caminho = mapa->l_name;
  }
  dlclose(h);
  return caminho;
}

// The error text CheckSqliteLoaded raises for the root `raiz` ("" when it raises none).
std::string ErroAoCarregar(const std::filesystem::path& raiz) {
  TMksqlite3Api api(raiz);
  try {
    api.CheckSqliteLoaded();
  } catch (const EMkSqlite& e) {
    return e.what();
  }
  return "";
}

TEST(Mksqlite3Api, LoadsTheKeyedLibraryOfTheRootByAbsolutePath) {
  ASSERT_FALSE(teste::RaizSqliteTeste().empty());
  auto api = teste::ApiSqliteTeste();
  EXPECT_EQ(api->Biblioteca(), teste::RaizSqliteTeste() / "aplic.win" / "libsqlite3.so");
  const TSqlite3Funcs& f = api->CheckSqliteLoaded();
  EXPECT_NE(f.sqlite3_key, nullptr);
  EXPECT_NE(std::string(f.sqlite3_libversion()), "");
  EXPECT_EQ(&api->CheckSqliteLoaded(), &f);  // bound once
}

TEST(Mksqlite3Api, MissingLibraryRaisesMessage43) {
  const std::filesystem::path vazia = teste::PastaTemporaria();
  ASSERT_FALSE(vazia.empty());
  EXPECT_EQ(ErroAoCarregar(vazia), "sqlite3.dll não foi encontrado.");
  // Not even a library of that name found by the loader's search stands in for it.
  EXPECT_EQ(ErroAoCarregar("relativa/inexistente"), "sqlite3.dll não foi encontrado.");
  std::filesystem::remove_all(vazia);
}

TEST(Mksqlite3Api, SystemSqliteWithoutKeyIsRefused) {
  const std::filesystem::path sistema = SqliteDoSistema();
  if (sistema.empty()) GTEST_SKIP() << "no system libsqlite3.so.0";
  const std::filesystem::path raiz = teste::PastaTemporaria();
  ASSERT_TRUE(teste::InstalaSqlite(raiz, sistema));
  EXPECT_EQ(ErroAoCarregar(raiz), "sqlite missing function sqlite3_key");
  std::filesystem::remove_all(raiz);
}

}  // namespace
}  // namespace ferlun
