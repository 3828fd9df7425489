// The configuration database kovrabase.db against the bare calls it stands on:
//   - GetHash on a keyed, warm database against the same SELECT with the bare library on the
//     same connection, prepared, bound, stepped, copied and finalized per look-up (the ratio's
//     floor), and, for reference, prepared once and only re-bound per look-up;
//   - CalculaHashDados against a bare MD5 of the same bytes;
//   - SetHash (write-ahead log, synchronous FULL), reported.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_ratio.h"
#include "ferlun/database/apikovrabase.h"
#include "ferlun/database/hash_dados.h"
#include "qxpr/hash.h"

namespace {

namespace fs = std::filesystem;

// An installation root with the keyed library and a database of 200 companies' hashes. Made
// once per run.
struct Base {
  std::string raiz;
  std::unique_ptr<ferlun::Apikovrabase> api;

  Base() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_kovrabase_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz + "/aplic.win");
    fs::create_symlink(KOVSQLITE3, raiz + "/aplic.win/libsqlite3.so");
    api = std::make_unique<ferlun::Apikovrabase>(
        std::make_shared<ferlun::TMksqlite3Api>(raiz), [](int) { return std::string(); });
    api->SetPathRaiz(raiz);
    if (!api->InitDatabase()) std::abort();
    for (int i = 0; i < 200; ++i) {
      const std::string empresa = "LOJA" + std::to_string(1000 + i);
      api->SetHash(empresa, 229, ferlun::TTipoCfg::tpCfgEstab, ferlun::ObtemHashMD5(empresa));
    }
  }
  ~Base() {
    api.reset();
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }
};

Base& B() {
  static Base base;
  return base;
}

constexpr char kSql[] = "SELECT Hash FROM Hash WHERE empresa=? AND rede=? AND id_tipoconfig=?";

void BM_GetHash(benchmark::State& state) {
  Base& b = B();
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.api->GetHash("loja1100", 229, ferlun::TTipoCfg::tpCfgEstab));
  }
}
BENCHMARK(BM_GetHash);

void BM_SelectPreparado(benchmark::State& state) {
  Base& b = B();
  const ferlun::TSqlite3Funcs& f = b.api->db().api();
  sqlite3* db = b.api->db().getdb();
  sqlite3_stmt* stmt = nullptr;
  if (f.sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    f.sqlite3_reset(stmt);
    f.sqlite3_bind_text(stmt, 1, "LOJA1100", -1, SQLITE_TRANSIENT);
    f.sqlite3_bind_int(stmt, 2, 229);
    f.sqlite3_bind_int(stmt, 3, 1);
    std::string hash;
    if (f.sqlite3_step(stmt) == SQLITE_ROW) {
      hash = reinterpret_cast<const char*>(f.sqlite3_column_text(stmt, 0));
    }
    benchmark::DoNotOptimize(hash);
  }
  f.sqlite3_finalize(stmt);
}
BENCHMARK(BM_SelectPreparado);

// The floor: what a look-up costs with the bare library, the statement prepared, bound,
// stepped, its text copied and finalized per look-up as GetHash does.
void BM_SelectPreparadoPorConsulta(benchmark::State& state) {
  Base& b = B();
  const ferlun::TSqlite3Funcs& f = b.api->db().api();
  sqlite3* db = b.api->db().getdb();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (f.sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    f.sqlite3_bind_text(stmt, 1, "LOJA1100", -1, SQLITE_TRANSIENT);
    f.sqlite3_bind_int(stmt, 2, 229);
    f.sqlite3_bind_int(stmt, 3, 1);
    std::string hash;
    if (f.sqlite3_step(stmt) == SQLITE_ROW) {
      hash = reinterpret_cast<const char*>(f.sqlite3_column_text(stmt, 0));
    }
    f.sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_SelectPreparadoPorConsulta);
KOVRA_RATIO("BM_GetHash", "BM_SelectPreparadoPorConsulta", 3.0);

const std::string& Dados() {
  static const std::string dados(64 * 1024, 'x');
  return dados;
}

void BM_CalculaHashDados(benchmark::State& state) {
  const std::string& dados = Dados();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ferlun::CalculaHashDados("11.222.333/0001-81", "loja1100", 229, dados));
  }
}
BENCHMARK(BM_CalculaHashDados);

void BM_Md5(benchmark::State& state) {
  const std::string& dados = Dados();
  for (auto _ : state) {
    QX_HASH_CTX ctx;
    QX_HashInit(&ctx, QX_HASH_MD5);
    QX_HashUpdate(&ctx, dados.data(), dados.size());
    unsigned char d[16];
    QX_HashFinal(&ctx, d, sizeof d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Md5);
KOVRA_RATIO("BM_CalculaHashDados", "BM_Md5", 1.5);

void BM_SetHash(benchmark::State& state) {
  Base& b = B();
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.api->SetHash("LOJA1100", 229, ferlun::TTipoCfg::tpCfgEstab,
                                            ferlun::ObtemHashMD5(std::to_string(n++))));
  }
}
BENCHMARK(BM_SetHash)->Iterations(200);

}  // namespace
