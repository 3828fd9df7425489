// Building the configuration database "prods.db": its tables and columns, and the rows of
// groups, networks, establishment codes, merchant descriptions and digital wallets.
//
// The hub only reads prods.db (prods_db.h); the configuration package maintains it and the
// platform ships it. This writer makes one to order for installations (kovctl prods) and
// tests, over a connection the caller opened and keeps owning:
//
//   siteconf::ProdsWriter w(db);
//   if (w.CreateTables({.patch = {13}, .user_version = 1}) != SQLITE_OK) Fail(w.error());
//   sqlite3_int64 grp = 0;
//   w.AddGroup("GRP001", "12345678000199", &grp);
//   w.AddMember(grp, "LOJA0001");
//
// Every value is bound as a parameter. Each operation returns SQLITE_OK or the SQLite code of
// the first failure, with the statement and SQLite's message kept in error().
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace siteconf {

// Which tables and columns a new database gets.
struct ProdsLayout {
  enum class SoftDesc { kNone, kPlain, kCripto };

  bool patch_table = true;
  std::vector<sqlite3_int64> patch{13};  // the rows of PATCH, in order
  bool groups = true;                    // GRUPO, GRUPO_EMPRESA, GRUPO_IF_HAB, GRUPO_IF_ESTAB
  bool additional_code = true;           // column GRUPO_IF_ESTAB.CodigoAdicional
  SoftDesc softdesc = SoftDesc::kCripto;  // kCripto adds the three *_Cripto columns
  int user_version = 1;
  bool wallets = true;  // PRODUTO, CARTEIRA_DIG and the three MULTCARTDIG_* tables
};

// One row of SOFTDESC; the *_cripto values are written only to a table that has the columns.
struct SoftDescRow {
  std::string cod_empresa;
  std::string nome_fantasia, endereco, cidade, uf, pais, cep, mcc, cnpj_cpf, telefone, id, email;
  std::string cnpj_cpf_cripto, telefone_cripto, email_cripto;
};

class ProdsWriter {
 public:
  using Value = std::variant<sqlite3_int64, std::string>;

  // Writes through `db`, which the caller owns and keeps open for the writer's life.
  // `softdesc` and `additional_code` say which columns the existing tables have (CreateTables
  // sets them from its layout).
  explicit ProdsWriter(sqlite3* db, ProdsLayout::SoftDesc softdesc = ProdsLayout::SoftDesc::kCripto,
                       bool additional_code = true)
      : db_(db), softdesc_(softdesc), additional_code_(additional_code) {}
  ProdsWriter(const ProdsWriter&) = delete;
  ProdsWriter& operator=(const ProdsWriter&) = delete;

  // Creates the tables of `layout` in one transaction, adds its PATCH rows and sets its user
  // version. SQLITE_OK, or the failure (nothing of it kept when the transaction could start).
  int CreateTables(const ProdsLayout& layout);

  // Runs `sql` (one statement) with `values` bound to its parameters in order, stepping it to
  // its end. SQLITE_OK or the failure.
  int Run(std::string_view sql, std::initializer_list<Value> values = {});

  // Runs the query `sql` like Run and puts the first row's first column, as an integer, in
  // `*out` (0 when there is no row); `*out` is left alone on failure.
  int Scalar(std::string_view sql, std::initializer_list<Value> values, sqlite3_int64* out);

  // Adds a group; its GrpRowId goes to `*row_id` (may be null) on success.
  int AddGroup(const std::string& id_grupo, const std::string& cnpj, sqlite3_int64* row_id);

  // Makes `cod_empresa` a member of the group with row `grp_row_id`.
  int AddMember(sqlite3_int64 grp_row_id, const std::string& cod_empresa);

  // Adds a row saying whether groups are enabled (`hab` 1) for network `if_kovra`.
  int SetEnabled(int if_kovra, int hab);

  // Gives the group with row `grp_row_id` an establishment code on network `if_kovra`; the
  // additional code is written only when the table has its column.
  int AddEstablishment(sqlite3_int64 grp_row_id, int if_kovra, const std::string& code,
                       const std::string& additional = "");

  // Adds a merchant description.
  int AddSoftDesc(const SoftDescRow& r);

  // Adds a product (a digital wallet once CARTEIRA_DIG lists it).
  int AddProduct(const std::string& nome, sqlite3_int64 id_bandeira, sqlite3_int64 id_produto);

  // Lists the product (`id_bandeira`, `id_produto`) as a digital wallet with its code.
  int AddWallet(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto,
                const std::string& codigo_carteira);

  // Adds an authorizer of digital wallets with its network code.
  int AddAuthorizer(const std::string& codigo, const std::string& nome, sqlite3_int64 rede);

  // Records that authorizer `codigo` supports the product (`id_bandeira`, `id_produto`).
  int AddSupport(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto, const std::string& codigo);

  // Adds a company's routing row for a product.
  int AddRouting(const std::string& cod_empresa, sqlite3_int64 id_bandeira,
                 sqlite3_int64 id_produto, const std::string& codigo, sqlite3_int64 rede);

  // The statement and SQLite's message of the last failure ("" before any).
  const std::string& error() const { return error_; }

 private:
  // Prepares `sql`, binds `values` and steps it to its end; the first row's first column goes
  // to `*first` when `first` is not null and a row came. SQLITE_OK or the failure.
  int Step(std::string_view sql, std::initializer_list<Value> values, sqlite3_int64* first);

  // Records the failure `rc` of `sql` and returns `rc`.
  int Fail(std::string_view sql, int rc);

  sqlite3* db_;
  ProdsLayout::SoftDesc softdesc_;
  bool additional_code_;
  std::string error_;
};

}  // namespace siteconf
