// Test support: a connection of the system SQLite library through the layer, with the layer's
// key entry points, and small helpers to run statements and read single values.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"

namespace sqlcrip::testing {

inline std::span<const std::uint8_t> KeyOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TestDb {
 public:
  // Opens `path` (a URI when it starts with "file:") through file layer `vfs` (null: the
  // default, which is the layer once registered).
  explicit TestDb(const std::string& path, const char* vfs = nullptr) {
    open_rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, vfs);
  }
  ~TestDb() { sqlite3_close_v2(db_); }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  sqlite3* get() const { return db_; }
  int open_rc() const { return open_rc_; }
  int Key(std::string_view key, const char* schema = nullptr) { return sqlcrip::Key(db_, schema, KeyOf(key)); }
  int Rekey(std::string_view key, const char* schema = nullptr) { return sqlcrip::Rekey(db_, schema, KeyOf(key)); }
  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of the first row of `sql`, or "error <extended code>: <message>".
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return Error();
    std::string text;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(stmt, 0);
      text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    } else if (rc != SQLITE_DONE) {
      text = Error();
    }
    sqlite3_finalize(stmt);
    return text;
  }
  std::string Error() const {
    return "error " + std::to_string(sqlite3_extended_errcode(db_)) + ": " + sqlite3_errmsg(db_);
  }
  // Fills table t with `rows` rows, a few dozen pages for 300.
  void Fill(int rows) {
    ASSERT_EQ(Exec("CREATE TABLE IF NOT EXISTS t(i INTEGER PRIMARY KEY, b BLOB, s TEXT)"), SQLITE_OK) << Error();
    ASSERT_EQ(Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(rows) +
                   ") INSERT INTO t(b, s) SELECT zeroblob(150), printf('row %06d of the table', n) FROM c"),
              SQLITE_OK)
        << Error();
  }
  // The rows of t in one text, for comparisons.
  std::string Content() { return Text("SELECT count(*) || '/' || total(length(s)) || '/' || max(s) FROM t"); }

 private:
  sqlite3* db_ = nullptr;
  int open_rc_ = SQLITE_ERROR;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The extended result "error <code>: ..." that Text() gives for codec code `code`.
inline std::string CodecFailure(int code) {
  return "error " + std::to_string(10 | code << 8) + ": disk I/O error";
}

}  // namespace sqlcrip::testing
