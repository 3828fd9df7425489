#include "ferlun/database/mk_sqlite.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <utility>

#include "ferlun/database/mk_sqlite_erro.h"

namespace ferlun {

namespace {

// Pause between two attempts of a busy or locked step.
constexpr std::chrono::milliseconds kPausaRetentativa{5};

bool Ocupado(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

// Raises "invalid identifier : %s" unless `nome` is an identifier, or schema.identifier.
void ChecaIdentificador(std::string_view nome) {
  bool ok = !nome.empty();
  bool inicio = true;
  int pontos = 0;
  for (char c : nome) {
    const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digito = c >= '0' && c <= '9';
    // A dot is taken once, only after a part has begun, and restarts the first-character rule:
    // "main.t1" passes, while ".t", "a..b", "a.b.c" and "a." fail (the last through inicio at the
    // end).
    if (c == '.' && !inicio && ++pontos == 1) {
      inicio = true;
      continue;
    }
    // Digits are allowed except as a part's first character, so "t1" passes and "1t" fails.
    if (!(letra || (digito && !inicio))) {
      ok = false;
      break;
    }
    inicio = false;
  }
  if (!ok || inicio) throw EMkSqlite("invalid identifier : " + std::string(nome));
}

// sqlite3_exec's row callback: runs the caller's callback and keeps what it raises.
struct ChamadaExec {
  TMkExecCallback callback;
  void* userData;
  std::exception_ptr erro;
};

// A non-zero return makes sqlite3_exec abort the statement with a non-OK result; the caught
// exception is kept for _exec to rethrow.
int Trampolim(void* p, int colunas, char** valores, char** nomes) {
  auto* c = static_cast<ChamadaExec*>(p);
  try {
    return c->callback != nullptr ? c->callback(c->userData, colunas, valores, nomes) : 0;
  } catch (...) {
    c->erro = std::current_exception();
    return 1;
  }
}

}  // namespace

TMkSqlite::TMkSqlite(std::shared_ptr<TMksqlite3Api> api, std::string dbName)
    : api_(std::move(api)), FdbName_(std::move(dbName)) {}

// The destructor must not throw, so close errors are swallowed; vivos_ is walked on a copy so a
// statement that removes itself while detaching cannot break the loop.
TMkSqlite::~TMkSqlite() {
  try {
    close();
  } catch (...) {
  }
  for (TMkSqlStmt* s : std::vector<TMkSqlStmt*>(vivos_)) s->Desliga();
}

// Every library call here goes through this, so the library is bound on first use.
const TSqlite3Funcs& TMkSqlite::api() { return api_->CheckSqliteLoaded(); }

void TMkSqlite::open() {
  const TSqlite3Funcs& f = api();
  // Closing first lets open be called on an open connection and closes its cursors.
  close();
  const std::string nome = FdbName_.empty() ? std::string(":memory:") : FdbName_;
  sqlite3* db = nullptr;
  const int rc = f.sqlite3_open(nome.c_str(), &db);
  // sqlite3_open can return a handle even on failure; the error text is read from it before it is
  // closed.
  if (rc != SQLITE_OK) {
    const std::string texto = std::to_string(rc) + ":" + f.sqlite3_errmsg(db);
    if (db != nullptr) f.sqlite3_close(db);
    throw EMkSqlite(texto, rc);
  }
  db_ = db;
  depth_ = 0;
  // Any failure from here on closes the new handle and clears db_, leaving the object closed.
  try {
    for (const auto& e : extensoes_) {
      if (!e->Registra(db_, f)) throw EMkSqlite("Failed to add Extension " + e->Nome());
    }
    if (FEmptyResultSets_) setPragma("empty_result_callbacks", true);
    if (FFullColumnNames_) setPragma("full_column_names", true);
    f.sqlite3_busy_timeout(db_, FBusyRetryTimeout_);
  } catch (...) {
    f.sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void TMkSqlite::close() {
  // Cursors are closed even when the connection is already closed, which also empties their list.
  FechaCursores();
  if (db_ == nullptr) return;
  const TSqlite3Funcs& f = api();
  // db_ is cleared before sqlite3_close so the object counts as closed even when the close fails;
  // the saved handle still supplies the error text.
  sqlite3* db = std::exchange(db_, nullptr);
  depth_ = 0;
  const int rc = f.sqlite3_close(db);
  if (rc != SQLITE_OK) throw EMkSqlite(std::to_string(rc) + ":" + f.sqlite3_errmsg(db), rc);
}

int TMkSqlite::key(const void* chave, int length) {
  const TSqlite3Funcs& f = api();
  return f.sqlite3_key(getdb(), chave, length);
}

std::string TMkSqlite::version() { return api().sqlite3_libversion(); }

IMkSqlStmtPtr TMkSqlite::exec(std::string_view sql, const TMkSqlParams& params) {
  IMkSqlStmtPtr s = createStmt();
  s->open(sql, params);
  return s;
}

IMkSqlStmtPtr TMkSqlite::execV(std::string_view sql, const std::vector<TMkSqlValue>& valores) {
  TMkSqlParams params;
  params.reserve(valores.size());
  for (const TMkSqlValue& v : valores) params.push_back(MkParam(v));
  return exec(sql, params);
}

IMkSqlStmtPtr TMkSqlite::execV(std::string_view sql, const TMkSqlValue& valor) {
  return exec(sql, {MkParam(valor)});
}

void TMkSqlite::execCmd(std::string_view sql) { check(_exec(sql, nullptr, nullptr)); }

int TMkSqlite::_exec(std::string_view sql, TMkExecCallback callback, void* userData) {
  const TSqlite3Funcs& f = api();
  sqlite3* db = getdb();
  const std::string texto(sql);
  ChamadaExec chamada{callback, userData, nullptr};
  // One statement at a time, each retried on its own: a retry of the whole text would run
  // again the statements before the busy one, which already ran. Each statement is found
  // (prepared only to learn where it ends) after the ones before it ran, since it may use
  // what they made.
  const char* resto = texto.c_str();
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK && *resto != '\0') {
    sqlite3_stmt* st = nullptr;
    const char* cauda = nullptr;
    // With length -1 the text is read up to its null; cauda points just past the first statement,
    // which is then run on its own.
    rc = Retenta([&] { return f.sqlite3_prepare_v2(db, resto, -1, &st, &cauda); });
    if (st != nullptr) f.sqlite3_finalize(st);
    // cauda equal to resto means nothing was consumed; stopping there avoids an endless loop.
    if (rc != SQLITE_OK || cauda == nullptr || cauda == resto) break;
    if (st != nullptr) {  // not only blanks or a comment
      const std::string um(resto, cauda);
      rc = Retenta([&] { return f.sqlite3_exec(db, um.c_str(), &Trampolim, &chamada, nullptr); });
    }
    resto = cauda;
  }
  // When the callback threw, its abort gave a non-OK rc and ended the loop, so no later statement
  // ran before the rethrow.
  if (chamada.erro) std::rethrow_exception(chamada.erro);
  return rc;
}

IMkSqlStmtPtr TMkSqlite::createStmt() { return std::make_shared<TMkSqlStmt>(this); }

int TMkSqlite::changeCount() {
  const TSqlite3Funcs& f = api();
  return f.sqlite3_changes(getdb());
}

int TMkSqlite::totalChangeCount() {
  const TSqlite3Funcs& f = api();
  return f.sqlite3_total_changes(getdb());
}

std::int64_t TMkSqlite::LastInsertRowId() {
  const TSqlite3Funcs& f = api();
  return f.sqlite3_last_insert_rowid(getdb());
}

sqlite3* TMkSqlite::getdb() {
  if (db_ == nullptr) throw EMkSqlite("Database is closed");
  return db_;
}

void TMkSqlite::setPragma(std::string_view name, bool on) {
  ChecaIdentificador(name);
  execCmd("PRAGMA " + std::string(name) + "=" + (on ? "ON" : "OFF"));
}

void TMkSqlite::setPragmavalue(std::string_view name, int n) {
  ChecaIdentificador(name);
  execCmd("PRAGMA " + std::string(name) + "=" + std::to_string(n));
}

int TMkSqlite::getPragmaValue(std::string_view name) {
  ChecaIdentificador(name);
  IMkSqlStmtPtr s = exec("PRAGMA " + std::string(name));
  if (s->get_eof() || s->fieldCount() == 0) return -1;
  return MkValorInteiro(s->get_value(0));
}

int TMkSqlite::getSynchronous() { return getPragmaValue("synchronous"); }
void TMkSqlite::setSynchronous(int n) { setPragmavalue("synchronous", n); }
int TMkSqlite::getCacheSize() { return getPragmaValue("cache_size"); }
void TMkSqlite::setCacheSize(int n) { setPragmavalue("cache_size", n); }
int TMkSqlite::getDefCacheSize() { return getPragmaValue("default_cache_size"); }
void TMkSqlite::setDefCacheSize(int n) { setPragmavalue("default_cache_size", n); }

void TMkSqlite::SetBusyTimeout(int ms) {
  FBusyRetryTimeout_ = ms;
  if (db_ != nullptr) api().sqlite3_busy_timeout(db_, ms);
}

void TMkSqlite::SetEmptyResultSets(bool on) {
  FEmptyResultSets_ = on;
  if (db_ != nullptr) setPragma("empty_result_callbacks", on);
}

void TMkSqlite::SetFullColumnNames(bool on) {
  FFullColumnNames_ = on;
  if (db_ != nullptr) setPragma("full_column_names", on);
}

void TMkSqlite::checkIntegrity() {
  IMkSqlStmtPtr s = exec("PRAGMA integrity_check");
  if (s->get_eof() || s->fieldCount() == 0) throw EMkSqlite("integrity check failed");
  const TMkSqlValue v = s->get_value(0);
  const std::string* texto = std::get_if<std::string>(&v);
  if (texto == nullptr) throw EMkSqlite("integrity check failed");
  // A damaged database gives one row per problem; only the first row's text is raised.
  if (*texto != "ok") throw EMkSqlite(*texto);
}

IMkSqlStmtPtr TMkSqlite::SchemaInfo() {
  return exec("select * from sqlite_master order by tbl_name,name");
}

IMkSqlStmtPtr TMkSqlite::SchemaTableInfo(std::string_view tabela) {
  // The table name is bound as a value rather than spliced into the SQL, so it needs no identifier
  // check.
  return execV("select * from pragma_table_info(?)", TMkSqlValue(std::string(tabela)));
}

IMkSqlStmtPtr TMkSqlite::SchemaIndexList(std::string_view tabela) {
  return execV("select * from pragma_index_list(?)", TMkSqlValue(std::string(tabela)));
}

IMkSqlStmtPtr TMkSqlite::SchemaIndexInfo(std::string_view indice) {
  return execV("select * from pragma_index_info(?)", TMkSqlValue(std::string(indice)));
}

IMkSqlStmtPtr TMkSqlite::SchemaForeignkeyInfo(std::string_view tabela) {
  return execV("select * from pragma_foreign_key_list(?)", TMkSqlValue(std::string(tabela)));
}

void TMkSqlite::beginTransaction() {
  // Nested calls only count: begin, begin, commit leaves depth 1 with the transaction still open,
  // and the second commit sends "commit".
  if (depth_ == 0) {
    if (FAutoCloseCursorsOnTrans_) FechaCursores();
    execCmd("begin");
  }
  ++depth_;
}

void TMkSqlite::Commit() {
  if (depth_ == 1) execCmd("commit");
  if (depth_ > 0) --depth_;
}

void TMkSqlite::RollBack() {
  // Rollback at any depth ends the whole transaction; depth is reset first, so it is 0 even if the
  // rollback raises.
  if (depth_ > 0) {
    depth_ = 0;
    execCmd("rollback");
  }
}

void TMkSqlite::registerExtensions(
    const std::vector<std::shared_ptr<TMkSqliteExtension>>& lista) {
  extensoes_.insert(extensoes_.end(), lista.begin(), lista.end());
}

void TMkSqlite::check(int codigo) {
  if (codigo == SQLITE_OK) return;
  const TSqlite3Funcs& f = api();
  throw EMkSqlite(std::to_string(codigo) + ":" + f.sqlite3_errmsg(db_), codigo);
}

int TMkSqlite::Retenta(const std::function<int()>& passo) {
  const auto inicio = std::chrono::steady_clock::now();
  int rc = passo();
  // A timeout of 0 returns the first result unchanged; a positive timeout is that many
  // milliseconds, and a negative one uses limite_.
  if (!Ocupado(rc) || FStatementTimeout_ == 0) return rc;
  const std::chrono::milliseconds limite =
      FStatementTimeout_ > 0 ? std::chrono::milliseconds(FStatementTimeout_) : limite_;
  for (int tentativa = 1; Ocupado(rc); ++tentativa) {
    const auto passou = std::chrono::steady_clock::now() - inicio;
    // Time counts from before the first attempt, so that attempt's own duration uses up part of
    // the limit.
    if (passou >= limite) break;
    if (hook_) hook_(rc, tentativa);
    // Pauses are 5 ms but never run past the deadline: with a 12 ms limit and 10 ms gone, the last
    // pause is 2 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kPausaRetentativa, limite - passou));
    rc = passo();
  }
  return rc;
}

void TMkSqlite::RegistraCursor(TMkSqlStmt* stmt) {
  // A cursor registered again stays listed once, so a single RemoveCursor drops it.
  if (std::find(cursores_.begin(), cursores_.end(), stmt) == cursores_.end()) {
    cursores_.push_back(stmt);
  }
}

void TMkSqlite::RemoveCursor(TMkSqlStmt* stmt) { std::erase(cursores_, stmt); }

void TMkSqlite::RegistraStmt(TMkSqlStmt* stmt) { vivos_.push_back(stmt); }

void TMkSqlite::RemoveStmt(TMkSqlStmt* stmt) { std::erase(vivos_, stmt); }

void TMkSqlite::FechaCursores() {
  // The list is walked on a copy because closing a statement may remove it from cursores_; the
  // list is then emptied regardless.
  for (TMkSqlStmt* s : std::vector<TMkSqlStmt*>(cursores_)) s->close();
  cursores_.clear();
}

}  // namespace ferlun
