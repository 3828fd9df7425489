// The configuration database "prods.db": opening it, and the one connection the process shares.
//
// The configuration package keeps company groups, the networks enabled for groups, group
// establishment codes and merchant descriptions in "<root>/config/prods/prods.db"; the hub only
// reads them. Every reader of the hub goes through one shared connection, opened on first use
// with the installation's default root and closed when its last user lets go of it. The
// statement sets built on it live in merchant_description.h and group_statements.h.
//
// Results are runtime codes (qxpr/result.h); SQLite's own codes never leave this layer except
// where a function says so. Traces go to category "biblkovra/prods".
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <span>

#include "qxpr/result.h"

// A statement of the expected schema could not be prepared (a table or column is missing).
inline constexpr QX_RESULT BK_PRODS_EPREPARE = 1001;
// The user version of the database could not be read.
inline constexpr QX_RESULT BK_PRODS_EUSERVERSION = 307;

// Flags of abreProds_v2.
enum : unsigned {
  BK_PRODS_SEM_FOREIGN_KEYS = 0x2,  // "PRAGMA foreign_keys = OFF" instead of ON
  BK_PRODS_SO_EXISTENTE = 0x4,      // open an existing database only; never create the file
};

// The database file below a root, and the root the hub uses when a caller gives none (a
// root-relative literal, mapped through BK_KovraPath).
inline constexpr char BK_PRODS_ARQUIVO[] = "/config/prods/prods.db";
inline constexpr char BK_PRODS_RAIZ_PADRAO[] = "/kovra/.";

// Longest file name, NUL included. A longer "<root>/config/prods/prods.db" is refused.
inline constexpr std::size_t BK_PRODS_NOME_MAX = 260;

// How long a statement waits for another process's write lock before it reports busy.
inline constexpr int BK_PRODS_ESPERA_MS = 3000;

// The settings every connection runs right after opening, in one batch; the foreign-key
// setting (ON, or OFF with BK_PRODS_SEM_FOREIGN_KEYS) follows it.
inline constexpr char BK_PRODS_PRAGMAS[] =
    "PRAGMA synchronous = FULL; PRAGMA automatic_index = ON; PRAGMA temp_store = FILE; "
    "PRAGMA journal_mode = WAL; PRAGMA encoding = \"UTF-8\"; ";

// Opens "<root>/config/prods/prods.db" (`root` null or empty: the default root above, mapped
// to the installation root) into `*db`, in full-mutex mode, read-write, creating the file
// unless BK_PRODS_SO_EXISTENTE is in `flags`. The directory "<root>/config/prods" is created
// when missing (its parent is not). Sets the busy time-out and runs the settings batch. When
// `minimum_level` is above 0, "SELECT Id FROM PATCH" must give exactly one row whose value is
// at least `minimum_level`.
// Returns QX_OK with `*db` open (the caller closes it with sqlite3_close_v2); otherwise `*db`
// is null and nothing stays open: QX_EINVAL for a null `db`; QX_ENAMETOOLONG for a file name
// of BK_PRODS_NOME_MAX bytes or more (traced "sprintf overflow"); QX_EEXIST when the schema
// level is missing, ambiguous or too low; otherwise the SQLite failure converted (QX_ENOENT
// for a missing file with BK_PRODS_SO_EXISTENTE, QX_EACCES, QX_EBUSY, QX_EBADMSG for a file
// that is no database, QX_ENOMEM, QX_EIO, QX_EFAULT for the rest).
QX_RESULT abreProds_v2(const char* root, sqlite3** db, int minimum_level, unsigned flags);

// Takes one reference of the process's shared connection. The first reference opens it with
// abreProds_v2(default root, `minimum_level`, BK_PRODS_SO_EXISTENTE); later ones only count,
// except that a `minimum_level` above every level checked so far checks the level again on
// the open connection, so a database too old for a caller is refused whatever the order of
// callers. Returns QX_OK with the connection in `*db` (never closed by the caller: release
// the reference instead); otherwise `*db` is null, no reference is taken, and the result is
// that of abreProds_v2 (QX_EEXIST for a level too low). QX_EINVAL for a null `db`.
// Thread-safe: opening, counting and closing run under one mutex. The connection itself may be
// used from several threads (full-mutex mode).
QX_RESULT BK_ProdsAbreCompartilhado(int minimum_level, sqlite3** db);

// Gives back one reference; the last one closes the connection. QX_OK, or QX_EINVAL when no
// reference is held. Thread-safe.
QX_RESULT BK_ProdsLiberaCompartilhado();

// The number of references held on the shared connection (0 when it is closed).
int BK_ProdsUsuarios();

namespace siteconf {

// Finalises a prepared statement.
struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Prepares `sql` on `db` into `*out`. QX_OK, or BK_PRODS_EPREPARE (`*out` empty).
QX_RESULT Prepara(sqlite3* db, const char* sql, Stmt* out);

// One reference of the shared connection for the life of the owner.
class ProdsRef {
 public:
  ProdsRef() = default;
  ~ProdsRef() { Libera(); }
  ProdsRef(const ProdsRef&) = delete;
  ProdsRef& operator=(const ProdsRef&) = delete;

  // BK_ProdsAbreCompartilhado on this owner (a reference it holds is given back first).
  QX_RESULT Abre(int minimum_level) {
    Libera();
    return BK_ProdsAbreCompartilhado(minimum_level, &db_);
  }
  void Libera() {
    if (db_ != nullptr) BK_ProdsLiberaCompartilhado();
    db_ = nullptr;
  }
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Copies the text of column `column` of the current row into `field`: at most field.size() - 1
// bytes and a NUL (a longer value is cut; NULL gives ""). Nothing for an empty field.
void CopiaColuna(sqlite3_stmt* stmt, int column, std::span<char> field);

// Resets `stmt` and clears its bindings for its next use.
void Reinicia(sqlite3_stmt* stmt);

}  // namespace siteconf
