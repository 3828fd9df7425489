// The per-company configuration cache: the group-code request of a loaded company (what the
// transaction log asks on every insert) against a std::unordered_map look-up under a mutex, in
// the same run.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "basico/kovra_path.h"
#include "bench_ratio.h"
#include "siteconf/company_file.h"
#include "siteconf/config_cache.h"

namespace {

// A configuration database of the current schema with LOJA0001 in group GRP001 on network 329.
constexpr char kSchema[] =
    "CREATE TABLE PATCH (Id INTEGER); INSERT INTO PATCH VALUES (13);"
    "CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY AUTOINCREMENT, IdGrupo TEXT, Cnpj TEXT);"
    "CREATE TABLE GRUPO_EMPRESA (GrpRowId INTEGER, Cod_Empresa TEXT);"
    "CREATE TABLE GRUPO_IF_HAB (IF_Kovra INTEGER, Hab INTEGER);"
    "CREATE TABLE GRUPO_IF_ESTAB (GrpRowId INTEGER, IF_Kovra INTEGER, "
    "  CodigoEstabelecimento TEXT, CodigoAdicional TEXT);"
    "CREATE TABLE SOFTDESC (Cod_Empresa TEXT PRIMARY KEY, Nome_Fantasia TEXT, Endereco TEXT,"
    "  Cidade TEXT, UF TEXT, Pais TEXT, Cep TEXT, MCC TEXT, CNPJ_CPF TEXT, Telefone TEXT, ID TEXT,"
    "  Email TEXT, CNPJ_CPF_Cripto TEXT, Telefone_Cripto TEXT, Email_Cripto TEXT);"
    "PRAGMA user_version = 1;"
    "INSERT INTO GRUPO (IdGrupo, Cnpj) VALUES ('GRP001', '99888777000166');"
    "INSERT INTO GRUPO_EMPRESA VALUES (1, 'LOJA0001');"
    "INSERT INTO GRUPO_IF_HAB VALUES (329, 1);";

// The installation root of the benchmark, made once; the process works from it.
bool Installation() {
  static const bool ready = [] {
    char tmpl[] = "/tmp/kovra-bench-cache-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const std::filesystem::path root(tmpl);
    std::filesystem::create_directories(root / "config" / "prods");
    sqlite3* db = nullptr;
    const bool made =
        sqlite3_open((root / "config/prods/prods.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made && BK_EmpresaCnfCria((root / "config").c_str(), "LOJA0001", nullptr, true) == QX_OK &&
           BK_KovraPathChdir(tmpl) == QX_OK;
  }();
  return ready;
}

void BM_GroupCode(benchmark::State& state) {
  char group[7];
  if (!Installation() || BK_CnfEmpresaGrupo(329, "LOJA0001", group) != QX_OK) {
    state.SkipWithError("installation set-up failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(BK_CnfEmpresaGrupo(329, "LOJA0001", group));
  }
}
BENCHMARK(BM_GroupCode);

void BM_MapUnderMutex(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < 100; ++i) map["00329LOJA" + std::to_string(1000 + i)] = "GRP001";
  std::mutex lock;
  char group[7];
  for (auto _ : state) {
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = map.find("00329LOJA1001");
    std::snprintf(group, sizeof group, "%s", it->second.c_str());
    benchmark::DoNotOptimize(group);
  }
}
BENCHMARK(BM_MapUnderMutex);

}  // namespace

KOVRA_RATIO("BM_GroupCode", "BM_MapUnderMutex", 3.0);
