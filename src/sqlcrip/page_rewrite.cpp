#include "sqlcrip/page_rewrite.h"

#include "sqlcrip/file_layer.h"

namespace sqlcrip {
namespace {

// How many times the rewrite starts again when another connection changed the schema between
// its two passes.
constexpr int kAttempts = 3;

// A private connection to a temporary database, closed at the end of its scope.
class TempConnection {
 public:
  TempConnection() {
    rc_ = sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kLayerName);
  }
  ~TempConnection() { sqlite3_close_v2(db_); }
  TempConnection(const TempConnection&) = delete;
  TempConnection& operator=(const TempConnection&) = delete;
  int open_rc() const { return rc_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// One backup from a schema of one connection onto a schema of another, finished (and, when not
// complete, rolled back on its destination) at the end of its scope.
class Backup {
 public:
  Backup(sqlite3* to, const char* to_schema, sqlite3* from, const char* from_schema)
      : to_(to), backup_(sqlite3_backup_init(to, to_schema, from, from_schema)) {}
  ~Backup() { Finish(); }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  // Copies `pages` pages (-1: all that are left; 0: none, taking the destination's write
  // lock). SQLITE_OK when more is left, SQLITE_DONE when the copy is complete and committed,
  // otherwise the failure (SQLite's result for the backup's start when it could not start).
  int Step(int pages) {
    if (backup_ == nullptr) {
      const int rc = sqlite3_extended_errcode(to_);
      return rc != SQLITE_OK ? rc : SQLITE_ERROR;
    }
    return sqlite3_backup_step(backup_, pages);
  }
  // Ends the backup: SQLITE_OK, or the failure of its last step.
  int Finish() {
    const int rc = backup_ != nullptr ? sqlite3_backup_finish(backup_) : SQLITE_OK;
    backup_ = nullptr;
    return rc;
  }

 private:
  sqlite3* to_;
  sqlite3_backup* backup_;
};

// The data version of schema `schema` of `db`: it changes whenever the schema's content does.
unsigned DataVersion(sqlite3* db, const char* schema) {
  unsigned version = 0;
  sqlite3_file_control(db, schema, SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

// Copies every page of the schema into `copy` and back. SQLITE_OK, SQLITE_DONE when another
// connection changed the schema between the passes (nothing written then), or the failure.
int RewriteOnce(sqlite3* db, const char* schema, sqlite3* copy) {
  {
    Backup out(copy, "main", db, schema);
    if (const int rc = out.Step(-1); rc != SQLITE_DONE) return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  const unsigned version = DataVersion(db, schema);
  Backup back(db, schema, copy, "main");
  if (const int rc = back.Step(0); rc != SQLITE_OK) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  if (DataVersion(db, schema) != version) return SQLITE_DONE;  // the backup is rolled back
  const int rc = back.Step(-1);
  if (rc != SQLITE_DONE) return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  return back.Finish();
}

}  // namespace

int RewritePages(sqlite3* db, const char* schema) {
  TempConnection copy;
  if (copy.open_rc() != SQLITE_OK) return copy.open_rc();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int rc = RewriteOnce(db, schema, copy.get());
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_BUSY;
}

}  // namespace sqlcrip
