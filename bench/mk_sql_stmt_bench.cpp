// The configuration package's statement object against the bare library on the same
// connection: a 1 000-row SELECT opened and fetched into memory by TMkSqlStmt, against
// prepare + step + a copy of each column into a vector of values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ferlun/database/mk_sqlite.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSelect[] = "select id, nome, valor from t";

// A root with the keyed library and an open database holding 1 000 rows. Made once per run.
struct Base {
  fs::path raiz;
  std::unique_ptr<ferlun::TMkSqlite> db;

  Base() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_mksql_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz / "aplic.win");
    fs::copy_file(KOVSQLITE3, raiz / "aplic.win" / "libsqlite3.so");
    db = std::make_unique<ferlun::TMkSqlite>(std::make_shared<ferlun::TMksqlite3Api>(raiz),
                                             (raiz / "bench.db").string());
    db->open();
    db->execCmd("create table t(id integer, nome varchar(20), valor double)");
    db->beginTransaction();
    for (int i = 0; i < 1000; ++i) {
      db->execV("insert into t values(?, ?, ?)",
                {ferlun::TMkSqlValue(i), std::string("nome ") + std::to_string(i), i * 1.5});
    }
    db->Commit();
  }
  ~Base() {
    db.reset();
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }
};

Base& B() {
  static Base base;
  return base;
}

void BM_TMkSqlStmtOpen1000(benchmark::State& state) {
  ferlun::TMkSqlite& db = *B().db;
  for (auto _ : state) {
    ferlun::IMkSqlStmtPtr s = db.exec(kSelect);
    benchmark::DoNotOptimize(s->rowCount());
  }
}
BENCHMARK(BM_TMkSqlStmtOpen1000);

// The floor: the same rows read straight through the bound functions.
void BM_SqliteStepCopy1000(benchmark::State& state) {
  ferlun::TMkSqlite& db = *B().db;
  const ferlun::TSqlite3Funcs& f = db.api();
  sqlite3* h = db.getdb();
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    f.sqlite3_prepare_v2(h, kSelect, -1, &st, nullptr);
    const int n = f.sqlite3_column_count(st);
    std::vector<std::vector<ferlun::TMkSqlValue>> linhas;
    while (f.sqlite3_step(st) == SQLITE_ROW) {
      std::vector<ferlun::TMkSqlValue> linha;
      linha.reserve(n);
      for (int i = 0; i < n; ++i) {
        switch (f.sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER:
            linha.emplace_back(f.sqlite3_column_int(st, i));
            break;
          case SQLITE_FLOAT:
            linha.emplace_back(f.sqlite3_column_double(st, i));
            break;
          case SQLITE_NULL:
            linha.emplace_back();
            break;
          default:
            linha.emplace_back(std::string(
                reinterpret_cast<const char*>(f.sqlite3_column_text(st, i)),
                f.sqlite3_column_bytes(st, i)));
        }
      }
      linhas.push_back(std::move(linha));
    }
    f.sqlite3_finalize(st);
    benchmark::DoNotOptimize(linhas.size());
  }
}
BENCHMARK(BM_SqliteStepCopy1000);

KOVRA_RATIO("BM_TMkSqlStmtOpen1000", "BM_SqliteStepCopy1000", 1.5);

}  // namespace
