// IMkSqlStmt / TMkSqlStmt: a statement and its result set. A result is fetched whole into
// memory unless the statement is a server cursor, which keeps the SQLite statement and steps it
// as the caller moves on. Statements are shared (std::shared_ptr<IMkSqlStmt>) and close
// themselves when the last owner lets go. One thread at a time.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferlun/database/mk_sql_field_def.h"
#include "ferlun/database/mk_sql_value.h"
#include "ferlun/database/mksqlite3api.h"

namespace ferlun {

class TMkSqlite;
class TMkSqlStmt;

// The statement interface. Every method may raise EMkSqlite with the texts named.
class IMkSqlStmt {
 public:
  virtual ~IMkSqlStmt() = default;

  // The implementing object (owned by the shared pointer that holds this interface).
  virtual TMkSqlStmt* _instance() = 0;
  // The database the statement belongs to (not owned; null once that database is gone).
  virtual TMkSqlite* dataBase() = 0;
  // Number of result columns.
  virtual int fieldCount() = 0;
  // 0-based index of column `name` (compared without regard to case); -1 when absent.
  virtual int fieldIndex(std::string_view name) = 0;
  // Column `i`'s description; raises "field index out of range : %d" outside 0..count-1.
  virtual const TmkSqlFieldDef& get_field(int i) = 0;
  // Current row's value of column `name`; raises "no such field : %s" for an unknown one.
  virtual TMkSqlValue get_valueof(std::string_view name) = 0;
  // Current row's value of column `i`; null at eof.
  virtual TMkSqlValue get_value(int i) = 0;
  // Replaces the buffered value of column `i` of the current row; raises "at eof" at the end.
  virtual void set_value(int i, TMkSqlValue v) = 0;
  virtual bool get_eof() = 0;
  // The SQLite statement of a server cursor (null otherwise; owned by this statement).
  virtual sqlite3_stmt* get_handle() = 0;
  virtual void next() = 0;
  virtual void first() = 0;
  // True when column `i` of the current row is null (true at eof).
  virtual bool isNull(int i) = 0;
  // SQLite storage class of column `i` of the current row (SQLITE_NULL at eof).
  virtual int storageClass(int i) = 0;
  // Binds `param` to the 0-based parameter `i` of the prepared statement (SQLite's i + 1).
  virtual void bindParam(const TMkSqlParam& param, int i) = 0;
  // Binds `param` to the parameter named param.nome; raises "parameter not found : %s".
  virtual void bindParamByName(const TMkSqlParam& param) = 0;
  // Binds `params` in order, from parameter 0.
  virtual void bindParams(const TMkSqlParams& params) = 0;
  // Rows of an in-memory result; -1 for a server cursor or an inactive statement.
  virtual int rowCount() = 0;
  // 1-based current row of an in-memory result; -1 for a server cursor or when inactive.
  virtual int get_recno() = 0;
  // Positions on row `n` (1-based); eof outside 1..rowCount.
  virtual void set_recno(int n) = 0;
  virtual bool get_retain() = 0;
  virtual void set_retain(bool on) = 0;
  virtual bool get_serverCursor() = 0;
  virtual void set_serverCursor(bool on) = 0;
  // Runs `sql` (one or more statements; only the last one's result is kept) with `params`
  // bound to each statement; raises "wrong active state" when already active.
  virtual void open(std::string_view sql, const TMkSqlParams& params = {}) = 0;
  // Finalizes the statement and drops the result; nothing when not active.
  virtual void close() = 0;
  virtual bool get_active() = 0;
  // Resets a server cursor to its first row ("wrong cursor state" when not a server cursor,
  // "wrong active state" when not active, "cursor closed" when its statement has ended).
  virtual void reset() = 0;
};

using IMkSqlStmtPtr = std::shared_ptr<IMkSqlStmt>;

class TMkSqlStmt : public IMkSqlStmt {
 public:
  // A closed statement of `db` (not owned; `db` must outlive its use or close it first).
  explicit TMkSqlStmt(TMkSqlite* db);
  ~TMkSqlStmt() override;

  TMkSqlStmt(const TMkSqlStmt&) = delete;
  TMkSqlStmt& operator=(const TMkSqlStmt&) = delete;

  TMkSqlStmt* _instance() override { return this; }
  TMkSqlite* dataBase() override { return db_; }
  int fieldCount() override;
  int fieldIndex(std::string_view name) override;
  const TmkSqlFieldDef& get_field(int i) override;
  TMkSqlValue get_valueof(std::string_view name) override;
  TMkSqlValue get_value(int i) override;
  void set_value(int i, TMkSqlValue v) override;
  bool get_eof() override { return eof_; }
  sqlite3_stmt* get_handle() override { return stmt_; }
  void next() override;
  void first() override;
  bool isNull(int i) override;
  int storageClass(int i) override;
  void bindParam(const TMkSqlParam& param, int i) override;
  void bindParamByName(const TMkSqlParam& param) override;
  void bindParams(const TMkSqlParams& params) override;
  int rowCount() override;
  int get_recno() override;
  void set_recno(int n) override;
  bool get_retain() override { return retain_; }
  void set_retain(bool on) override { retain_ = on; }
  bool get_serverCursor() override { return serverCursor_; }
  void set_serverCursor(bool on) override { serverCursor_ = on; }
  void open(std::string_view sql, const TMkSqlParams& params = {}) override;
  void close() override;
  bool get_active() override { return active_; }
  void reset() override;

  // Called by the database when it closes or goes away: the statement is closed and forgets it.
  void Desliga();

 private:
  struct Celula {
    TMkSqlValue valor;
    int classe = SQLITE_NULL;  // storage class
  };
  using Linha = std::vector<Celula>;

  void Finaliza();
  bool Passo();  // one sqlite3_step with the busy/locked retry; true on a row
  void LeColunas();
  Linha LeLinha();
  TMkSqlValue LeValor(int i, int classe);
  const Linha* LinhaAtual();
  void ChecaIndice(int i);

  TMkSqlite* db_;
  const TSqlite3Funcs* f_ = nullptr;  // bound at open
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<TmkSqlFieldDef> list_;
  std::vector<Linha> linhas_;
  Linha cursor_;  // current row of a server cursor
  int atual_ = 0;  // 0-based current row of an in-memory result
  bool eof_ = true;
  bool active_ = false;
  bool serverCursor_ = false;
  bool retain_ = false;
};

}  // namespace ferlun
