// Digital-wallet routing in prods.db: GravaImportacaoRoteamentoCD for 1 000 companies (each
// import its own transaction, write-ahead log with synchronous FULL), reported as the time of
// the whole run and per company, against the floor of the same two statements prepared, bound
// and stepped with the bare library in a transaction per company on the same connection.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ferlun/database/apibanco.h"
#include "ferlun/database/carteira_digital.h"
#include "siteconf/prods_schema.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEmpresas = 1000;

// An installation root with the keyed library and a prods.db of 8 wallets, each supported by
// two authorizers. Made once per run.
struct Base {
  std::string raiz;
  std::unique_ptr<ferlun::Apibanco> banco;
  std::vector<std::string> empresas;

  Base() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_carteira_bench_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    raiz = tmpl;
    fs::create_directories(raiz + "/aplic.win");
    fs::create_directories(raiz + "/config/prods");
    fs::create_symlink(KOVSQLITE3, raiz + "/aplic.win/libsqlite3.so");
    sqlite3* db = nullptr;
    if (sqlite3_open((raiz + "/config/prods/prods.db").c_str(), &db) != SQLITE_OK) std::abort();
    {
      siteconf::ProdsWriter w(db);
      if (w.CreateTables({}) != SQLITE_OK) std::abort();
      w.AddAuthorizer("AUTUM", "Autorizador Um", 229);
      w.AddAuthorizer("AUTDOIS", "Autorizador Dois", 125);
      for (int i = 1; i <= 8; ++i) {
        w.AddProduct("Carteira " + std::to_string(i), i * 10, i);
        w.AddWallet(i * 10, i, "COD" + std::to_string(i) + "0000");
        w.AddSupport(i * 10, i, "AUTUM");
        w.AddSupport(i * 10, i, "AUTDOIS");
      }
    }
    sqlite3_close(db);
    banco = std::make_unique<ferlun::Apibanco>(std::make_shared<ferlun::TMksqlite3Api>(raiz));
    if (!banco->InicializaVerificaBanco(raiz + "/config")) std::abort();
    for (int i = 0; i < kEmpresas; ++i) {
      char nome[16];
      std::snprintf(nome, sizeof nome, "LOJA%04d", i);
      empresas.emplace_back(nome);
    }
  }
  ~Base() {
    banco.reset();
    std::error_code ignorado;
    fs::remove_all(raiz, ignorado);
  }

  // Empties the routing table (outside the timed part).
  void Limpa() { banco->Banco()->execCmd("DELETE FROM MULTCARTDIG_ROTEAMENTO"); }
};

Base& B() {
  static Base base;
  return base;
}

void PorEmpresa(benchmark::State& state) {
  state.counters["por_empresa"] = benchmark::Counter(
      kEmpresas, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GravaImportacaoRoteamentoCD(benchmark::State& state) {
  Base& b = B();
  for (auto _ : state) {
    state.PauseTiming();
    b.Limpa();
    state.ResumeTiming();
    for (const std::string& e : b.empresas) {
      if (!ferlun::GravaImportacaoRoteamentoCD(*b.banco, e, "AUTUM", 30, 229, 3)) std::abort();
    }
  }
  PorEmpresa(state);
}
BENCHMARK(BM_GravaImportacaoRoteamentoCD)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using ferlun::sql_roteamento::kAtualiza;
using ferlun::sql_roteamento::kImporta;

// Prepares `sql` on `db`, binds the texts and numbers in `valores` order, steps it to its end
// and finalizes it.
void Executa(const ferlun::TSqlite3Funcs& f, sqlite3* db, const char* sql,
             const std::vector<std::string>& textos, const std::vector<int>& numeros,
             const char* ordem) {
  sqlite3_stmt* stmt = nullptr;
  if (f.sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  std::size_t t = 0;
  std::size_t n = 0;
  for (int i = 0; ordem[i] != '\0'; ++i) {
    if (ordem[i] == 't') {
      f.sqlite3_bind_text(stmt, i + 1, textos[t++].c_str(), -1, SQLITE_TRANSIENT);
    } else {
      f.sqlite3_bind_int(stmt, i + 1, numeros[n++]);
    }
  }
  while (f.sqlite3_step(stmt) == SQLITE_ROW) {
  }
  f.sqlite3_finalize(stmt);
}

// The floor: the import's two statements with the bare library, one transaction per company.
void BM_ImportacaoBiblioteca(benchmark::State& state) {
  Base& b = B();
  ferlun::TMkSqlite& conexao = *b.banco->Banco();
  const ferlun::TSqlite3Funcs& f = conexao.api();
  sqlite3* db = conexao.getdb();
  for (auto _ : state) {
    state.PauseTiming();
    b.Limpa();
    state.ResumeTiming();
    for (const std::string& e : b.empresas) {
      f.sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
      Executa(f, db, kImporta, {e, "Nenhum", e}, {}, "ttt");
      Executa(f, db, kAtualiza, {"AUTUM", e}, {229, 30, 3}, "tntnn");
      f.sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    }
  }
  PorEmpresa(state);
}
BENCHMARK(BM_ImportacaoBiblioteca)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
KOVRA_RATIO("BM_GravaImportacaoRoteamentoCD/iterations:3/real_time",
            "BM_ImportacaoBiblioteca/iterations:3/real_time", 1.5);

}  // namespace
