// The groups of the product database prods.db against the bare calls they stand on:
//   - RetornaEstabelecimentoAdd on a warm database against the same SELECT with the bare
//     library on the same connection, prepared, bound, stepped, copied and finalized per
//     look-up (the ratio's floor);
//   - ExisteEstabSemGrupo over 10 000 GRUPO_IF_ESTAB rows, reported.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_ratio.h"
#include "ferlun/database/apibanco.h"
#include "siteconf/prods_schema.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGrupos = 100;
constexpr int kLinhasPorGrupo = 100;  // kGrupos * kLinhasPorGrupo rows on network 229

// An installation root with the keyed library and a prods.db of 100 groups with 100
// establishment rows each, opened through Apibanco. Made once per run.
struct Base {
  std::string raiz;
  std::unique_ptr<ferlun::Apibanco> banco;

  Base() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_prods_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz + "/aplic.win");
    fs::create_symlink(KOVSQLITE3, raiz + "/aplic.win/libsqlite3.so");
    fs::create_directories(raiz + "/config/prods");
    Escreve(raiz + "/config/prods/prods.db");
    banco = std::make_unique<ferlun::Apibanco>(std::make_shared<ferlun::TMksqlite3Api>(raiz));
    if (!banco->InicializaVerificaBanco(raiz + "/config")) std::abort();
  }
  ~Base() {
    banco.reset();
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }

  // Writes the database with the hub's writer, closed before the package opens it.
  static void Escreve(const std::string& arquivo) {
    sqlite3* db = nullptr;
    if (sqlite3_open(arquivo.c_str(), &db) != SQLITE_OK) std::abort();
    {
      siteconf::ProdsWriter w(db);
      bool ok = w.CreateTables({}) == SQLITE_OK && w.Run("BEGIN") == SQLITE_OK;
      for (int g = 0; ok && g < kGrupos; ++g) {
        sqlite3_int64 id = 0;
        ok = w.AddGroup("G" + std::to_string(10000 + g), "12345678000199", &id) == SQLITE_OK;
        for (int i = 0; ok && i < kLinhasPorGrupo; ++i) {
          ok = w.AddEstablishment(id, 229, std::to_string(1000000 + g * kLinhasPorGrupo + i),
                                  "TV" + std::to_string(i)) == SQLITE_OK;
        }
      }
      if (!ok || w.Run("COMMIT") != SQLITE_OK) std::abort();
    }
    sqlite3_close(db);
  }
};

Base& B() {
  static Base base;
  return base;
}

void BM_RetornaEstabelecimentoAdd(benchmark::State& state) {
  Base& b = B();
  for (auto _ : state) {
    std::string codigo, adicional;
    benchmark::DoNotOptimize(b.banco->RetornaEstabelecimentoAdd(229, "G10050", codigo, adicional));
    benchmark::DoNotOptimize(codigo);
  }
}
BENCHMARK(BM_RetornaEstabelecimentoAdd);

constexpr char kSql[] =
    "SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento, GRUPO_IF_ESTAB.CodigoAdicional FROM "
    "GRUPO_IF_ESTAB,  GRUPO WHERE GRUPO_IF_ESTAB.IF_Kovra = ? AND GRUPO.IdGrupo = ? and "
    "GRUPO_IF_ESTAB.GrpRowId = GRUPO.GrpRowId  ORDER BY GRUPO_IF_ESTAB.CodigoEstabelecimento;";

// The floor: the same look-up with the bare library on the same connection, the statement
// prepared, bound, stepped, its texts copied and finalized per look-up.
void BM_SelectPreparadoPorConsulta(benchmark::State& state) {
  Base& b = B();
  const ferlun::TSqlite3Funcs& f = b.banco->Banco()->api();
  sqlite3* db = b.banco->Banco()->getdb();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (f.sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    f.sqlite3_bind_int(stmt, 1, 229);
    f.sqlite3_bind_text(stmt, 2, "G10050", -1, SQLITE_TRANSIENT);
    std::string codigo, adicional;
    if (f.sqlite3_step(stmt) == SQLITE_ROW) {
      codigo = reinterpret_cast<const char*>(f.sqlite3_column_text(stmt, 0));
      adicional = reinterpret_cast<const char*>(f.sqlite3_column_text(stmt, 1));
    }
    f.sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(codigo);
  }
}
BENCHMARK(BM_SelectPreparadoPorConsulta);
KOVRA_RATIO("BM_RetornaEstabelecimentoAdd", "BM_SelectPreparadoPorConsulta", 3.0);

void BM_ExisteEstabSemGrupo(benchmark::State& state) {
  Base& b = B();
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.banco->ExisteEstabSemGrupo(229, "G10050", "1009999"));
  }
}
BENCHMARK(BM_ExisteEstabSemGrupo);

}  // namespace
