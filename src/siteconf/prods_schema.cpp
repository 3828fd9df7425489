/*
 * Implements ProdsWriter. Every statement goes through Run or Scalar, and both call Step to
 * prepare one statement, bind integer or text values in order, step it to its end and finalize it.
 * Any failure passes through Fail, which stores the statement with SQLite's message in error_ and
 * returns the code unchanged. The constructor, and later CreateTables, record which SOFTDESC
 * columns exist and whether GRUPO_IF_ESTAB has CodigoAdicional. AddSoftDesc and AddEstablishment
 * pick their column lists from those two fields, so the rows they write match the tables the
 * writer made or was told about.
 */
#include "siteconf/prods_schema.h"

#include <memory>

namespace siteconf {

namespace {

// Lets a unique_ptr finalize the prepared statement on every return path of Step, including a
// failed bind.
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// These are the twelve SOFTDESC columns shared by both insert forms; the cripto form appends three
// more, so its VALUES list has 15 placeholders instead of 12.
constexpr char kSoftDescPlain[] =
    "Cod_Empresa, Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, Telefone, ID, "
    "Email";

// The wallet tables; a company has at most one routing row per product.
constexpr const char* kWalletTables[] = {
    "CREATE TABLE PRODUTO (Nome TEXT, Id_Bandeira INTEGER, Id_Produto INTEGER)",
    "CREATE TABLE CARTEIRA_DIG (Id_Bandeira INTEGER, Id_Produto INTEGER, Codigo_Carteira TEXT)",
    "CREATE TABLE MULTCARTDIG_SUPORTE (Id_Bandeira INTEGER, Id_Produto INTEGER, "
    "Codigo_Autorizador TEXT)",
    "CREATE TABLE MULTCARTDIG_AUTORIZADORES (Codigo_Autorizador TEXT, Nome_Autorizador TEXT, "
    "Codigo_Rede INTEGER)",
    "CREATE TABLE MULTCARTDIG_ROTEAMENTO (Cod_Empresa TEXT, Id_Bandeira INTEGER, "
    "Id_Produto INTEGER, Codigo_Autorizador TEXT, Codigo_Rede INTEGER, "
    "UNIQUE (Cod_Empresa, Id_Bandeira, Id_Produto))",
};

}  // namespace

int ProdsWriter::Fail(std::string_view sql, int rc) {
  // With no connection there is no per-connection message, so the generic text for the code comes
  // from sqlite3_errstr.
  error_ = std::string(sql) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  return rc;
}

int ProdsWriter::Step(std::string_view sql, std::initializer_list<Value> values,
                      sqlite3_int64* first) {
  // A writer over a null connection reports SQLITE_MISUSE for every statement without calling into
  // SQLite.
  if (db_ == nullptr) return Fail(sql, SQLITE_MISUSE);
  sqlite3_stmt* raw = nullptr;
  // Passing the view's length means `sql` need not be null-terminated; only its first statement is
  // compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Ownership is taken before rc is checked, so every later return finalizes the statement.
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(raw);
  if (rc != SQLITE_OK) return Fail(sql, rc);
  // SQLite numbers parameters from 1, so the list's first value binds to the first `?`; a value
  // beyond the last parameter fails the bind and is reported.
  int index = 1;
  for (const Value& v : values) {
    if (const auto* n = std::get_if<sqlite3_int64>(&v)) {
      rc = sqlite3_bind_int64(stmt.get(), index++, *n);
    } else {
      const std::string& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(stmt.get(), index++, s.data(), static_cast<int>(s.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Fail(sql, rc);
  }
  bool first_row = true;
  // Every row is stepped through so the statement runs to completion, but only the first row's
  // first column is kept; for example, Scalar on "SELECT COUNT(*) FROM GRUPO" after two AddGroup
  // calls yields 2.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (first_row && first != nullptr) *first = sqlite3_column_int64(stmt.get(), 0);
    first_row = false;
  }
  // Any end other than SQLITE_DONE is a failure, such as SQLITE_CONSTRAINT from a constraint
  // violation.
  if (rc != SQLITE_DONE) return Fail(sql, rc);
  return SQLITE_OK;
}

int ProdsWriter::Run(std::string_view sql, std::initializer_list<Value> values) {
  return Step(sql, values, nullptr);
}

int ProdsWriter::Scalar(std::string_view sql, std::initializer_list<Value> values,
                        sqlite3_int64* out) {
  // Starting at 0 means a query returning no row still writes 0 to `*out`, while a failure leaves
  // `*out` untouched.
  sqlite3_int64 value = 0;
  const int rc = Step(sql, values, &value);
  if (rc == SQLITE_OK && out != nullptr) *out = value;
  return rc;
}

int ProdsWriter::CreateTables(const ProdsLayout& layout) {
  // Stored before the transaction begins, so later AddSoftDesc and AddEstablishment calls follow
  // this layout even if creation fails.
  softdesc_ = layout.softdesc;
  additional_code_ = layout.additional_code;
  // One transaction lets the tables, the PATCH rows and the user version land together or not at
  // all.
  int rc = Run("BEGIN");
  if (rc != SQLITE_OK) return rc;
  const auto create = [&]() -> int {
    int r = SQLITE_OK;
    if (layout.patch_table) {
      if ((r = Run("CREATE TABLE PATCH (Id INTEGER)")) != SQLITE_OK) return r;
      for (sqlite3_int64 id : layout.patch) {
        if ((r = Run("INSERT INTO PATCH (Id) VALUES (?)", {id})) != SQLITE_OK) return r;
      }
    }
    if (layout.groups) {
      // The CodigoAdicional column exists only when layout.additional_code is set;
      // AddEstablishment chooses its insert to match.
      const std::string estab =
          std::string("CREATE TABLE GRUPO_IF_ESTAB (GrpRowId INTEGER REFERENCES "
                      "GRUPO(GrpRowId), IF_Kovra INTEGER, CodigoEstabelecimento TEXT") +
          (layout.additional_code ? ", CodigoAdicional TEXT)" : ")");
      // GRUPO comes first, ahead of the three tables whose GrpRowId references it.
      for (const std::string& sql :
           {std::string("CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "IdGrupo TEXT, Cnpj TEXT)"),
            std::string("CREATE TABLE GRUPO_EMPRESA (GrpRowId INTEGER REFERENCES "
                        "GRUPO(GrpRowId), Cod_Empresa TEXT)"),
            std::string("CREATE TABLE GRUPO_IF_HAB (IF_Kovra INTEGER, Hab INTEGER)"), estab}) {
        if ((r = Run(sql)) != SQLITE_OK) return r;
      }
    }
    // kNone creates no SOFTDESC table; kCripto appends three columns to the twelve plain ones.
    if (layout.softdesc != ProdsLayout::SoftDesc::kNone) {
      const std::string sql =
          std::string("CREATE TABLE SOFTDESC (Cod_Empresa TEXT PRIMARY KEY, Nome_Fantasia TEXT, "
                      "Endereco TEXT, Cidade TEXT, UF TEXT, Pais TEXT, Cep TEXT, MCC TEXT, "
                      "CNPJ_CPF TEXT, Telefone TEXT, ID TEXT, Email TEXT") +
          (layout.softdesc == ProdsLayout::SoftDesc::kCripto
               ? ", CNPJ_CPF_Cripto TEXT, Telefone_Cripto TEXT, Email_Cripto TEXT)"
               : ")");
      if ((r = Run(sql)) != SQLITE_OK) return r;
    }
    if (layout.wallets) {
      for (const char* sql : kWalletTables) {
        if ((r = Run(sql)) != SQLITE_OK) return r;
      }
    }
    // A pragma takes no parameter; the value is an integer the writer formats itself.
    return Run("PRAGMA user_version = " + std::to_string(layout.user_version));
  };
  rc = create();
  if (rc != SQLITE_OK) {
    // A failing ROLLBACK would overwrite error_, so the first failure's message is saved and
    // restored, and its code is returned.
    const std::string kept = error_;
    Run("ROLLBACK");
    error_ = kept;
    return rc;
  }
  return Run("COMMIT");
}

int ProdsWriter::AddGroup(const std::string& id_grupo, const std::string& cnpj,
                          sqlite3_int64* row_id) {
  const int rc = Run("INSERT INTO GRUPO (IdGrupo, Cnpj) VALUES (?, ?)", {id_grupo, cnpj});
  // The rowid is read right after the insert on the same connection; because GrpRowId is an
  // INTEGER PRIMARY KEY, it is the new group's key, so the first group gets 1.
  if (rc == SQLITE_OK && row_id != nullptr) *row_id = sqlite3_last_insert_rowid(db_);
  return rc;
}

int ProdsWriter::AddMember(sqlite3_int64 grp_row_id, const std::string& cod_empresa) {
  return Run("INSERT INTO GRUPO_EMPRESA (GrpRowId, Cod_Empresa) VALUES (?, ?)",
             {grp_row_id, cod_empresa});
}

int ProdsWriter::SetEnabled(int if_kovra, int hab) {
  // Both ints are widened because Value carries only sqlite3_int64 integers.
  return Run("INSERT INTO GRUPO_IF_HAB (IF_Kovra, Hab) VALUES (?, ?)",
             {sqlite3_int64{if_kovra}, sqlite3_int64{hab}});
}

int ProdsWriter::AddEstablishment(sqlite3_int64 grp_row_id, int if_kovra, const std::string& code,
                                  const std::string& additional) {
  // When the table lacks the column, `additional` is dropped rather than written.
  if (additional_code_) {
    return Run("INSERT INTO GRUPO_IF_ESTAB (GrpRowId, IF_Kovra, CodigoEstabelecimento, "
               "CodigoAdicional) VALUES (?, ?, ?, ?)",
               {grp_row_id, sqlite3_int64{if_kovra}, code, additional});
  }
  return Run("INSERT INTO GRUPO_IF_ESTAB (GrpRowId, IF_Kovra, CodigoEstabelecimento) "
             "VALUES (?, ?, ?)",
             {grp_row_id, sqlite3_int64{if_kovra}, code});
}

int ProdsWriter::AddSoftDesc(const SoftDescRow& r) {
  // The three *_cripto values are written only for kCripto; kPlain and kNone both take the
  // twelve-column insert.
  if (softdesc_ == ProdsLayout::SoftDesc::kCripto) {
    return Run(std::string("INSERT INTO SOFTDESC (") + kSoftDescPlain +
                   ", CNPJ_CPF_Cripto, Telefone_Cripto, Email_Cripto) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {r.cod_empresa, r.nome_fantasia, r.endereco, r.cidade, r.uf, r.pais, r.cep, r.mcc,
                r.cnpj_cpf, r.telefone, r.id, r.email, r.cnpj_cpf_cripto, r.telefone_cripto,
                r.email_cripto});
  }
  return Run(std::string("INSERT INTO SOFTDESC (") + kSoftDescPlain +
                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {r.cod_empresa, r.nome_fantasia, r.endereco, r.cidade, r.uf, r.pais, r.cep, r.mcc,
              r.cnpj_cpf, r.telefone, r.id, r.email});
}

int ProdsWriter::AddProduct(const std::string& nome, sqlite3_int64 id_bandeira,
                            sqlite3_int64 id_produto) {
  return Run("INSERT INTO PRODUTO (Nome, Id_Bandeira, Id_Produto) VALUES (?, ?, ?)",
             {nome, id_bandeira, id_produto});
}

int ProdsWriter::AddWallet(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto,
                           const std::string& codigo_carteira) {
  return Run("INSERT INTO CARTEIRA_DIG (Id_Bandeira, Id_Produto, Codigo_Carteira) "
             "VALUES (?, ?, ?)",
             {id_bandeira, id_produto, codigo_carteira});
}

int ProdsWriter::AddAuthorizer(const std::string& codigo, const std::string& nome,
                               sqlite3_int64 rede) {
  return Run("INSERT INTO MULTCARTDIG_AUTORIZADORES (Codigo_Autorizador, Nome_Autorizador, "
             "Codigo_Rede) VALUES (?, ?, ?)",
             {codigo, nome, rede});
}

int ProdsWriter::AddSupport(sqlite3_int64 id_bandeira, sqlite3_int64 id_produto,
                            const std::string& codigo) {
  return Run("INSERT INTO MULTCARTDIG_SUPORTE (Id_Bandeira, Id_Produto, Codigo_Autorizador) "
             "VALUES (?, ?, ?)",
             {id_bandeira, id_produto, codigo});
}

int ProdsWriter::AddRouting(const std::string& cod_empresa, sqlite3_int64 id_bandeira,
                            sqlite3_int64 id_produto, const std::string& codigo,
                            sqlite3_int64 rede) {
  // The UNIQUE clause on MULTCARTDIG_ROTEAMENTO makes a second row for the same company,
  // Id_Bandeira and Id_Produto fail with SQLITE_CONSTRAINT.
  return Run("INSERT INTO MULTCARTDIG_ROTEAMENTO (Cod_Empresa, Id_Bandeira, Id_Produto, "
             "Codigo_Autorizador, Codigo_Rede) VALUES (?, ?, ?, ?, ?)",
             {cod_empresa, id_bandeira, id_produto, codigo, rede});
}

}  // namespace siteconf
