/*
 * Runs SQL text through its database's SQLite function table and serves the result as rows of
 * typed values. open prepares each statement of the text in turn, binds the parameters, steps it
 * and keeps only the last one. An in-memory result reads every row into linhas_ and finalizes at
 * once; a server cursor keeps stmt_, registers with the database and reads one row into cursor_
 * per next. The column list from LeColunas decides through LeValor which value kind each cell
 * gets, and bindParam converts values the other way by the parameter's field type. Row accessors
 * go through LinhaAtual, so they see no row when inactive or at eof.
 */
#include "ferlun/database/mk_sql_stmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "ferlun/database/mk_sqlite.h"
#include "ferlun/database/mk_sqlite_erro.h"

namespace ferlun {

namespace {

// Only ASCII A–Z are folded (plus 32); other bytes, UTF-8 letters included, must match exactly,
// and texts of different length never match.
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto baixa = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (baixa(a[i]) != baixa(b[i])) return false;
  }
  return true;
}

// True when `texto` holds any character above space.
bool TemTexto(const char* p, const char* fim) {
  for (; p < fim; ++p) {
    if (static_cast<unsigned char>(*p) > ' ') return true;
  }
  return false;
}

// The message carries the enum's numeric value, for example 3 for ftInteger in the tests.
[[noreturn]] void ValorInvalido(TMkFieldType tipo) {
  throw EMkSqlite("invalid value for param type : " + std::to_string(static_cast<int>(tipo)));
}

// The value as a 64-bit integer (text read as a decimal number); raises for bytes or bad text.
std::int64_t ComoInt64(const TMkSqlValue& v, TMkFieldType tipo) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<std::int64_t>(&v)) return *l;
  if (const auto* d = std::get_if<double>(&v)) {
    // The negated comparison also rejects NaN; the 9.2e18 bound keeps the cast below the int64
    // limit of about 9.22e18.
    if (!(std::fabs(*d) < 9.2e18)) ValorInvalido(tipo);
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(*d);
  }
  // A date-time keeps only its day: 45000.5 gives 45000.
  if (const auto* t = std::get_if<TMkDateTime>(&v)) return static_cast<std::int64_t>(t->dias);
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    const auto r = std::from_chars(s->data(), s->data() + s->size(), n);
    // from_chars must consume the whole text, so "12x" stops at 'x' and raises; leading blanks or
    // a '+' also fail, since from_chars accepts neither.
    if (r.ec != std::errc() || r.ptr != s->data() + s->size()) ValorInvalido(tipo);
    return n;
  }
  ValorInvalido(tipo);
}

// The value as a double (text read as a decimal number); raises for bytes or bad text.
double ComoDouble(const TMkSqlValue& v, TMkFieldType tipo) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<TMkDateTime>(&v)) return t->dias;
  if (const auto* s = std::get_if<std::string>(&v)) {
    double n = 0;
    const auto r = std::from_chars(s->data(), s->data() + s->size(), n);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size()) ValorInvalido(tipo);
    return n;
  }
  // Integers reach here through ComoInt64; a byte vector or an empty value falls through it to
  // ValorInvalido.
  return static_cast<double>(ComoInt64(v, tipo));
}

// The value as text: numbers in decimal, a date-time by mkDateToStr, bytes as they are.
std::string ComoTexto(const TMkSqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<std::int64_t>(&v)) return std::to_string(*l);
  if (const auto* d = std::get_if<double>(&v)) {
    char texto[32];
    // Seventeen significant digits let the text read back as the same double; 32 bytes hold the
    // longest such form.
    std::snprintf(texto, sizeof texto, "%.17g", *d);
    return texto;
  }
  if (const auto* t = std::get_if<TMkDateTime>(&v)) return mkDateToStr(*t);
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
    return std::string(b->begin(), b->end());
  }
  return {};
}

// A date-time parameter's text: a text that parses as a date is written again in the stored
// form; any other text is bound as it is.
std::string TextoData(const TMkSqlValue& v, TMkFieldType tipo) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    const auto data = mkStrToDate(*s);
    // Example: "2023/3/5" is bound as "2023/03/05 00:00:00.000", while text that is not a date
    // goes unchanged.
    return data ? mkDateToStr(*data) : *s;
  }
  if (const auto* t = std::get_if<TMkDateTime>(&v)) return mkDateToStr(*t);
  // Numbers count as days: 2 is bound as "1900/01/01 00:00:00.000".
  return mkDateToStr(TMkDateTime{ComoDouble(v, tipo)});
}

}  // namespace

TMkSqlStmt::TMkSqlStmt(TMkSqlite* db) : db_(db) {
  // Registering lets the database call Desliga on this statement when it closes or goes away.
  if (db_ != nullptr) db_->RegistraStmt(this);
}

TMkSqlStmt::~TMkSqlStmt() {
  // Finalizes while db_ still points at the database that prepared the statement.
  close();
  if (db_ != nullptr) db_->RemoveStmt(this);
}

void TMkSqlStmt::Desliga() {
  // close runs while db_ is still set, so a server cursor is taken off the database's list; the
  // null db_ then keeps the destructor and open from using the database.
  close();
  db_ = nullptr;
}

void TMkSqlStmt::Finaliza() {
  if (stmt_ != nullptr) {
    // std::exchange clears stmt_ before finalizing, so a later Finaliza or close does not finalize
    // the same handle again.
    f_->sqlite3_finalize(std::exchange(stmt_, nullptr));
  }
  // This also runs when stmt_ was already null, for example a cursor that ended without retain.
  if (serverCursor_ && db_ != nullptr) db_->RemoveCursor(this);
}

void TMkSqlStmt::close() {
  // Every field goes back to its constructed value, so a later open on the same object starts from
  // scratch.
  Finaliza();
  active_ = false;
  eof_ = true;
  list_.clear();
  linhas_.clear();
  cursor_ = {};
  atual_ = 0;
}

bool TMkSqlStmt::Passo() {
  sqlite3_stmt* st = stmt_;
  const TSqlite3Funcs& f = *f_;
  int rc = f.sqlite3_step(st);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    // Only busy and locked go to Retenta, which gets a lambda that steps the same statement again;
    // its result replaces rc.
    rc = db_->Retenta([&f, st] { return f.sqlite3_step(st); });
  }
  if (rc == SQLITE_ROW) {
    eof_ = false;
    return true;
  }
  eof_ = true;
  if (rc == SQLITE_DONE) return false;
  // On any other code the statement is reset; check receives the reset's code when that is not
  // SQLITE_OK, otherwise the step's.
  const int r = f.sqlite3_reset(st);
  db_->check(r != SQLITE_OK ? r : rc);
  return false;
}

void TMkSqlStmt::open(std::string_view sql, const TMkSqlParams& params) {
  // An active statement must be closed by the caller; the close below only clears what a failed or
  // ended run left.
  if (active_) throw EMkSqlite("wrong active state");
  close();
  if (db_ == nullptr) throw EMkSqlite("Database is closed");
  // f_ is set before any prepare, because every later SQLite call goes through it.
  f_ = &db_->api();
  sqlite3* db = db_->getdb();
  // The copy gives a NUL-terminated buffer that fim bounds; the cauda pointers from prepare point
  // into it, so it must live through the loop.
  const std::string texto(sql);
  const char* fim = texto.c_str() + texto.size();
  try {
    // Each statement is prepared, bound and stepped once; when more text follows, the next
    // statement is prepared and takes its place. Text with no statement left (blanks, a
    // comment) ends the loop and keeps the statement at hand.
    const char* cauda = nullptr;
    sqlite3_stmt* st = nullptr;
    // Empty or comment-only text prepares to a null st without error, so the loop is skipped and
    // the result has no columns.
    db_->check(f_->sqlite3_prepare_v2(db, texto.c_str(), static_cast<int>(texto.size()), &st,
                                      &cauda));
    bool linha = false;
    while (st != nullptr) {
      stmt_ = st;
      // Each statement takes its parameters from params[0] on.
      bindParams(params);
      linha = Passo();
      // TemTexto only looks for non-blank bytes, so a trailing comment passes here and the next
      // prepare returns a null st.
      if (cauda == nullptr || !TemTexto(cauda, fim)) break;
      st = nullptr;
      const char* resto = cauda;
      db_->check(f_->sqlite3_prepare_v2(db, resto, static_cast<int>(fim - resto), &st, &cauda));
      if (st != nullptr) Finaliza();
    }
    LeColunas();
    active_ = true;
    if (serverCursor_) {
      db_->RegistraCursor(this);
      // The loop has already stepped to the first row, so that row is read now; with no rows,
      // cursor_ stays empty and eof_ is true.
      if (linha) cursor_ = LeLinha();
      return;
    }
    // linha holds the first step's outcome; each pass reads the current row and then steps.
    while (linha) {
      linhas_.push_back(LeLinha());
      linha = Passo();
    }
    // The in-memory result needs no statement, so it is finalized before eof_ is set.
    Finaliza();
    atual_ = 0;
    eof_ = linhas_.empty();
  } catch (...) {
    // Any failure in prepare, bind or step closes the object, so it is never left active with part
    // of a result.
    close();
    throw;
  }
}

void TMkSqlStmt::LeColunas() {
  list_.clear();
  if (stmt_ == nullptr) return;
  // Statements such as insert report zero columns, which leaves the list empty.
  const int n = f_->sqlite3_column_count(stmt_);
  list_.reserve(n);
  for (int i = 0; i < n; ++i) {
    const char* nome = f_->sqlite3_column_name(stmt_, i);
    const char* tipo = f_->sqlite3_column_decltype(stmt_, i);
    // A null name or declared type, as for an expression column, becomes "", which FromDecl maps
    // to ftString.
    list_.push_back(TmkSqlFieldDef::FromDecl(nome != nullptr ? nome : "",
                                             tipo != nullptr ? tipo : "",
                                             db_->useDataTypes()));
  }
}

TMkSqlStmt::Linha TMkSqlStmt::LeLinha() {
  Linha l;
  const int n = static_cast<int>(list_.size());
  l.reserve(n);
  for (int i = 0; i < n; ++i) {
    const int classe = f_->sqlite3_column_type(stmt_, i);
    // The storage class is read before LeValor's column calls, which may convert the value.
    l.push_back(Celula{LeValor(i, classe), classe});
  }
  return l;
}

TMkSqlValue TMkSqlStmt::LeValor(int i, int classe) {
  // NULL storage gives the empty value whatever the field type.
  if (classe == SQLITE_NULL) return std::monostate{};
  switch (list_[i].fieldType) {
    case TMkFieldType::ftInteger: {
      const std::int64_t v = f_->sqlite3_column_int64(stmt_, i);
      // The result is int32 when it fits and int64 otherwise: 5000000000 stays int64.
      if (v >= std::numeric_limits<std::int32_t>::min() &&
          v <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(v);
      }
      return v;
    }
    case TMkFieldType::ftFloat:
      return f_->sqlite3_column_double(stmt_, i);
    case TMkFieldType::ftDateTime: {
      if (classe == SQLITE_INTEGER || classe == SQLITE_FLOAT) {
        // A number stored in a date-time column is already a day count, such as 45000.5.
        return TMkDateTime{f_->sqlite3_column_double(stmt_, i)};
      }
      const auto* p = reinterpret_cast<const char*>(f_->sqlite3_column_text(stmt_, i));
      // The byte count is asked after the text, so it measures the text form, and embedded NULs
      // are kept.
      std::string texto(p != nullptr ? p : "", p != nullptr ? f_->sqlite3_column_bytes(stmt_, i) : 0);
      if (const auto data = mkStrToDate(texto)) return *data;
      // Text that does not parse stays text, for example "não é data".
      return texto;
    }
    case TMkFieldType::ftBlob: {
      const auto* p = static_cast<const std::uint8_t*>(f_->sqlite3_column_blob(stmt_, i));
      const int n = f_->sqlite3_column_bytes(stmt_, i);
      // A zero-length blob comes back as a null pointer, which is read as an empty vector rather
      // than as null.
      return p != nullptr ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{};
    }
    // ftString, ftMemo and every other field type are read as text.
    default: {
      const auto* p = reinterpret_cast<const char*>(f_->sqlite3_column_text(stmt_, i));
      if (p == nullptr) return std::string();
      return std::string(p, f_->sqlite3_column_bytes(stmt_, i));
    }
  }
}

void TMkSqlStmt::ChecaIndice(int i) {
  // The bounds come from the column list, so they hold at eof as well.
  if (i < 0 || i >= static_cast<int>(list_.size())) {
    throw EMkSqlite("field index out of range : " + std::to_string(i));
  }
}

const TMkSqlStmt::Linha* TMkSqlStmt::LinhaAtual() {
  if (!active_ || eof_) return nullptr;
  if (serverCursor_) return &cursor_;
  return atual_ < static_cast<int>(linhas_.size()) ? &linhas_[atual_] : nullptr;
}

int TMkSqlStmt::fieldCount() { return static_cast<int>(list_.size()); }

int TMkSqlStmt::fieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (IguaisSemCaixa(list_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const TmkSqlFieldDef& TMkSqlStmt::get_field(int i) {
  ChecaIndice(i);
  return list_[i];
}

TMkSqlValue TMkSqlStmt::get_valueof(std::string_view name) {
  const int i = fieldIndex(name);
  if (i < 0) throw EMkSqlite("no such field : " + std::string(name));
  return get_value(i);
}

TMkSqlValue TMkSqlStmt::get_value(int i) {
  ChecaIndice(i);
  const Linha* l = LinhaAtual();
  // At eof or when inactive the index is still checked, then the empty value is returned.
  return l != nullptr ? (*l)[i].valor : TMkSqlValue{};
}

void TMkSqlStmt::set_value(int i, TMkSqlValue v) {
  ChecaIndice(i);
  const Linha* l = LinhaAtual();
  // Only the buffered copy changes; nothing is written back to the database.
  if (l == nullptr) throw EMkSqlite("at eof");
  (*const_cast<Linha*>(l))[i].valor = std::move(v);
}

bool TMkSqlStmt::isNull(int i) { return MkIsNull(get_value(i)); }

int TMkSqlStmt::storageClass(int i) {
  ChecaIndice(i);
  const Linha* l = LinhaAtual();
  return l != nullptr ? (*l)[i].classe : SQLITE_NULL;
}

void TMkSqlStmt::next() {
  if (!active_ || eof_) return;
  if (!serverCursor_) {
    // atual_ may reach one past the last row, which is what marks eof.
    ++atual_;
    eof_ = atual_ >= static_cast<int>(linhas_.size());
    return;
  }
  // A null statement here is a cursor that ended without retain.
  if (stmt_ == nullptr) {
    eof_ = true;
    return;
  }
  // Passo sets eof_; when no row comes, cursor_ keeps the old row, but LinhaAtual hides it because
  // of eof.
  if (Passo()) {
    cursor_ = LeLinha();
  } else if (!retain_) {
    // Without retain the statement ends with its rows; with retain it is kept so reset can rewind
    // it.
    Finaliza();
  }
}

void TMkSqlStmt::first() {
  // A server cursor cannot move back; only reset restarts it.
  if (!active_ || serverCursor_) return;
  atual_ = 0;
  eof_ = linhas_.empty();
}

void TMkSqlStmt::set_recno(int n) {
  if (!active_ || serverCursor_) return;
  // n 3 gives atual_ 2; n 0 gives atual_ -1 and eof.
  atual_ = n - 1;
  eof_ = n < 1 || n > static_cast<int>(linhas_.size());
}

int TMkSqlStmt::rowCount() {
  return active_ && !serverCursor_ ? static_cast<int>(linhas_.size()) : -1;
}

int TMkSqlStmt::get_recno() { return active_ && !serverCursor_ ? atual_ + 1 : -1; }

void TMkSqlStmt::reset() {
  if (!serverCursor_) throw EMkSqlite("wrong cursor state");
  if (!active_) throw EMkSqlite("wrong active state");
  if (stmt_ == nullptr) throw EMkSqlite("cursor closed");
  // This rewinds to before the first row; SQLite's reset keeps the bindings, so the same
  // parameters apply again.
  f_->sqlite3_reset(stmt_);
  cursor_ = {};
  // With no first row, cursor_ stays empty and Passo leaves eof_ true.
  if (Passo()) cursor_ = LeLinha();
}

void TMkSqlStmt::bindParam(const TMkSqlParam& param, int i) {
  if (stmt_ == nullptr) throw EMkSqlite("wrong active state");
  const TSqlite3Funcs& f = *f_;
  // SQLite numbers parameters from 1.
  const int n = i + 1;
  const TMkSqlValue& v = param.valor;
  int rc = SQLITE_OK;
  // An empty value binds NULL for any type, so even ftUnknown is accepted then.
  if (MkIsNull(v)) {
    rc = f.sqlite3_bind_null(stmt_, n);
  } else {
    switch (param.tipo) {
      case TMkFieldType::ftString:
      case TMkFieldType::ftFixedChar:
      case TMkFieldType::ftWideString:
      case TMkFieldType::ftMemo: {
        // ComoTexto turns the int 12 into "12".
        const std::string texto = ComoTexto(v);
        rc = f.sqlite3_bind_text(stmt_, n, texto.data(), static_cast<int>(texto.size()),
                                 SQLITE_TRANSIENT);
        break;
      }
      case TMkFieldType::ftSmallint:
      case TMkFieldType::ftInteger:
      case TMkFieldType::ftWord: {
        // A value wider than 32 bits is bound whole rather than cut.
        const std::int64_t x = ComoInt64(v, param.tipo);
        rc = x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max()
                 ? f.sqlite3_bind_int(stmt_, n, static_cast<int>(x))
                 : f.sqlite3_bind_int64(stmt_, n, x);
        break;
      }
      case TMkFieldType::ftBoolean: {
        bool verdade;
        if (const auto* s = std::get_if<std::string>(&v)) {
          // Only "true" in any case or "1" count as true; "false", "yes" and "" are false.
          verdade = IguaisSemCaixa(*s, "true") || *s == "1";
        } else {
          // Any non-zero number is true: 7 is bound as 1.
          verdade = ComoDouble(v, param.tipo) != 0.0;
        }
        rc = f.sqlite3_bind_int(stmt_, n, verdade ? 1 : 0);
        break;
      }
      case TMkFieldType::ftFloat:
      case TMkFieldType::ftCurrency:
      case TMkFieldType::ftBCD:
        rc = f.sqlite3_bind_double(stmt_, n, ComoDouble(v, param.tipo));
        break;
      case TMkFieldType::ftDate:
      case TMkFieldType::ftTime:
      case TMkFieldType::ftDateTime: {
        const std::string texto = TextoData(v, param.tipo);
        rc = f.sqlite3_bind_text(stmt_, n, texto.data(), static_cast<int>(texto.size()),
                                 SQLITE_TRANSIENT);
        break;
      }
      case TMkFieldType::ftBytes:
      case TMkFieldType::ftVarBytes:
      case TMkFieldType::ftBlob: {
        const auto* b = std::get_if<std::vector<std::uint8_t>>(&v);
        // Only a byte vector is accepted; text raises.
        if (b == nullptr) throw EMkSqlite("invalid format for blob data");
        static const std::uint8_t kVazio = 0;  // an empty blob is bound as a blob, not null
        // With size 0, no byte of kVazio is read; it only supplies a non-null pointer.
        rc = f.sqlite3_bind_blob(stmt_, n, b->empty() ? &kVazio : b->data(),
                                 static_cast<int>(b->size()), SQLITE_TRANSIENT);
        break;
      }
      case TMkFieldType::ftLargeint:
        rc = f.sqlite3_bind_int64(stmt_, n, ComoInt64(v, param.tipo));
        break;
      default:
        // ftUnknown (0) with a value and types such as ftGraphic (17) raise here.
        throw EMkSqlite("unknown param type : " + std::to_string(static_cast<int>(param.tipo)));
    }
  }
  db_->check(rc);
}

void TMkSqlStmt::bindParamByName(const TMkSqlParam& param) {
  if (stmt_ == nullptr) throw EMkSqlite("wrong active state");
  // The name must include its prefix, such as ":nome"; SQLite returns 0 when it is absent.
  const int n = f_->sqlite3_bind_parameter_index(stmt_, param.nome.c_str());
  if (n == 0) throw EMkSqlite("parameter not found : " + param.nome);
  // Converted back to the 0-based index that bindParam expects.
  bindParam(param, n - 1);
}

void TMkSqlStmt::bindParams(const TMkSqlParams& params) {
  // No parameters means nothing to do, even when no statement is prepared.
  if (params.empty()) return;
  if (stmt_ == nullptr) throw EMkSqlite("wrong active state");
  // Each statement of a text takes the parameters it has, in order.
  const int n = f_->sqlite3_bind_parameter_count(stmt_);
  // Extra parameters are ignored, and placeholders beyond params.size() stay unbound, which SQLite
  // treats as NULL.
  for (int i = 0; i < n && i < static_cast<int>(params.size()); ++i) bindParam(params[i], i);
}

}  // namespace ferlun
