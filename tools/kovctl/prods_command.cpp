// `kovctl prods`: makes and fills the configuration database prods.db.
#include "kovctl/prods_command.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kovctl/sqlcrip_command.h"
#include "qxpr/result.h"
#include "siteconf/prods_db.h"
#include "siteconf/prods_schema.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl prods criar <root> [--patch N] [--protegido]\n"
    "       kovctl prods grupo <root> <grupo> [--cnpj <documento>] <empresa>...\n"
    "       kovctl prods habilita <root> <rede> [0|1]\n"
    "       kovctl prods carteira produto <root> <nome> <id_bandeira> <id_produto>\n"
    "       kovctl prods carteira digital <root> <id_bandeira> <id_produto> <codigo>\n"
    "       kovctl prods carteira autorizador <root> <codigo> <nome> <rede> "
    "[<id_bandeira> <id_produto>]...\n"
    "  make or fill <root>/config/prods/prods.db (opened without a key, as the hub opens it)\n"
    "  criar        a new database with the tables of groups, merchant descriptions and\n"
    "               digital wallets, PATCH N (13 by default) and user version 0, or 1 with\n"
    "               the protected columns (--protegido); an existing file is never replaced\n"
    "  grupo        a group (code of 1 to 6 characters) and its member companies\n"
    "  habilita     whether groups are enabled (1, the default) or not (0) for a network\n"
    "  carteira     a product, the product listed as a digital wallet with its code, or an\n"
    "               authorizer with its network and the products it supports\n";

constexpr std::size_t kGroupCodeMax = 6;  // the width the hub reads a group code with

// The database file below `root`.
std::filesystem::path DbPath(std::string_view root) {
  return std::filesystem::path(root) / "config" / "prods" / "prods.db";
}

// `text` as a whole number of 0 or more (decimal digits only) into `*out`; false for anything
// else, leaving `*out` alone.
bool Whole(std::string_view text, sqlite3_int64* out) {
  sqlite3_int64 n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars accepts a leading '-' for a signed type, so it is refused here. Trailing bytes, as
  // in '12x', leave end short of the text's end and fail too.
  if (text.empty() || text.front() == '-' || ec != std::errc() ||
      end != text.data() + text.size()) {
    return false;
  }
  *out = n;
  return true;
}

// Reports a command line not understood: `why` and the usage on `err`. Returns kExitUsage.
int Usage(std::ostream& err, std::string_view why) {
  err << "kovctl prods: " << why << "\n" << kUsage;
  return kExitUsage;
}

// Reports a failure on `err`. Returns kExitFailure.
int Fails(std::ostream& err, std::string_view why) {
  err << "kovctl prods: " << why << "\n";
  return kExitFailure;
}

// Opens prods.db below `root` the way the hub does (abreProds_v2, no key): an existing file
// only. Returns the connection, owned by the caller; null with the reason on `err`.
KeyedDb OpenExisting(std::string_view root, std::ostream& err) {
  const std::filesystem::path path = DbPath(root);
  std::error_code ec;
  // A missing file is reported as such before any open is tried.
  if (!std::filesystem::is_regular_file(path, ec)) {
    Fails(err, "no database at '" + path.string() + "'");
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const std::string root_text(root);
  // Opened the way the hub opens it: no key, and only a file that already exists.
  const QX_RESULT rc = abreProds_v2(root_text.c_str(), &raw, 0, BK_PRODS_SO_EXISTENTE);
  if (rc != QX_OK) {
    Fails(err, "cannot open '" + path.string() + "': " + QX_ErrorName(rc));
    return nullptr;
  }
  return KeyedDb(raw);
}

// One write transaction on a writer's connection: rolled back unless Commit succeeded.
class Transaction {
 public:
  explicit Transaction(siteconf::ProdsWriter* w) : w_(w) {}
  // A transaction that was begun but not committed is rolled back when this goes out of scope,
  // which covers every early return in Change.
  ~Transaction() {
    if (open_) w_->Run("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // BEGIN IMMEDIATE. SQLITE_OK or the failure.
  int Begin() {
    const int rc = w_->Run("BEGIN IMMEDIATE");
    // open_ is true only between a successful BEGIN and a successful COMMIT.
    open_ = rc == SQLITE_OK;
    return rc;
  }
  // COMMIT. SQLITE_OK or the failure (the destructor then rolls back).
  int Commit() {
    const int rc = w_->Run("COMMIT");
    if (rc == SQLITE_OK) open_ = false;
    return rc;
  }

 private:
  siteconf::ProdsWriter* w_;
  bool open_ = false;
};

// A change to an existing database: `change` runs inside one transaction on the writer and
// returns SQLITE_OK, or an SQLite failure (reported from the writer's error), or kRefused after
// printing its own reason. Returns the command's exit status; nothing is kept on failure.
constexpr int kRefused = -1;
// kRefused is negative, so it cannot be mistaken for an SQLite result code, all of which are 0 or
// above.
template <typename Fn>
int Change(std::string_view root, std::ostream& err, Fn change) {
  // db is declared before w and tx and so is destroyed after them. That order lets the rollback in
  // tx's destructor run while the connection is still open.
  const KeyedDb db = OpenExisting(root, err);
  if (!db) return kExitFailure;
  siteconf::ProdsWriter w(db.get());
  Transaction tx(&w);
  int rc = tx.Begin();
  // change runs only inside an open transaction. A failed BEGIN skips it and is reported below.
  if (rc == SQLITE_OK) rc = change(w);
  // The lambda already printed its reason. Returning here lets tx roll back without a second
  // message.
  if (rc == kRefused) return kExitFailure;
  if (rc == SQLITE_OK) rc = tx.Commit();
  // One message serves a failed BEGIN, a failed step inside change and a failed COMMIT, taking its
  // text from the writer.
  if (rc != SQLITE_OK) return Fails(err, "cannot write the database: " + w.error());
  return kExitOk;
}

// args[0] is 'criar' and args[1] the root, with options from index 2.
int Criar(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args[1].empty()) return Usage(err, "give the installation root");
  const std::string_view root = args[1];
  siteconf::ProdsLayout layout;
  layout.softdesc = siteconf::ProdsLayout::SoftDesc::kPlain;
  layout.user_version = 0;
  for (std::size_t i = 2; i < args.size(); ++i) {
    // --protegido switches both the column layout and the user version. A repeated --patch keeps
    // the last value.
    if (args[i] == "--protegido") {
      layout.softdesc = siteconf::ProdsLayout::SoftDesc::kCripto;
      layout.user_version = 1;
    } else if (args[i] == "--patch") {
      std::string_view value;
      sqlite3_int64 patch = 0;
      if (!OptionValue(args, &i, "prods", err, &value)) {
        err << kUsage;
        return kExitUsage;
      }
      // PositiveNumber refuses 0, so PATCH is at least 1.
      if (!PositiveNumber(value, &patch)) {
        return Usage(err, "--patch needs a number above 0, not '" + std::string(value) + "'");
      }
      layout.patch = {patch};
    } else {
      return Usage(err, "unknown argument '" + std::string(args[i]) + "'");
    }
  }

  std::error_code ec;
  // The root must already exist. Only config/prods below it is created.
  if (!std::filesystem::is_directory(root, ec)) {
    return Fails(err, "no installation root at '" + std::string(root) + "'");
  }
  const std::filesystem::path path = DbPath(root);
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Fails(err, "cannot create '" + path.parent_path().string() + "': " + ec.message());
  // The file is made exclusively first, so an existing database is never opened for writing.
  std::FILE* made = std::fopen(path.c_str(), "wx");
  if (made == nullptr) {
    // The path existing after a failed exclusive create gets its own message, apart from any other
    // reason fopen failed.
    if (std::filesystem::exists(path, ec)) {
      return Fails(err, "'" + path.string() + "' already exists; it is not replaced");
    }
    return Fails(err, "cannot create '" + path.string() + "'");
  }
  std::fclose(made);

  // Removes the database and any -wal or -shm files beside it, ignoring errors. A failed criar
  // therefore leaves no half-made database that a later criar would refuse to replace.
  const auto discard = [&path] {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path.string() + suffix, ignored);
    }
  };
  sqlite3* raw = nullptr;
  const std::string root_text(root);
  // The file just made is empty. It is opened through the same call the hub uses, which needs an
  // existing file.
  const QX_RESULT qrc = abreProds_v2(root_text.c_str(), &raw, 0, BK_PRODS_SO_EXISTENTE);
  if (qrc != QX_OK) {
    discard();
    return Fails(err, "cannot open '" + path.string() + "': " + QX_ErrorName(qrc));
  }
  KeyedDb db(raw);
  std::string why;
  {
    siteconf::ProdsWriter w(db.get());
    // The writer's error text is copied out because the writer is gone by the time it is reported.
    if (w.CreateTables(layout) != SQLITE_OK) why = w.error();
  }
  db.reset();
  if (!why.empty()) {
    discard();  // the connection is closed before its files go
    return Fails(err, "cannot write the database: " + why);
  }
  // Example: 'criar R --patch 14 --protegido' prints PATCH 14 and user version 1.
  out << "created " << path.string() << " (PATCH " << layout.patch.front() << ", user version "
      << layout.user_version << ")\n";
  return kExitOk;
}

// Positionals and --cnpj may come in any order after the root. 'grupo R G1 --cnpj 123 E1 E2' gives
// group G1, cnpj 123 and companies E1 and E2.
int Grupo(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args[1].empty()) return Usage(err, "give the installation root");
  std::string cnpj;
  std::vector<std::string> rest;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--cnpj") {
      std::string_view value;
      if (!OptionValue(args, &i, "prods", err, &value)) {
        err << kUsage;
        return kExitUsage;
      }
      cnpj = value;
    } else {
      rest.emplace_back(args[i]);
    }
  }
  // rest holds the group code first, then the companies.
  if (rest.size() < 2) return Usage(err, "give the group and at least one company");
  const std::string& grupo = rest.front();
  if (grupo.empty() || grupo.size() > kGroupCodeMax) {
    return Usage(err, "a group code has 1 to 6 characters, not '" + grupo + "'");
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i].empty()) return Usage(err, "an empty company code");
  }
  // All steps run in one transaction, so a refusal part-way through leaves the group and its
  // members as they were.
  const int status = Change(args[1], err, [&](siteconf::ProdsWriter& w) {
    sqlite3_int64 row = 0;
    int rc = w.Scalar("SELECT GrpRowId FROM GRUPO WHERE IdGrupo = ?", {grupo}, &row);
    if (rc != SQLITE_OK) return rc;
    // A row id of 0 is taken to mean there is no such group yet. It is added, and row receives its
    // id for the members.
    if (row == 0) {
      rc = w.AddGroup(grupo, cnpj, &row);
    } else if (!cnpj.empty()) {
      rc = w.Run("UPDATE GRUPO SET Cnpj = ? WHERE GrpRowId = ?", {cnpj, row});
    }
    for (std::size_t i = 1; rc == SQLITE_OK && i < rest.size(); ++i) {
      sqlite3_int64 member_of = 0;
      rc = w.Scalar("SELECT GrpRowId FROM GRUPO_EMPRESA WHERE Cod_Empresa = ?", {rest[i]},
                    &member_of);
      if (rc != SQLITE_OK) break;
      // Naming a company that is already a member changes nothing, so the command can be repeated.
      if (member_of == row) continue;  // already a member
      // A company already in another group refuses the whole command and rolls back any group or
      // members added before it.
      if (member_of != 0) {
        Fails(err, "company '" + rest[i] + "' already belongs to another group");
        return kRefused;
      }
      rc = w.AddMember(row, rest[i]);
    }
    return rc;
  });
  if (status == kExitOk) {
    // Counts every company named, including those already members, so 'grupo R G1 E1' prints '1
    // company'.
    out << "group " << grupo << ": " << rest.size() - 1 << " compan"
        << (rest.size() == 2 ? "y" : "ies") << "\n";
  }
  return status;
}

// args is 'habilita', root, network and an optional 0 or 1, so 3 or 4 entries. Leaving out the
// last enables groups.
int Habilita(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3 || args.size() > 4 || args[1].empty()) {
    return Usage(err, "give the installation root and the network");
  }
  sqlite3_int64 rede = 0;
  if (!PositiveNumber(args[2], &rede)) {
    return Usage(err, "a network is a number above 0, not '" + std::string(args[2]) + "'");
  }
  sqlite3_int64 hab = 1;
  if (args.size() == 4) {
    if (args[3] != "0" && args[3] != "1") {
      return Usage(err, "enabled is 0 or 1, not '" + std::string(args[3]) + "'");
    }
    hab = args[3] == "1" ? 1 : 0;
  }
  // Inserts the network's row when it has none and updates Hab otherwise, so repeating the command
  // does not add rows.
  const int status = Change(args[1], err, [&](siteconf::ProdsWriter& w) {
    sqlite3_int64 rows = 0;
    int rc = w.Scalar("SELECT count(*) FROM GRUPO_IF_HAB WHERE IF_Kovra = ?", {rede}, &rows);
    if (rc != SQLITE_OK) return rc;
    if (rows == 0) return w.SetEnabled(static_cast<int>(rede), static_cast<int>(hab));
    return w.Run("UPDATE GRUPO_IF_HAB SET Hab = ? WHERE IF_Kovra = ?", {hab, rede});
  });
  if (status == kExitOk) {
    out << "network " << rede << ": groups " << (hab ? "enabled" : "disabled") << "\n";
  }
  return status;
}

// Whether PRODUTO holds the product (`bandeira`, `produto`): SQLITE_OK with `*found`, or the
// failure.
int ProductExists(siteconf::ProdsWriter& w, sqlite3_int64 bandeira, sqlite3_int64 produto,
                  bool* found) {
  sqlite3_int64 n = 0;
  const int rc = w.Scalar("SELECT count(*) FROM PRODUTO WHERE Id_Bandeira = ? AND Id_Produto = ?",
                          {bandeira, produto}, &n);
  *found = n > 0;
  return rc;
}

int Carteira(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return Usage(err, "give what to add: produto, digital or autorizador");
  const std::string_view what = args[1];
  // Ids and the authorizer's network go through Whole, so 0 is accepted here, unlike the network
  // habilita reads with PositiveNumber.
  const auto number = [&](std::size_t i, sqlite3_int64* n) { return Whole(args[i], n); };
  // 'carteira produto R Nome 1 2' has six entries: args[2] is the root, args[3] the name, and
  // args[4] and args[5] the ids.
  if (what == "produto") {
    sqlite3_int64 bandeira = 0, produto = 0;
    if (args.size() != 6 || args[2].empty() || args[3].empty() || !number(4, &bandeira) ||
        !number(5, &produto)) {
      return Usage(err, "carteira produto needs <root> <nome> <id_bandeira> <id_produto>");
    }
    const std::string nome(args[3]);
    const int status = Change(args[2], err, [&](siteconf::ProdsWriter& w) {
      sqlite3_int64 n = 0;
      // Either the name or the pair of ids already in PRODUTO refuses the add.
      int rc = w.Scalar("SELECT count(*) FROM PRODUTO WHERE Nome = ? OR (Id_Bandeira = ? AND "
                        "Id_Produto = ?)",
                        {nome, bandeira, produto}, &n);
      if (rc != SQLITE_OK) return rc;
      if (n > 0) {
        Fails(err, "a product named '" + nome + "' or with these ids already exists");
        return kRefused;
      }
      return w.AddProduct(nome, bandeira, produto);
    });
    if (status == kExitOk) out << "product " << nome << " added\n";
    return status;
  }
  // The product must already exist and may be listed as a digital wallet only once. Either check
  // failing rolls back with nothing written.
  if (what == "digital") {
    sqlite3_int64 bandeira = 0, produto = 0;
    if (args.size() != 6 || args[2].empty() || !number(3, &bandeira) || !number(4, &produto) ||
        args[5].empty()) {
      return Usage(err, "carteira digital needs <root> <id_bandeira> <id_produto> <codigo>");
    }
    const std::string codigo(args[5]);
    const int status = Change(args[2], err, [&](siteconf::ProdsWriter& w) {
      bool found = false;
      int rc = ProductExists(w, bandeira, produto, &found);
      if (rc != SQLITE_OK) return rc;
      if (!found) {
        Fails(err, "no product with these ids");
        return kRefused;
      }
      sqlite3_int64 n = 0;
      rc = w.Scalar("SELECT count(*) FROM CARTEIRA_DIG WHERE Id_Bandeira = ? AND Id_Produto = ?",
                    {bandeira, produto}, &n);
      if (rc != SQLITE_OK) return rc;
      if (n > 0) {
        Fails(err, "the product is already a digital wallet");
        return kRefused;
      }
      return w.AddWallet(bandeira, produto, codigo);
    });
    if (status == kExitOk) out << "digital wallet " << codigo << " added\n";
    return status;
  }
  if (what == "autorizador") {
    sqlite3_int64 rede = 0;
    // Six fixed entries plus pairs of ids keep the count even. 'carteira autorizador R C N 5 1 2 3
    // 4' has ten entries and supports (1,2) and (3,4). A lone id at the end makes the count odd
    // and is refused. Six entries is an authorizer with no products.
    if (args.size() < 6 || args.size() % 2 != 0 || args[2].empty() || args[3].empty() ||
        args[4].empty() || !number(5, &rede)) {
      return Usage(err,
                   "carteira autorizador needs <root> <codigo> <nome> <rede> and pairs of "
                   "<id_bandeira> <id_produto>");
    }
    std::vector<std::pair<sqlite3_int64, sqlite3_int64>> products;
    // All ids are parsed before the database is opened, so a bad pair changes nothing.
    for (std::size_t i = 6; i + 1 < args.size(); i += 2) {
      sqlite3_int64 bandeira = 0, produto = 0;
      if (!number(i, &bandeira) || !number(i + 1, &produto)) {
        return Usage(err, "ids are whole numbers, not '" + std::string(args[i]) + " " +
                              std::string(args[i + 1]) + "'");
      }
      products.emplace_back(bandeira, produto);
    }
    const std::string codigo(args[3]), nome(args[4]);
    const int status = Change(args[2], err, [&](siteconf::ProdsWriter& w) {
      sqlite3_int64 n = 0;
      // An authorizer that clashes on either its code or its name is refused.
      int rc = w.Scalar("SELECT count(*) FROM MULTCARTDIG_AUTORIZADORES WHERE "
                        "Codigo_Autorizador = ? OR Nome_Autorizador = ?",
                        {codigo, nome}, &n);
      if (rc != SQLITE_OK) return rc;
      if (n > 0) {
        Fails(err, "an authorizer with code '" + codigo + "' or name '" + nome +
                       "' already exists");
        return kRefused;
      }
      // The authorizer row is written before its products are checked. A product that does not
      // exist refuses the command, and the rollback also removes that authorizer row.
      rc = w.AddAuthorizer(codigo, nome, rede);
      for (const auto& [bandeira, produto] : products) {
        bool found = false;
        if (rc == SQLITE_OK) rc = ProductExists(w, bandeira, produto, &found);
        // A failed AddAuthorizer or AddSupport stops the loop here, and that failure is returned.
        if (rc != SQLITE_OK) break;
        if (!found) {
          Fails(err, "no product with ids " + std::to_string(bandeira) + " " +
                         std::to_string(produto));
          return kRefused;
        }
        rc = w.AddSupport(bandeira, produto, codigo);
      }
      return rc;
    });
    if (status == kExitOk) {
      out << "authorizer " << codigo << " added, supporting " << products.size()
          << " product(s)\n";
    }
    return status;
  }
  return Usage(err, "unknown carteira sub-command '" + std::string(what) + "'");
}

}  // namespace

int RunProdsCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err) {
  // Each sub-command receives the full args with its own name at index 0. The root is therefore
  // args[1], except for carteira, where it is args[2].
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  const std::string_view sub = args.front();
  if (sub == "criar") return Criar(args, out, err);
  if (sub == "grupo") return Grupo(args, out, err);
  if (sub == "habilita") return Habilita(args, out, err);
  if (sub == "carteira") return Carteira(args, out, err);
  return Usage(err, "unknown sub-command '" + std::string(sub) + "'");
}

}  // namespace kovctl
