// TMkSqlite: one SQLite database connection of the package, through the library binding of
// TMksqlite3Api. Created closed, opened once, used and closed; closing it closes its server
// cursors. One thread at a time. Every operation that needs the library binds it first
// (CheckSqliteLoaded) and raises EMkSqlite with the texts named below.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferlun/database/mk_sql_stmt.h"
#include "ferlun/database/mk_sql_value.h"
#include "ferlun/database/mksqlite3api.h"

namespace ferlun {

// Something registered on a connection at open (functions, collations, ...).
class TMkSqliteExtension {
 public:
  virtual ~TMkSqliteExtension() = default;
  // The name shown in "Failed to add Extension %s".
  virtual std::string Nome() const = 0;
  // Registers on `db` through `api`; false when it could not.
  virtual bool Registra(sqlite3* db, const TSqlite3Funcs& api) = 0;
};

// Row callback of _exec: `userData` as given, then the column count, values and names as
// SQLite hands them. Non-zero ends the statement; an exception ends it too and leaves _exec.
using TMkExecCallback = int (*)(void* userData, int colunas, char** valores, char** nomes);

// Longest time busy (5) and locked (6) results are retried when the statement timeout asks for
// no limit.
inline constexpr std::chrono::milliseconds kMkLimiteRetentativa{30000};

class TMkSqlite {
 public:
  // A closed database using `api` (shared with the owner; must not be null).
  explicit TMkSqlite(std::shared_ptr<TMksqlite3Api> api, std::string dbName = {});
  // Closes the database (errors of the close are dropped).
  ~TMkSqlite();

  TMkSqlite(const TMkSqlite&) = delete;
  TMkSqlite& operator=(const TMkSqlite&) = delete;

  // Fields; they take effect at the next open unless said otherwise.
  const std::string& dbName() const { return FdbName_; }  // "" opens ":memory:"
  void setDbName(std::string name) { FdbName_ = std::move(name); }
  int busyRetryTimeout() const { return FBusyRetryTimeout_; }  // ms for sqlite3_busy_timeout
  void setBusyRetryTimeout(int ms) { FBusyRetryTimeout_ = ms; }
  // Milliseconds busy/locked results are retried: 0 = no retry; any other value below 1 =
  // retry up to retryLimit().
  int statementTimeout() const { return FStatementTimeout_; }
  void setStatementTimeout(int ms) { FStatementTimeout_ = ms; }
  bool emptyResultSets() const { return FEmptyResultSets_; }
  bool fullColumnNames() const { return FFullColumnNames_; }
  bool useDataTypes() const { return FUseDataTypes_; }
  void setUseDataTypes(bool on) { FUseDataTypes_ = on; }
  bool extendedLike() const { return FExtendedLike_; }  // kept; no effect
  void setExtendedLike(bool on) { FExtendedLike_ = on; }
  bool autoCloseCursorsOnTrans() const { return FAutoCloseCursorsOnTrans_; }
  void setAutoCloseCursorsOnTrans(bool on) { FAutoCloseCursorsOnTrans_ = on; }
  bool active() const { return db_ != nullptr; }
  int transactionDepth() const { return depth_; }

  // The bound for an unlimited retry (kMkLimiteRetentativa unless changed, e.g. by tests).
  std::chrono::milliseconds retryLimit() const { return limite_; }
  void setRetryLimit(std::chrono::milliseconds limite) { limite_ = limite; }
  // Called on this thread each time a busy/locked result (`codigo`) is about to be retried,
  // with the attempts made so far (1 on the first). Empty: none.
  void setRetryHook(std::function<void(int codigo, int tentativa)> hook) {
    hook_ = std::move(hook);
  }

  // Loads the library, closes an open connection, opens dbName (":memory:" when empty),
  // registers the extensions ("Failed to add Extension %s"), applies the empty-result-sets and
  // full-column-names pragmas and the busy timeout. A failed open raises "%d:%s" and leaves
  // the database closed.
  void open();
  // Closes the server cursors, then the connection (raising "%d:%s" on error); the database
  // is closed afterwards in every case.
  void close();
  // sqlite3_key on the open connection with `key` (`length` bytes). Returns SQLite's result
  // (0 = accepted). Raises "Database is closed" when not open.
  int key(const void* chave, int length);
  // The library's version text.
  std::string version();
  // A statement opened on `sql` with `params`.
  IMkSqlStmtPtr exec(std::string_view sql, const TMkSqlParams& params = {});
  // exec with `valores` as the parameters in order, each typed by MkParam.
  IMkSqlStmtPtr execV(std::string_view sql, const std::vector<TMkSqlValue>& valores);
  // exec with the single parameter `valor`.
  IMkSqlStmtPtr execV(std::string_view sql, const TMkSqlValue& valor);
  // Runs `sql` (any number of statements) without a result; raises "%d:%s" on error.
  void execCmd(std::string_view sql);
  // Runs `sql` calling `callback` (may be null) for each row with `userData`, one statement
  // after the other; a busy/locked statement is retried alone (the ones before it are not run
  // again) and a failing one ends the text. Returns the SQLite result of the last statement
  // run (SQLITE_OK when all ran); an exception from the callback ends the statement and leaves
  // this function.
  int _exec(std::string_view sql, TMkExecCallback callback, void* userData);
  // A new closed statement of this database.
  IMkSqlStmtPtr createStmt();
  int changeCount();
  int totalChangeCount();
  std::int64_t LastInsertRowId();
  // The open connection (owned by this object); raises "Database is closed" when not open.
  sqlite3* getdb();

  // "PRAGMA <name>=ON|OFF"; `name` must be an identifier ("invalid identifier : %s").
  void setPragma(std::string_view name, bool on);
  // "PRAGMA <name>=<n>"; `name` as for setPragma.
  void setPragmavalue(std::string_view name, int n);
  // The first column of the first row of "PRAGMA <name>" as an integer; -1 when no row.
  int getPragmaValue(std::string_view name);
  int getSynchronous();
  void setSynchronous(int n);
  int getCacheSize();
  void setCacheSize(int n);
  int getDefCacheSize();
  void setDefCacheSize(int n);
  // Sets the busy timeout field and applies it to an open connection.
  void SetBusyTimeout(int ms);
  // Set the field and, on an open connection, the pragma at once.
  void SetEmptyResultSets(bool on);
  void SetFullColumnNames(bool on);
  // Runs "PRAGMA integrity_check"; raises "integrity check failed" when it gives no row, or
  // the first row's text when that is not "ok".
  void checkIntegrity();
  // The schema queries; a table or index name is bound as a value (any text is accepted).
  IMkSqlStmtPtr SchemaInfo();
  IMkSqlStmtPtr SchemaTableInfo(std::string_view tabela);
  IMkSqlStmtPtr SchemaIndexList(std::string_view tabela);
  IMkSqlStmtPtr SchemaIndexInfo(std::string_view indice);
  IMkSqlStmtPtr SchemaForeignkeyInfo(std::string_view tabela);
  // "begin" at depth 0 only, then one level deeper.
  void beginTransaction();
  // "commit" only when leaving depth 1; one level up (nothing at depth 0).
  void Commit();
  // "rollback" when the depth is above 0; depth 0 afterwards.
  void RollBack();
  // Adds `lista` to the extensions registered at the next open (shared with the caller).
  void registerExtensions(const std::vector<std::shared_ptr<TMkSqliteExtension>>& lista);

  // Raises EMkSqlite "%d:%s" (code, sqlite3_errmsg) for a non-zero `codigo`.
  void check(int codigo);

  // The bound library (binding it first).
  const TSqlite3Funcs& api();

  // Runs `passo` (a step or exec returning a SQLite result) again while it gives busy or
  // locked and the statement timeout allows. Returns the last result.
  int Retenta(const std::function<int()>& passo);

  // Server cursors keep themselves known to their database while open.
  void RegistraCursor(TMkSqlStmt* stmt);
  void RemoveCursor(TMkSqlStmt* stmt);
  // Every statement of this database keeps itself known while it lives, so that the database
  // going away can detach it (its dataBase() becomes null).
  void RegistraStmt(TMkSqlStmt* stmt);
  void RemoveStmt(TMkSqlStmt* stmt);

 private:
  void FechaCursores();

  std::shared_ptr<TMksqlite3Api> api_;
  std::string FdbName_;
  sqlite3* db_ = nullptr;
  int FBusyRetryTimeout_ = 3000;
  int FStatementTimeout_ = -1;
  bool FEmptyResultSets_ = true;
  bool FFullColumnNames_ = false;
  bool FUseDataTypes_ = true;
  bool FExtendedLike_ = true;
  bool FAutoCloseCursorsOnTrans_ = false;
  int depth_ = 0;
  std::vector<std::shared_ptr<TMkSqliteExtension>> extensoes_;
  std::vector<TMkSqlStmt*> cursores_;
  std::vector<TMkSqlStmt*> vivos_;
  std::chrono::milliseconds limite_ = kMkLimiteRetentativa;
  std::function<void(int, int)> hook_;
};

}  // namespace ferlun
