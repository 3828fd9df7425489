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
// The database is written by siteconf::ProdsWriter (prods_schema.h), the writer kovctl prods
// uses too; failures are reported as test failures.
#pragma once

#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/kovra_path.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/prods_db.h"
#include "siteconf/prods_schema.h"

namespace siteconf::testing {

// Which tables a test database gets, and one merchant description row.
using ProdsSchema = siteconf::ProdsLayout;
using SoftDescRow = siteconf::SoftDescRow;

// A prods.db written through siteconf::ProdsWriter; every failure is a test failure.
class ProdsDb {
 public:
  using Value = siteconf::ProdsWriter::Value;

  // Creates the folders of `path` and a new database file there with `schema`.
  explicit ProdsDb(const std::string& path, const ProdsSchema& schema = {}) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "cannot create " << path << ": " << sqlite3_errmsg(db_);
      return;
    }
    writer_ = std::make_unique<siteconf::ProdsWriter>(db_);
    Check(writer_->CreateTables(schema));
  }
  ~ProdsDb() {
    writer_.reset();
    sqlite3_close_v2(db_);
  }
  ProdsDb(const ProdsDb&) = delete;
  ProdsDb& operator=(const ProdsDb&) = delete;

  sqlite3* db() const { return db_; }
  siteconf::ProdsWriter& writer() { return *writer_; }

  // Runs `sql` with `values` bound to its parameters in order.
  void Run(const std::string& sql, std::initializer_list<Value> values = {}) {
    if (writer_) Check(writer_->Run(sql, values));
  }

  // Adds a group and returns its GrpRowId.
  sqlite3_int64 AddGroup(const std::string& id_grupo, const std::string& cnpj) {
    sqlite3_int64 row_id = 0;
    if (writer_) Check(writer_->AddGroup(id_grupo, cnpj, &row_id));
    return row_id;
  }

  // Makes `cod_empresa` a member of the group with row `grp_row_id`.
  void AddMember(sqlite3_int64 grp_row_id, const std::string& cod_empresa) {
    if (writer_) Check(writer_->AddMember(grp_row_id, cod_empresa));
  }

  // Sets whether groups are enabled for network `if_kovra`.
  void SetEnabled(int if_kovra, int hab) {
    if (writer_) Check(writer_->SetEnabled(if_kovra, hab));
  }

  // Gives the group with row `grp_row_id` an establishment code on network `if_kovra`.
  void AddEstablishment(sqlite3_int64 grp_row_id, int if_kovra, const std::string& code,
                        const std::string& additional = "") {
    if (writer_) Check(writer_->AddEstablishment(grp_row_id, if_kovra, code, additional));
  }

  // Adds a merchant description.
  void AddSoftDesc(const SoftDescRow& r) {
    if (writer_) Check(writer_->AddSoftDesc(r));
  }

  // Adds a product, a digital wallet, an authorizer, an authorizer's support of a product and
  // a company's routing row.
  void AddProduct(const std::string& nome, sqlite3_int64 id_bandeira, sqlite3_int64 id_produto) {
    if (writer_) Check(writer_->AddProduct(nome, id_bandeira, id_produto));
  }
  void AddWallet(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto, const std::string& codigo) {
    if (writer_) Check(writer_->AddWallet(id_bandeira, id_produto, codigo));
  }
  void AddAuthorizer(const std::string& codigo, const std::string& nome, sqlite3_int64 rede) {
    if (writer_) Check(writer_->AddAuthorizer(codigo, nome, rede));
  }
  void AddSupport(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto, const std::string& codigo) {
    if (writer_) Check(writer_->AddSupport(id_bandeira, id_produto, codigo));
  }
  void AddRouting(const std::string& cod_empresa, sqlite3_int64 id_bandeira,
                  sqlite3_int64 id_produto, const std::string& codigo, sqlite3_int64 rede) {
    if (writer_) Check(writer_->AddRouting(cod_empresa, id_bandeira, id_produto, codigo, rede));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) ADD_FAILURE() << writer_->error();
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<siteconf::ProdsWriter> writer_;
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
