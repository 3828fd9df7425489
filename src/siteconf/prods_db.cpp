#include "siteconf/prods_db.h"

#include <algorithm>
#include <cstring>

#include "basico/kovra_path.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/mutex.h"
#include "qxpr/trace.h"
#include "sqlcrip/file_layer.h"

namespace {

constexpr char kCategory[] = "biblkovra/prods";
constexpr char kSource[] = "biblkovra\\src\\prods\\abre_banco_prods";

constexpr char kForeignKeysOn[] = "PRAGMA foreign_keys = ON; ";
constexpr char kForeignKeysOff[] = "PRAGMA foreign_keys = OFF; ";
constexpr char kSelectPatch[] = "SELECT Id FROM PATCH";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Converts a failure of SQLite on `db` (may be null) into a runtime code. Open and I/O failures
// carry the operating system's error when SQLite kept one.
QX_RESULT FromSqlite(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK: return QX_OK;
    case SQLITE_NOMEM: return QX_ENOMEM;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QX_EBUSY;
    case SQLITE_PERM:
    case SQLITE_AUTH: return QX_EACCES;
    case SQLITE_READONLY: return QX_EROFS;
    case SQLITE_FULL: return QX_ENOSPC;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return QX_EBADMSG;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      if (err != 0) return QX_ErrorFromErrno(err);
      return (rc & 0xFF) == SQLITE_CANTOPEN ? QX_ENOENT : QX_EIO;
    }
    default: return QX_EFAULT;
  }
}

// Builds "<root>/config/prods/prods.db" (the default root when `root` is null or empty) and
// maps it through the installation root. QX_ENAMETOOLONG when it does not fit: opening a cut
// name could create a database somewhere nobody looks.
QX_RESULT BuildName(const char* root, char (&name)[BK_PRODS_NOME_MAX]) {
  if (root == nullptr || *root == '\0') root = BK_PRODS_RAIZ_PADRAO;
  const int n = QX_StrPrintf(name, sizeof name, "%s%s", root, BK_PRODS_ARQUIVO);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
    QX_TraceText(QX_TRACE_FAILURE, kCategory, kSource, __LINE__, "sprintf overflow");
    name[0] = '\0';
    return QX_ENAMETOOLONG;
  }
  return QX_OK;
}

// Creates the folder of `file` when missing, one level only: a root that does not exist is not
// made up here. A failure is left to the open that follows.
void CreateFolder(const char* file) {
  char dir[BK_PRODS_NOME_MAX];
  if (QX_PathSplit(file, dir, sizeof dir, nullptr, 0) != QX_OK) return;
  if (!QX_PathExists(dir)) QX_DirCreate(dir, false);
}

// The schema level check: exactly one row of one column, at least `minimum_level`. A missing
// PATCH table counts as a level too low; failures that are not about the schema keep their
// own code.
QX_RESULT CheckLevel(sqlite3* db, int minimum_level) {
  sqlite3_stmt* raw = nullptr;
  const int prc = sqlite3_prepare_v2(db, kSelectPatch, -1, &raw, nullptr);
  siteconf::Stmt stmt(raw);
  if (prc != SQLITE_OK) return (prc & 0xFF) == SQLITE_ERROR ? QX_EEXIST : FromSqlite(db, prc);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? QX_EEXIST : FromSqlite(db, rc);
  if (sqlite3_column_count(stmt.get()) != 1) return QX_EEXIST;
  const sqlite3_int64 level = sqlite3_column_int64(stmt.get(), 0);
  rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) return rc == SQLITE_ROW ? QX_EEXIST : FromSqlite(db, rc);
  return level >= minimum_level ? QX_OK : QX_EEXIST;
}

// The shared connection: opened by the first reference, closed by the last.
struct Shared {
  QX_MUTEX mutex = QX_MUTEX_STATIC_INIT;
  sqlite3* db = nullptr;
  int users = 0;
  int level = 0;  // the highest minimum level the open connection has passed
};
Shared g_shared;

}  // namespace

QX_RESULT abreProds_v2(const char* root, sqlite3** db, int minimum_level, unsigned flags) {
  if (db == nullptr) return QX_EINVAL;
  *db = nullptr;
  char name[BK_PRODS_NOME_MAX];
  QX_RESULT rc = BuildName(root, name);
  if (rc != QX_OK) return rc;
  const char* file = BK_KovraPath(name);
  CreateFolder(file);

  // SQLite's default file layer is "qx_sqlcrip" from the first open on; without a key every
  // call passes through to the platform's layer.
  if (const int vrc = sqlcrip::Register(); vrc != SQLITE_OK) return FromSqlite(nullptr, vrc);
  int open_flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE;
  if ((flags & BK_PRODS_SO_EXISTENTE) == 0) open_flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int src = sqlite3_open_v2(file, &raw, open_flags, nullptr);
  Db conn(raw);
  if (src != SQLITE_OK) return FromSqlite(conn.get(), src);

  sqlite3_busy_timeout(conn.get(), BK_PRODS_ESPERA_MS);
  char batch[sizeof BK_PRODS_PRAGMAS + sizeof kForeignKeysOff];
  QX_StrPrintf(batch, sizeof batch, "%s%s", BK_PRODS_PRAGMAS,
               (flags & BK_PRODS_SEM_FOREIGN_KEYS) != 0 ? kForeignKeysOff : kForeignKeysOn);
  src = sqlite3_exec(conn.get(), batch, nullptr, nullptr, nullptr);
  if (src != SQLITE_OK) return FromSqlite(conn.get(), src);

  if (minimum_level > 0) {
    rc = CheckLevel(conn.get(), minimum_level);
    if (rc != QX_OK) return rc;
  }
  *db = conn.release();
  return QX_OK;
}

QX_RESULT BK_ProdsAbreCompartilhado(int minimum_level, sqlite3** db) {
  if (db == nullptr) return QX_EINVAL;
  *db = nullptr;
  qxpr::MutexGuard lock(g_shared.mutex);
  if (!lock.owns()) return lock.result();
  if (g_shared.users == 0) {
    sqlite3* opened = nullptr;
    const QX_RESULT rc = abreProds_v2(nullptr, &opened, minimum_level, BK_PRODS_SO_EXISTENTE);
    if (rc != QX_OK) return rc;
    g_shared.db = opened;
    g_shared.level = minimum_level;
  } else if (minimum_level > g_shared.level) {
    const QX_RESULT rc = CheckLevel(g_shared.db, minimum_level);
    if (rc != QX_OK) return rc;
    g_shared.level = minimum_level;
  }
  ++g_shared.users;
  *db = g_shared.db;
  return QX_OK;
}

QX_RESULT BK_ProdsLiberaCompartilhado() {
  qxpr::MutexGuard lock(g_shared.mutex);
  if (!lock.owns()) return lock.result();
  if (g_shared.users == 0) return QX_EINVAL;
  if (--g_shared.users == 0) {
    sqlite3_close_v2(g_shared.db);
    g_shared.db = nullptr;
    g_shared.level = 0;
  }
  return QX_OK;
}

int BK_ProdsUsuarios() {
  qxpr::MutexGuard lock(g_shared.mutex);
  return lock.owns() ? g_shared.users : 0;
}

namespace siteconf {

QX_RESULT Prepara(sqlite3* db, const char* sql, Stmt* out) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  out->reset(raw);
  if (rc == SQLITE_OK && raw != nullptr) return QX_OK;
  out->reset();
  return BK_PRODS_EPREPARE;
}

void CopiaColuna(sqlite3_stmt* stmt, int column, std::span<char> field) {
  if (field.empty()) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const std::size_t length =
      text != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) : 0;
  const std::size_t n = std::min(length, field.size() - 1);
  if (n > 0) std::memcpy(field.data(), text, n);
  field[n] = '\0';
}

void Reinicia(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

}  // namespace siteconf
