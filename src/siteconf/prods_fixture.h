// Test helpers for the configuration database: a prods.db built to order, and a fixture whose
// installation root is the test's own folder, so that the shared connection finds
// "<root>/config/prods/prods.db" the way the hub does.
//
//   class MyTest : public siteconf::testing::ProdsRootTest {};
//   TEST_F(MyTest, X) {
//     siteconf::testing::ProdsDb db(ProdsPath(), {.patch = {13}, .user_version = 1});
//     const auto grp = db.AddGroup("GRP001", "12345678000199");
//     db.AddMember(grp, "LOJA0001");
//     ...
//   }
//
// The database is written with SQLite directly, as the configuration package would; failures
// are reported as test failures.
#pragma once

#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/kovra_path.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/prods_db.h"

namespace siteconf::testing {

// Which tables a test database gets.
struct ProdsSchema {
  enum class SoftDesc { kNone, kPlain, kCripto };

  bool patch_table = true;
  std::vector<sqlite3_int64> patch{13};  // the rows of PATCH, in order
  bool groups = true;                    // GRUPO, GRUPO_EMPRESA, GRUPO_IF_HAB, GRUPO_IF_ESTAB
  bool additional_code = true;           // column GRUPO_IF_ESTAB.CodigoAdicional
  SoftDesc softdesc = SoftDesc::kCripto;  // kCripto adds the three *_Cripto columns
  int user_version = 1;
};

// One row of SOFTDESC; the *_cripto values are written only to a table that has the columns.
struct SoftDescRow {
  std::string cod_empresa;
  std::string nome_fantasia, endereco, cidade, uf, pais, cep, mcc, cnpj_cpf, telefone, id, email;
  std::string cnpj_cpf_cripto, telefone_cripto, email_cripto;
};

class ProdsDb {
 public:
  using Value = std::variant<sqlite3_int64, std::string>;

  // Creates the folders of `path` and a new database file there with `schema`.
  explicit ProdsDb(const std::string& path, const ProdsSchema& schema = {}) : schema_(schema) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "cannot create " << path << ": " << sqlite3_errmsg(db_);
      return;
    }
    CreateTables();
  }
  ~ProdsDb() { sqlite3_close_v2(db_); }
  ProdsDb(const ProdsDb&) = delete;
  ProdsDb& operator=(const ProdsDb&) = delete;

  sqlite3* db() const { return db_; }

  // Runs `sql` with `values` bound to its parameters in order.
  void Run(const std::string& sql, std::initializer_list<Value> values = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return;
    }
    int index = 1;
    for (const Value& v : values) {
      if (const auto* n = std::get_if<sqlite3_int64>(&v)) {
        sqlite3_bind_int64(stmt, index++, *n);
      } else {
        sqlite3_bind_text(stmt, index++, std::get<std::string>(v).c_str(), -1, SQLITE_TRANSIENT);
      }
    }
    while (true) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) continue;
      if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      break;
    }
    sqlite3_finalize(stmt);
  }

  // Adds a group and returns its GrpRowId.
  sqlite3_int64 AddGroup(const std::string& id_grupo, const std::string& cnpj) {
    Run("INSERT INTO GRUPO (IdGrupo, Cnpj) VALUES (?, ?)", {id_grupo, cnpj});
    return sqlite3_last_insert_rowid(db_);
  }

  // Makes `cod_empresa` a member of the group with row `grp_row_id`.
  void AddMember(sqlite3_int64 grp_row_id, const std::string& cod_empresa) {
    Run("INSERT INTO GRUPO_EMPRESA (GrpRowId, Cod_Empresa) VALUES (?, ?)",
        {grp_row_id, cod_empresa});
  }

  // Sets whether groups are enabled for network `if_kovra`.
  void SetEnabled(int if_kovra, int hab) {
    Run("INSERT INTO GRUPO_IF_HAB (IF_Kovra, Hab) VALUES (?, ?)",
        {sqlite3_int64{if_kovra}, sqlite3_int64{hab}});
  }

  // Gives the group with row `grp_row_id` an establishment code on network `if_kovra`.
  void AddEstablishment(sqlite3_int64 grp_row_id, int if_kovra, const std::string& code,
                        const std::string& additional = "") {
    if (schema_.additional_code) {
      Run("INSERT INTO GRUPO_IF_ESTAB (GrpRowId, IF_Kovra, CodigoEstabelecimento, "
          "CodigoAdicional) VALUES (?, ?, ?, ?)",
          {grp_row_id, sqlite3_int64{if_kovra}, code, additional});
    } else {
      Run("INSERT INTO GRUPO_IF_ESTAB (GrpRowId, IF_Kovra, CodigoEstabelecimento) "
          "VALUES (?, ?, ?)",
          {grp_row_id, sqlite3_int64{if_kovra}, code});
    }
  }

  // Adds a merchant description.
  void AddSoftDesc(const SoftDescRow& r) {
    const std::string plain =
        "Cod_Empresa, Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, Telefone, "
        "ID, Email";
    if (schema_.softdesc == ProdsSchema::SoftDesc::kCripto) {
      Run("INSERT INTO SOFTDESC (" + plain +
              ", CNPJ_CPF_Cripto, Telefone_Cripto, Email_Cripto) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {r.cod_empresa, r.nome_fantasia, r.endereco, r.cidade, r.uf, r.pais, r.cep, r.mcc,
           r.cnpj_cpf, r.telefone, r.id, r.email, r.cnpj_cpf_cripto, r.telefone_cripto,
           r.email_cripto});
    } else {
      Run("INSERT INTO SOFTDESC (" + plain + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {r.cod_empresa, r.nome_fantasia, r.endereco, r.cidade, r.uf, r.pais, r.cep, r.mcc,
           r.cnpj_cpf, r.telefone, r.id, r.email});
    }
  }

 private:
  void CreateTables() {
    if (schema_.patch_table) {
      Run("CREATE TABLE PATCH (Id INTEGER)");
      for (sqlite3_int64 id : schema_.patch) Run("INSERT INTO PATCH (Id) VALUES (?)", {id});
    }
    if (schema_.groups) {
      Run("CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY AUTOINCREMENT, IdGrupo TEXT, "
          "Cnpj TEXT)");
      Run("CREATE TABLE GRUPO_EMPRESA (GrpRowId INTEGER REFERENCES GRUPO(GrpRowId), "
          "Cod_Empresa TEXT)");
      Run("CREATE TABLE GRUPO_IF_HAB (IF_Kovra INTEGER, Hab INTEGER)");
      Run(std::string("CREATE TABLE GRUPO_IF_ESTAB (GrpRowId INTEGER REFERENCES "
                      "GRUPO(GrpRowId), IF_Kovra INTEGER, CodigoEstabelecimento TEXT") +
          (schema_.additional_code ? ", CodigoAdicional TEXT)" : ")"));
    }
    if (schema_.softdesc != ProdsSchema::SoftDesc::kNone) {
      Run(std::string("CREATE TABLE SOFTDESC (Cod_Empresa TEXT PRIMARY KEY, Nome_Fantasia TEXT, "
                      "Endereco TEXT, Cidade TEXT, UF TEXT, Pais TEXT, Cep TEXT, MCC TEXT, "
                      "CNPJ_CPF TEXT, Telefone TEXT, ID TEXT, Email TEXT") +
          (schema_.softdesc == ProdsSchema::SoftDesc::kCripto
               ? ", CNPJ_CPF_Cripto TEXT, Telefone_Cripto TEXT, Email_Cripto TEXT)"
               : ")"));
    }
    Run("PRAGMA user_version = " + std::to_string(schema_.user_version));
  }

  ProdsSchema schema_;
  sqlite3* db_ = nullptr;
};

// A test whose installation root is its own folder: the working directory is moved there (and
// root-relative mapping switched on, which lasts for the process) and put back afterwards.
// References of the shared connection that a failing test left behind are given back, so the
// next test opens its own database.
class ProdsRootTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
  }
  void TearDown() override {
    EXPECT_EQ(BK_ProdsUsuarios(), 0) << "shared connection references left open";
    while (BK_ProdsUsuarios() > 0) BK_ProdsLiberaCompartilhado();
    RootDirTest::TearDown();
  }

  // Where the shared connection looks for the database.
  std::string ProdsPath() const { return At("config/prods/prods.db"); }
};

}  // namespace siteconf::testing
