#include "sqlcrip/key_api.h"

namespace sqlcrip {
namespace {

// Holds the connection's mutex (none for a connection opened without one) for a scope, so that
// the staged request and the pragma that takes it are not separated by another thread.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

int Apply(sqlite3* db, const char* schema, std::span<const std::uint8_t> key, bool rekey) {
  if (db == nullptr) return SQLITE_MISUSE;
  const char* name = schema != nullptr ? schema : "main";
  ConnectionLock lock(db);
  KeyRequest request{rekey, key};
  const bool staged = sqlite3_file_control(db, name, kFcntlStageKey, &request) == SQLITE_OK;
  // A schema that is not open still runs the pragma: SQLite fails it with its own message
  // ("unknown database ..."), which becomes the connection's.
  if (!staged && sqlite3_db_filename(db, name) != nullptr) return SQLITE_ERROR;
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".%s", name, rekey ? "rekey" : "key");
  int rc = sql != nullptr ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr) : SQLITE_NOMEM;
  sqlite3_free(sql);
  if (staged) {
    sqlite3_file_control(db, name, kFcntlStageKey, nullptr);
  } else if (rc == SQLITE_OK) {
    rc = SQLITE_ERROR;
  }
  return rc;
}

}  // namespace

int Key(sqlite3* db, const char* schema, std::span<const std::uint8_t> key) {
  return Apply(db, schema, key, false);
}

int Rekey(sqlite3* db, const char* schema, std::span<const std::uint8_t> key) {
  return Apply(db, schema, key, true);
}

int QueryStatus(sqlite3* db, const char* schema, CodecStatus* status) {
  if (db == nullptr || status == nullptr) return SQLITE_MISUSE;
  *status = {};
  return sqlite3_file_control(db, schema != nullptr ? schema : "main", kFcntlStatus, status) == SQLITE_OK
             ? SQLITE_OK
             : SQLITE_ERROR;
}

}  // namespace sqlcrip
