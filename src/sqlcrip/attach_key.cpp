#include "sqlcrip/attach_key.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include <mbedtls/platform_util.h>

namespace sqlcrip {
namespace {

enum class TokenKind { kWord, kOpen, kClose, kEnd, kOther };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string_view text;
};

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads SQL tokens from a statement's text: enough of SQLite's tokenizer to find words at the
// top level (outside quotes, comments and parentheses). A ';' or the end of the text ends it.
class Scanner {
 public:
  explicit Scanner(std::string_view sql) : sql_(sql) {}

  Token Next() {
    SkipBlanks();
    if (at_ >= sql_.size() || sql_[at_] == ';') return {TokenKind::kEnd, {}};
    const std::size_t start = at_;
    const char c = sql_[at_];
    TokenKind kind = TokenKind::kOther;
    if ((c == 'x' || c == 'X') && at_ + 1 < sql_.size() && sql_[at_ + 1] == '\'') {
      ++at_;
      SkipQuoted('\'');
    } else if (c == '\'' || c == '"' || c == '`') {
      SkipQuoted(c);
    } else if (c == '[') {
      SkipQuoted(']');
    } else if (IsWordChar(c)) {
      while (at_ < sql_.size() && IsWordChar(sql_[at_])) ++at_;
      kind = TokenKind::kWord;
    } else {
      ++at_;
      kind = c == '(' ? TokenKind::kOpen : c == ')' ? TokenKind::kClose : TokenKind::kOther;
    }
    return {kind, sql_.substr(start, at_ - start)};
  }
  std::size_t position() const { return at_; }
  // The offset just past the statement's last token, reading on from the current one (`from`
  // when no token is left).
  std::size_t LastTokenEnd(std::size_t from) {
    std::size_t end = from;
    while (Next().kind != TokenKind::kEnd) end = at_;
    return end;
  }

 private:
  void SkipBlanks() {
    while (at_ < sql_.size()) {
      if (std::isspace(static_cast<unsigned char>(sql_[at_])) != 0) {
        ++at_;
      } else if (sql_.substr(at_, 2) == "--") {
        const std::size_t eol = sql_.find('\n', at_);
        at_ = eol == std::string_view::npos ? sql_.size() : eol + 1;
      } else if (sql_.substr(at_, 2) == "/*") {
        const std::size_t close = sql_.find("*/", at_ + 2);
        at_ = close == std::string_view::npos ? sql_.size() : close + 2;
      } else {
        return;
      }
    }
  }
  // Skips a quoted token starting at at_ and ending with `close` (doubled inside: one of it).
  void SkipQuoted(char close) {
    for (++at_; at_ < sql_.size(); ++at_) {
      if (sql_[at_] != close) continue;
      if (close != ']' && at_ + 1 < sql_.size() && sql_[at_ + 1] == close) {
        ++at_;
        continue;
      }
      ++at_;
      return;
    }
  }

  std::string_view sql_;
  std::size_t at_ = 0;
};

// A copy of SQLite's text `text` (sqlite3_malloc'd), wiped and freed at the end of its scope.
class SqliteText {
 public:
  explicit SqliteText(char* text) : text_(text) {}
  ~SqliteText() {
    if (text_ != nullptr) mbedtls_platform_zeroize(text_, std::strlen(text_));
    sqlite3_free(text_);
  }
  SqliteText(const SqliteText&) = delete;
  SqliteText& operator=(const SqliteText&) = delete;
  const char* get() const { return text_; }

 private:
  char* text_;
};

// The ATTACH statement running on `db`, or null.
sqlite3_stmt* RunningAttach(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    const char* sql = sqlite3_sql(s);
    if (sqlite3_stmt_busy(s) && sql != nullptr && AttachKeyExpression(sql).has_value()) return s;
  }
  return nullptr;
}

// Evaluates `expression` on a private in-memory connection into `*out`. SQLITE_OK or the failure.
int Evaluate(std::string_view expression, AttachKey* out) {
  sqlite3* scratch = nullptr;
  int rc = sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
  SqliteText sql(rc == SQLITE_OK ? sqlite3_mprintf("SELECT (%.*s)", static_cast<int>(expression.size()),
                                                   expression.data())
                                 : nullptr);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (rc == SQLITE_OK) rc = sql.get() != nullptr ? sqlite3_prepare_v2(scratch, sql.get(), -1, &stmt, &tail) : SQLITE_NOMEM;
  if (rc == SQLITE_OK && (stmt == nullptr || (tail != nullptr && *tail != '\0'))) rc = SQLITE_ERROR;
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR;
  if (rc == SQLITE_OK && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
    const int n = sqlite3_column_bytes(stmt, 0);
    try {
      out->key.assign(bytes, bytes + (bytes != nullptr ? n : 0));
      out->given = true;
    } catch (const std::bad_alloc&) {
      rc = SQLITE_NOMEM;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(scratch);
  return rc;
}

}  // namespace

AttachKey::~AttachKey() { mbedtls_platform_zeroize(key.data(), key.size()); }

std::optional<std::string_view> AttachKeyExpression(std::string_view sql) {
  Scanner scan(sql);
  Token t = scan.Next();
  if (t.kind != TokenKind::kWord || !SameWord(t.text, "ATTACH")) return std::nullopt;
  int depth = 0;
  bool after_as = false;  // a top-level AS was seen
  bool name_next = false;  // the token after that AS is the schema's name, never the clause
  for (t = scan.Next(); t.kind != TokenKind::kEnd; t = scan.Next()) {
    if (t.kind == TokenKind::kOpen) ++depth;
    if (t.kind == TokenKind::kClose) --depth;
    if (depth != 0 || t.kind != TokenKind::kWord) {
      name_next = false;
      continue;
    }
    if (after_as && !name_next && SameWord(t.text, "KEY")) {
      const std::size_t start = scan.position();
      const std::size_t end = scan.LastTokenEnd(start);
      std::string_view expression = sql.substr(start, end - start);
      while (!expression.empty() && std::isspace(static_cast<unsigned char>(expression.front())) != 0) {
        expression.remove_prefix(1);
      }
      return expression;
    }
    name_next = !after_as && SameWord(t.text, "AS");
    after_as = after_as || name_next;
  }
  return std::string_view{};
}

int ReadAttachKey(sqlite3* db, AttachKey* out) {
  out->given = false;
  out->key.clear();
  sqlite3_stmt* attach = RunningAttach(db);
  if (attach == nullptr) return SQLITE_OK;
  SqliteText expanded(sqlite3_expanded_sql(attach));
  if (expanded.get() == nullptr) return SQLITE_NOMEM;
  const std::optional<std::string_view> expression = AttachKeyExpression(expanded.get());
  if (!expression.has_value() || expression->empty()) return SQLITE_OK;
  Scanner scan(*expression);
  const Token first = scan.Next();
  if (first.kind == TokenKind::kWord && scan.Next().kind == TokenKind::kEnd && !SameWord(first.text, "NULL") &&
      std::isdigit(static_cast<unsigned char>(first.text.front())) == 0) {
    // A bare name stands for its own text.
    try {
      out->key.assign(first.text.begin(), first.text.end());
      out->given = true;
      return SQLITE_OK;
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    }
  }
  return Evaluate(*expression, out);
}

}  // namespace sqlcrip
