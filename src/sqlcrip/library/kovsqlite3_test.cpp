// libkovsqlite3.so as the configuration package uses it: loaded by absolute path with the
// runtime's loader and driven only through the symbols looked up in it. What it writes is
// checked on disk against the stored format with raw Mbed TLS calls.
#include <dlfcn.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxpr/byte_order.h"
#include "qxpr/shared_lib.h"
#include "qxpr/temp_dir_fixture.h"
#include "sqlcrip/raw_page_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The library's functions the tests call, looked up by name.
struct Api {
  int (*open_v2)(const char*, sqlite3**, int, const char*);
  int (*close_v2)(sqlite3*);
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  const char* (*errmsg)(sqlite3*);
  int (*extended_errcode)(sqlite3*);
  int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  int (*step)(sqlite3_stmt*);
  const unsigned char* (*column_text)(sqlite3_stmt*, int);
  int (*finalize)(sqlite3_stmt*);
  void (*free)(void*);
  int (*file_control)(sqlite3*, const char*, int, void*);
  sqlite3_vfs* (*vfs_find)(const char*);
  int (*key)(sqlite3*, const void*, int);
  int (*key_v2)(sqlite3*, const char*, const void*, int);
  int (*rekey)(sqlite3*, const void*, int);
  int (*rekey_v2)(sqlite3*, const char*, const void*, int);
  int (*busy_handler)(sqlite3*, int (*)(void*, int), void*);
  int (*reset)(sqlite3_stmt*);
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
};

const Api& Library() {
  static qxpr::SharedLibrary library;  // never unloaded: the library stays in the process anyway
  static const Api api = [] {
    Api a{};
    EXPECT_EQ(library.Load(KOVSQLITE3, QX_DLL_SEARCH_OWN_DIR), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_open_v2", &a.open_v2), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_close_v2", &a.close_v2), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_exec", &a.exec), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_errmsg", &a.errmsg), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_extended_errcode", &a.extended_errcode), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_prepare_v2", &a.prepare_v2), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_step", &a.step), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_column_text", &a.column_text), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_finalize", &a.finalize), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_free", &a.free), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_file_control", &a.file_control), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_vfs_find", &a.vfs_find), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_key", &a.key), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_key_v2", &a.key_v2), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_rekey", &a.rekey), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_rekey_v2", &a.rekey_v2), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_busy_handler", &a.busy_handler), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_reset", &a.reset), QX_OK);
    EXPECT_EQ(library.Function("sqlite3_bind_text", &a.bind_text), QX_OK);
    return a;
  }();
  return api;
}

// One connection through the library.
class Db {
 public:
  // Opens `path` (a URI when it starts with "file:") through file layer `vfs` (null: the default).
  explicit Db(const std::string& path, const char* vfs = nullptr) {
    rc_ = Library().open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, vfs);
  }
  ~Db() { Library().close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  int open_rc() const { return rc_; }
  sqlite3* get() const { return db_; }
  int Key(std::string_view key) { return Library().key(db_, key.data(), static_cast<int>(key.size())); }
  int Rekey(std::string_view key) { return Library().rekey(db_, key.data(), static_cast<int>(key.size())); }
  // Runs `sql`; the result code (the message of a failure in last_error()).
  int Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = Library().exec(db_, sql.c_str(), nullptr, nullptr, &message);
    exec_error_ = message != nullptr ? message : "";
    Library().free(message);
    return rc;
  }
  // The first column of the first row of `sql`, or "error: <message>".
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (Library().prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string("error: ") + Library().errmsg(db_);
    }
    std::string text;
    const int rc = Library().step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* value = Library().column_text(stmt, 0);
      text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    } else if (rc != SQLITE_DONE) {
      text = std::string("error: ") + Library().errmsg(db_);
    }
    Library().finalize(stmt);
    return text;
  }
  std::string ErrMsg() const { return Library().errmsg(db_); }
  int Extended() const { return Library().extended_errcode(db_); }
  const std::string& exec_error() const { return exec_error_; }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
  std::string exec_error_;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

constexpr std::size_t kPage = 4096;
constexpr std::size_t kReserved = 96;
constexpr char kPlainMagic[] = "SQLite format 3";  // and its zero byte: 16 bytes

// Fills table t of `db` with rows enough for a few dozen pages.
void Fill(Db& db, int rows = 300) {
  ASSERT_EQ(db.Exec("CREATE TABLE IF NOT EXISTS t(i INTEGER PRIMARY KEY, b BLOB, s TEXT)"), SQLITE_OK) << db.ErrMsg();
  ASSERT_EQ(db.Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                    std::to_string(rows) +
                    ") INSERT INTO t(b, s) SELECT zeroblob(150), printf('row %06d of the table', n) FROM c"),
            SQLITE_OK)
      << db.ErrMsg();
}

// The rows of t in one text, for comparisons.
std::string Content(Db& db) { return db.Text("SELECT count(*) || '/' || total(length(s)) || '/' || max(s) FROM t"); }

// Checks that every page of `stored` (a database file's bytes) is in the stored format under
// `key`; returns the plain pages.
std::vector<Bytes> CheckStoredPages(const Bytes& stored, std::string_view key) {
  std::vector<Bytes> plain;
  EXPECT_EQ(stored.size() % kPage, 0u);
  const auto keys = sqlcrip::testing::RawDerive(key);
  for (std::size_t at = 0; at + kPage <= stored.size(); at += kPage) {
    const std::span<const std::uint8_t> page(stored.data() + at, kPage);
    auto opened = sqlcrip::testing::RawOpen(keys, page, kReserved);
    if (!opened) {
      ADD_FAILURE() << "page " << at / kPage + 1 << " fails its tag";
      return plain;
    }
    std::size_t same = 0;
    for (std::size_t i = 0; i < kPage - kReserved; ++i) same += (*opened)[i] == page[i];
    EXPECT_LT(same, kPage / 16) << "page " << at / kPage + 1 << " looks plain";
    plain.push_back(std::move(*opened));
  }
  if (!plain.empty()) {
    const Bytes& first = plain.front();
    EXPECT_EQ(std::memcmp(first.data(), kPlainMagic, 16), 0);
    EXPECT_EQ(std::memcmp(stored.data(), kPlainMagic, 16) == 0, false);
    for (const std::size_t i : {16, 17, 20}) EXPECT_EQ(stored[i], first[i]) << i;
    EXPECT_EQ(stored[16], 0x10);
    EXPECT_EQ(stored[17], 0x00);
    EXPECT_EQ(stored[20], kReserved);
  }
  return plain;
}

class KovSqlite3Test : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_NE(Library().open_v2, nullptr);
  }
};

TEST_F(KovSqlite3Test, LoadingMakesTheLayerTheDefault) {
  sqlite3_vfs* vfs = Library().vfs_find(nullptr);
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, "qx_sqlcrip");
}

// In an installation the library is "aplic.win/libsqlite3.so", the name the runtime's rule gives
// "aplic.win\\sqlite3.dll", loaded by absolute path; it stays loaded once freed.
TEST_F(KovSqlite3Test, LoadsUnderItsInstalledNameAndIsNeverUnloaded) {
  std::filesystem::create_directories(At("aplic.win"));
  std::filesystem::copy_file(KOVSQLITE3, At("aplic.win/libsqlite3.so"));
  std::array<char, 4096> file{};
  ASSERT_EQ(QX_DllFileName((dir_ + "/aplic.win\\sqlite3.dll").c_str(), file.data(), file.size()), QX_OK);
  ASSERT_EQ(std::string(file.data()), At("aplic.win/libsqlite3.so"));
  {
    qxpr::SharedLibrary installed;
    ASSERT_EQ(installed.Load(file.data(), QX_DLL_SEARCH_OWN_DIR), QX_OK);
    int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
    int (*key_v2)(sqlite3*, const char*, const void*, int) = nullptr;
    int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
    int (*close_v2)(sqlite3*) = nullptr;
    ASSERT_EQ(installed.Function("sqlite3_open_v2", &open_v2), QX_OK);
    ASSERT_EQ(installed.Function("sqlite3_key_v2", &key_v2), QX_OK);
    ASSERT_EQ(installed.Function("sqlite3_exec", &exec), QX_OK);
    ASSERT_EQ(installed.Function("sqlite3_close_v2", &close_v2), QX_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(open_v2(At("installed.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    EXPECT_EQ(key_v2(db, "main", "k", 1), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
    close_v2(db);
  }
  EXPECT_NE(dlopen(file.data(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  CheckStoredPages(ReadFile(At("installed.db")), "k");
}

TEST_F(KovSqlite3Test, KeyedDatabaseIsStoredEncryptedInRollbackMode) {
  const std::string path = At("k.db");
  {
    Db db(path);
    ASSERT_EQ(db.Key("secret"), SQLITE_OK);
    ASSERT_EQ(db.Exec("PRAGMA journal_mode=PERSIST"), SQLITE_OK);  // keeps the journal's records
    Fill(db);
    ASSERT_EQ(db.Exec("UPDATE t SET s = s || '!' WHERE i % 3 = 0"), SQLITE_OK);
  }
  const std::vector<Bytes> plain = CheckStoredPages(ReadFile(path), "secret");
  EXPECT_GT(plain.size(), 10u);
  // The journal: records of page number, page (under the key), checksum.
  const Bytes journal = ReadFile(path + "-journal");
  ASSERT_GT(journal.size(), 512 + kPage + 8);
  const auto keys = sqlcrip::testing::RawDerive("secret");
  const std::uint32_t pgno = qxpr::LoadBE32(journal, 512);
  EXPECT_GE(pgno, 1u);
  EXPECT_LE(pgno, plain.size());
  EXPECT_TRUE(sqlcrip::testing::RawTagMatches(keys, std::span(journal).subspan(516, kPage)));
}

// The log's frames: each page under the key, each checksum continuing the one before over the
// stored bytes, as SQLite checks them when it recovers the log.
TEST_F(KovSqlite3Test, KeyedDatabaseIsStoredEncryptedInWalMode) {
  const std::string path = At("w.db");
  Db db(path);
  ASSERT_EQ(db.Key("secret"), SQLITE_OK);
  ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
  ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  Fill(db);
  ASSERT_EQ(db.Exec("UPDATE t SET s = s || '?' WHERE i % 5 = 0"), SQLITE_OK);
  const Bytes wal = ReadFile(path + "-wal");
  ASSERT_GT(wal.size(), 32u);
  const std::uint32_t magic = qxpr::LoadBE32(wal, 0);
  ASSERT_EQ(magic & ~1u, 0x377f0682u);
  const bool big_endian = (magic & 1) != 0;
  EXPECT_EQ(qxpr::LoadBE32(wal, 8), kPage);
  std::uint32_t s0 = qxpr::LoadBE32(wal, 24);
  std::uint32_t s1 = qxpr::LoadBE32(wal, 28);
  auto sum = [&](std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); i += 8) {
      s0 += (big_endian ? qxpr::LoadBE32(data, i) : qxpr::LoadLE32(data, i)) + s1;
      s1 += (big_endian ? qxpr::LoadBE32(data, i + 4) : qxpr::LoadLE32(data, i + 4)) + s0;
    }
  };
  const auto keys = sqlcrip::testing::RawDerive("secret");
  std::size_t frames = 0;
  for (std::size_t at = 32; at + 24 + kPage <= wal.size(); at += 24 + kPage, ++frames) {
    const std::span<const std::uint8_t> header(wal.data() + at, 24);
    const std::span<const std::uint8_t> page(wal.data() + at + 24, kPage);
    sum(header.first(8));
    sum(page);
    EXPECT_EQ(qxpr::LoadBE32(header, 16), s0) << "frame " << frames;
    EXPECT_EQ(qxpr::LoadBE32(header, 20), s1) << "frame " << frames;
    EXPECT_TRUE(sqlcrip::testing::RawTagMatches(keys, page)) << "frame " << frames;
  }
  EXPECT_GT(frames, 10u);
  ASSERT_EQ(db.Exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  CheckStoredPages(ReadFile(path), "secret");
}

TEST_F(KovSqlite3Test, ATamperedPageGivesTheCodecsMessage) {
  const std::string path = At("t.db");
  {
    Db db(path);
    ASSERT_EQ(db.Key("secret"), SQLITE_OK);
    Fill(db);
  }
  Bytes stored = ReadFile(path);
  stored[3 * kPage + 100] ^= 0x01;  // page 4
  WriteFile(path, stored);
  Db db(path);
  ASSERT_EQ(db.Key("secret"), SQLITE_OK);
  EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE s LIKE '%x%'"), "error: encryption error: 25601");
  EXPECT_EQ(db.ErrMsg(), "encryption error: 25601");
  EXPECT_EQ(db.Extended(), SQLITE_IOERR | 25601 << 8);
  EXPECT_NE(db.Exec("SELECT count(*) FROM t WHERE s LIKE '%x%'"), SQLITE_OK);
  EXPECT_EQ(db.exec_error(), "encryption error: 25601");
  // A wrong key fails on page 1.
  Db wrong(path);
  ASSERT_EQ(wrong.Key("Secret"), SQLITE_OK);
  EXPECT_EQ(wrong.Text("SELECT count(*) FROM t"), "error: encryption error: 25601");
}

// Header values of page 1 that no keyed page layout allows.
TEST_F(KovSqlite3Test, BadHeaderValuesGiveTheLayoutError) {
  const std::string path = At("h.db");
  {
    Db db(path);
    ASSERT_EQ(db.Key("secret"), SQLITE_OK);
    Fill(db, 20);
  }
  const Bytes good = ReadFile(path);
  struct Case {
    std::size_t at;
    std::uint8_t value;
  };
  for (const Case c : {Case{20, 0}, Case{20, 79}, Case{20, 81}, Case{16, 0x03}, Case{17, 0x01}}) {
    Bytes bad = good;
    bad[c.at] = c.value;
    WriteFile(path, bad);
    Db db(path);
    ASSERT_EQ(db.Key("secret"), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "error: encryption error: 25603") << c.at << "=" << int(c.value);
  }
  // A file too short to hold the header.
  WriteFile(path, Bytes(good.begin(), good.begin() + 12));
  Db db(path);
  ASSERT_EQ(db.Key("secret"), SQLITE_OK);
  EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "error: encryption error: 25603");
}

// Damaged, cut or foreign files and keys of any length: a clear error, the file as it was.
TEST_F(KovSqlite3Test, BadInputGivesAClearErrorAndLeavesTheFileAlone) {
  const std::string keyed = At("bad.db");
  Bytes long_key(100000);
  for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<std::uint8_t>(i * 31);
  {
    Db db(keyed);
    ASSERT_EQ(Library().key_v2(db.get(), "main", long_key.data(), static_cast<int>(long_key.size())), SQLITE_OK);
    Fill(db, 100);
  }
  const Bytes good = ReadFile(keyed);
  struct Case {
    const char* name;
    Bytes file;
    std::string key;
    const char* expected;
  };
  const std::string right(long_key.begin(), long_key.end());
  std::string foreign_text(3000, 'x');
  const std::vector<Case> cases = {
      {"foreign", Bytes(foreign_text.begin(), foreign_text.end()), right, "error: encryption error: 25603"},
      // Page 1 (authentic) states more pages than the file has: SQLite's own verdict.
      {"cut", Bytes(good.begin(), good.begin() + 2 * kPage + 1000), right, "error: database disk image is malformed"},
      {"short key", good, "k", "error: encryption error: 25601"},
      {"no key", good, "", "error: file is not a database"},
      {"right", good, right, "100"},
  };
  for (const Case& c : cases) {
    WriteFile(keyed, c.file);
    {
      Db db(keyed);
      ASSERT_EQ(Library().key_v2(db.get(), "main", c.key.data(), static_cast<int>(c.key.size())), SQLITE_OK);
      EXPECT_EQ(db.Text("SELECT count(*) FROM t"), c.expected) << c.name;
    }
    EXPECT_EQ(ReadFile(keyed), c.file) << c.name;
  }
  Db db(keyed);
  EXPECT_EQ(Library().key_v2(db.get(), "main", nullptr, 5), SQLITE_MISUSE);
  EXPECT_EQ(Library().key_v2(db.get(), "main", "k", -1), SQLITE_MISUSE);
  EXPECT_EQ(Library().key_v2(db.get(), "nosuch", "k", 1), SQLITE_ERROR);
}

// Without a key the layer changes nothing: the same statements through SQLite's own layer give
// the same bytes.
TEST_F(KovSqlite3Test, UnkeyedDatabasesAreWhatSqliteWrites) {
  for (const char* mode : {"DELETE", "WAL"}) {
    const std::string ours = At(std::string("ours-") + mode + ".db");
    const std::string plain = At(std::string("plain-") + mode + ".db");
    for (const auto& [path, vfs] : {std::pair{ours, static_cast<const char*>(nullptr)}, std::pair{plain, "unix"}}) {
      Db db(path, vfs);
      ASSERT_EQ(db.open_rc(), SQLITE_OK);
      ASSERT_EQ(db.Exec(std::string("PRAGMA journal_mode=") + mode), SQLITE_OK);
      Fill(db);
      ASSERT_EQ(db.Exec("CREATE INDEX ts ON t(s); DELETE FROM t WHERE i % 7 = 0; VACUUM"), SQLITE_OK);
    }
    EXPECT_EQ(ReadFile(ours), ReadFile(plain)) << mode;
    EXPECT_EQ(std::memcmp(ReadFile(ours).data(), kPlainMagic, 16), 0);
  }
}

TEST_F(KovSqlite3Test, RekeyToANewKeyAndToPlain) {
  const std::string path = At("r.db");
  std::string before;
  {
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    Fill(db);
    before = Content(db);
    ASSERT_EQ(db.Rekey("new"), SQLITE_OK) << db.ErrMsg();
    EXPECT_EQ(Content(db), before);
  }
  CheckStoredPages(ReadFile(path), "new");
  {
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "error: encryption error: 25601");
  }
  {
    Db db(path);
    ASSERT_EQ(db.Exec("PRAGMA key='new'"), SQLITE_OK);
    ASSERT_EQ(db.Exec("PRAGMA mmap_size=268435456"), SQLITE_OK);  // no mapped pages of a keyed file
    EXPECT_EQ(Content(db), before);
    ASSERT_EQ(db.Exec("PRAGMA rekey=''"), SQLITE_OK) << db.ErrMsg();
    EXPECT_EQ(Content(db), before);
  }
  const Bytes stored = ReadFile(path);
  EXPECT_EQ(std::memcmp(stored.data(), kPlainMagic, 16), 0);
  Db db(path);
  EXPECT_EQ(Content(db), before);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  // The system's own shell reads it too.
  if (std::filesystem::exists("/usr/bin/sqlite3")) {
    std::FILE* shell = popen(("/usr/bin/sqlite3 '" + path + "' 'PRAGMA integrity_check; SELECT count(*) FROM t'").c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::array<char, 256> out{};
    const std::size_t n = std::fread(out.data(), 1, out.size() - 1, shell);
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(std::string(out.data(), n), "ok\n300\n");
  }
}

TEST_F(KovSqlite3Test, RekeyIsRefusedInATransactionOrWithAStatementRunning) {
  const std::string path = At("busy.db");
  Db db(path);
  ASSERT_EQ(db.Key("old"), SQLITE_OK);
  Fill(db, 30);
  ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
  EXPECT_EQ(db.Rekey("new"), SQLITE_ERROR);
  EXPECT_EQ(db.ErrMsg(), "cannot rekey from within a transaction");
  ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(Library().prepare_v2(db.get(), "SELECT i FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(Library().step(stmt), SQLITE_ROW);
  EXPECT_EQ(db.Exec("PRAGMA rekey='new'"), SQLITE_ERROR);
  EXPECT_EQ(db.exec_error(), "cannot rekey - SQL statements in progress");
  Library().finalize(stmt);
  db.Exec("SELECT 1");
  CheckStoredPages(ReadFile(path), "old");  // nothing was rewritten
}

// A rekey whose rewrite meets a damaged page fails with the codec's message and leaves the old
// key in force: once the page is mended, the same connection reads and writes under it.
TEST_F(KovSqlite3Test, ARekeyThatFailsLeavesTheOldKeyInForce) {
  const std::string path = At("fail.db");
  std::string before;
  {
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    Fill(db);
    before = Content(db);
  }
  const Bytes good = ReadFile(path);
  Bytes damaged = good;
  damaged[3 * kPage + 100] ^= 0x01;  // page 4
  WriteFile(path, damaged);
  Db db(path);
  ASSERT_EQ(db.Key("old"), SQLITE_OK);
  EXPECT_NE(db.Rekey("new"), SQLITE_OK);
  EXPECT_EQ(db.ErrMsg(), "encryption error: 25601");
  EXPECT_EQ(ReadFile(path), damaged);  // nothing was rewritten
  WriteFile(path, good);
  EXPECT_EQ(Content(db), before);
  Fill(db, 30);
  CheckStoredPages(ReadFile(path), "old");
}

// A plain database reserving room for the IV area and the tag is keyed in place; one without
// that room is refused and left as it was.
TEST_F(KovSqlite3Test, PlainDatabasesAreKeyedInPlaceWhenTheyHaveRoom) {
  const std::string roomy = At("roomy.db");
  const std::string tight = At("tight.db");
  for (const auto& [path, reserve] : {std::pair{roomy, 96}, std::pair{tight, 0}}) {
    Db db(path);
    int n = reserve;
    ASSERT_EQ(Library().file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &n), SQLITE_OK);
    Fill(db);
  }
  std::string before;
  {
    Db db(roomy);
    before = Content(db);
    ASSERT_EQ(db.Rekey("k"), SQLITE_OK) << db.ErrMsg();
  }
  CheckStoredPages(ReadFile(roomy), "k");
  {
    Db db(roomy);
    ASSERT_EQ(db.Key("k"), SQLITE_OK);
    EXPECT_EQ(Content(db), before);
  }
  const Bytes tight_before = ReadFile(tight);
  {
    Db db(tight);
    EXPECT_EQ(db.Rekey("k"), SQLITE_ERROR);
    EXPECT_EQ(db.ErrMsg(), "encryption error: 25603");
    EXPECT_EQ(Content(db), before);
  }
  EXPECT_EQ(ReadFile(tight), tight_before);
}

TEST_F(KovSqlite3Test, AttachedDatabasesTakeUriKeysOrTheMainKeys) {
  const std::string main_path = At("main.db");
  const std::string uri_path = At("uri.db");
  const std::string own_path = At("own.db");
  const std::string same_path = At("same.db");
  {
    Db db(main_path);
    ASSERT_EQ(db.Key("main key"), SQLITE_OK);
    Fill(db, 10);
    ASSERT_EQ(db.Exec("ATTACH 'file:" + uri_path + "?key=uri%20key' AS u"), SQLITE_OK) << db.ErrMsg();
    ASSERT_EQ(db.Exec("CREATE TABLE u.x(v); INSERT INTO u.x VALUES('through the uri')"), SQLITE_OK) << db.ErrMsg();
    ASSERT_EQ(db.Exec("ATTACH '" + own_path + "' AS o"), SQLITE_OK);
    ASSERT_EQ(Library().key_v2(db.get(), "o", "own key", 7), SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE o.x(v); INSERT INTO o.x VALUES('own')"), SQLITE_OK) << db.ErrMsg();
    ASSERT_EQ(db.Exec("ATTACH '" + same_path + "' AS s"), SQLITE_OK);  // no key: the main keys
    ASSERT_EQ(db.Exec("CREATE TABLE s.x(v); INSERT INTO s.x VALUES('same')"), SQLITE_OK) << db.ErrMsg();
    EXPECT_EQ(db.Text("SELECT v FROM u.x"), "through the uri");
  }
  CheckStoredPages(ReadFile(uri_path), "uri key");
  CheckStoredPages(ReadFile(own_path), "own key");
  CheckStoredPages(ReadFile(same_path), "main key");
  Db db("file:" + main_path + "?hexkey=6d61696e206b6579");  // "main key"
  ASSERT_EQ(db.open_rc(), SQLITE_OK);
  ASSERT_EQ(db.Exec("ATTACH '" + same_path + "' AS s"), SQLITE_OK);
  EXPECT_EQ(db.Text("SELECT v FROM s.x"), "same");
  ASSERT_EQ(db.Exec("ATTACH 'file:" + uri_path + "?textkey=uri%20key' AS u"), SQLITE_OK);
  EXPECT_EQ(db.Text("SELECT v FROM u.x"), "through the uri");
  // Main's keys are the wrong ones here: the attach reads the schema and fails.
  EXPECT_EQ(db.Exec("ATTACH '" + own_path + "' AS o"), SQLITE_IOERR);
  EXPECT_EQ(db.exec_error(), "encryption error: 25601");
}

TEST_F(KovSqlite3Test, AWrongKeyOnAWalDatabase) {
  const std::string path = At("wal.db");
  Db writer(path);
  ASSERT_EQ(writer.Key("right"), SQLITE_OK);
  ASSERT_EQ(writer.Text("PRAGMA journal_mode=WAL"), "wal");
  ASSERT_EQ(writer.Exec("PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  Fill(writer, 50);
  Db reader(path);
  ASSERT_EQ(reader.Key("wrong"), SQLITE_OK);
  EXPECT_EQ(reader.Text("SELECT count(*) FROM t"), "error: encryption error: 25601");
  Db right(path);
  ASSERT_EQ(right.Key("right"), SQLITE_OK);
  EXPECT_EQ(right.Text("SELECT count(*) FROM t"), "50");
}

// Every pragma and URI form of a key reaches the same keys; a hexkey that is not hexadecimal
// pairs is refused.
TEST_F(KovSqlite3Test, KeyPragmasAndUriParameters) {
  const std::string path = At("forms.db");
  {
    Db db(path);
    ASSERT_EQ(db.Exec("PRAGMA key='pass'"), SQLITE_OK);
    Fill(db, 5);
  }
  struct Form {
    const char* uri;     // appended to "file:<path>"
    const char* pragma;  // run after opening
  };
  for (const Form f : {Form{"", "PRAGMA key='pass'"}, Form{"", "PRAGMA textkey='pass'"},
                       Form{"", "PRAGMA hexkey='70617373'"}, Form{"", "PRAGMA HEXKEY='70617373'"},
                       Form{"?key=pass", ""}, Form{"?textkey=pass", ""}, Form{"?hexkey=70617373", ""}}) {
    Db db("file:" + path + f.uri);
    ASSERT_EQ(db.open_rc(), SQLITE_OK) << f.uri;
    if (*f.pragma != '\0') {
      ASSERT_EQ(db.Exec(f.pragma), SQLITE_OK) << f.pragma;
    }
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "5") << f.uri << f.pragma;
  }
  Db db(path);
  for (const char* bad : {"PRAGMA hexkey='706'", "PRAGMA hexkey='zz'", "PRAGMA hexrekey='7g'"}) {
    EXPECT_EQ(db.Exec(bad), SQLITE_ERROR) << bad;
    EXPECT_EQ(db.exec_error(), "malformed hex key") << bad;
  }
  Db bad_uri("file:" + path + "?hexkey=7");
  EXPECT_EQ(bad_uri.open_rc(), SQLITE_CANTOPEN);
  // The rekey forms.
  ASSERT_EQ(db.Exec("PRAGMA key='pass'"), SQLITE_OK);
  ASSERT_EQ(db.Exec("PRAGMA textrekey='two'"), SQLITE_OK) << db.exec_error();
  ASSERT_EQ(db.Exec("PRAGMA hexrekey='7468726565'"), SQLITE_OK) << db.exec_error();  // "three"
  Db three("file:" + path + "?key=three");
  EXPECT_EQ(three.Text("SELECT count(*) FROM t"), "5");
}

// A rekey reads every page under the old key: a page that fails its tag fails the rekey with
// 25601 and leaves the file as it was, also when the new key is empty (a page that fails is
// never taken for a plain one). Cases: a page of another, plain database copied over page 2;
// one flipped byte in an overflow page; each in rollback and WAL mode, to plain and to a key.
TEST_F(KovSqlite3Test, ARekeyNeverTakesAPageThatFailsItsTag) {
  const std::string foreign = At("foreign.db");
  {
    Db db(foreign);
    Fill(db, 40);
  }
  const Bytes foreign_bytes = ReadFile(foreign);
  struct Case {
    const char* journal_mode;
    bool foreign_page;  // else: a flipped byte in the last page (an overflow page of o)
    const char* new_key;
  };
  int n = 0;
  for (const Case c : {Case{"DELETE", true, ""}, Case{"DELETE", false, ""}, Case{"WAL", true, ""},
                       Case{"WAL", false, ""}, Case{"DELETE", false, "new"}, Case{"WAL", true, "new"}}) {
    const std::string label = std::string(c.journal_mode) + (c.foreign_page ? " foreign" : " flipped") + " '" +
                              c.new_key + "'";
    const std::string path = At("damaged" + std::to_string(n++) + ".db");
    {
      Db db(path);
      ASSERT_EQ(db.Key("old"), SQLITE_OK);
      ASSERT_EQ(db.Exec(std::string("PRAGMA journal_mode=") + c.journal_mode), SQLITE_OK);
      Fill(db, 60);
      ASSERT_EQ(db.Exec("CREATE TABLE o(b); INSERT INTO o VALUES(randomblob(20000))"), SQLITE_OK);
    }
    Bytes damaged = ReadFile(path);
    ASSERT_GT(damaged.size(), 5 * kPage);
    if (c.foreign_page) {
      std::copy_n(foreign_bytes.begin() + kPage, kPage, damaged.begin() + kPage);
    } else {
      damaged[damaged.size() - kPage + 500] ^= 0x20;
    }
    WriteFile(path, damaged);
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    EXPECT_NE(db.Rekey(c.new_key), SQLITE_OK) << label;
    EXPECT_EQ(db.ErrMsg(), "encryption error: 25601") << label;
    EXPECT_EQ(ReadFile(path), damaged) << label;
    // The old key stays in force: the pages that are whole still read.
    EXPECT_EQ(db.Text("SELECT count(*) FROM sqlite_schema"), "2") << label;
  }
}

// A rekey rewrites the pages as they are: rowids without an INTEGER PRIMARY KEY, the free list
// and the page count are unchanged, to a new key, to plain and from plain.
TEST_F(KovSqlite3Test, ARekeyKeepsRowidsFreePagesAndPageCount) {
  constexpr const char* kRowids = "SELECT count(*) || '/' || max(rowid) || '/' || total(rowid * length(v)) FROM r";
  for (const char* mode : {"DELETE", "WAL"}) {
    const std::string path = At(std::string("rowids-") + mode + ".db");
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    ASSERT_EQ(db.Exec(std::string("PRAGMA journal_mode=") + mode), SQLITE_OK);
    ASSERT_EQ(db.Exec("CREATE TABLE r(v)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 500) "
                      "INSERT INTO r SELECT printf('value %d', n) FROM c"),
              SQLITE_OK);
    ASSERT_EQ(db.Exec("DELETE FROM r WHERE rowid % 3 = 0"), SQLITE_OK);
    Fill(db, 200);
    ASSERT_EQ(db.Exec("DROP TABLE t"), SQLITE_OK);  // its pages go to the free list
    const std::string rowids = db.Text(kRowids);
    const std::string pages = db.Text("PRAGMA page_count");
    const std::string free_pages = db.Text("PRAGMA freelist_count");
    ASSERT_NE(free_pages, "0");
    ASSERT_EQ(db.Exec("PRAGMA cache_size=3"), SQLITE_OK);  // the rewrite spills pages before its commit
    for (const char* key : {"new", "", "again"}) {
      ASSERT_EQ(db.Rekey(key), SQLITE_OK) << mode << " '" << key << "': " << db.ErrMsg();
      EXPECT_EQ(db.Text(kRowids), rowids) << mode << " '" << key << "'";
      EXPECT_EQ(db.Text("PRAGMA page_count"), pages) << mode << " '" << key << "'";
      EXPECT_EQ(db.Text("PRAGMA freelist_count"), free_pages) << mode << " '" << key << "'";
      EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok") << mode << " '" << key << "'";
    }
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    CheckStoredPages(ReadFile(path), "again");
  }
}

// A WAL-mode rekey ends with the whole file under the new key, or fails with SQLITE_BUSY and
// the old key in force: never success with the old key left on disk. A reader holding a
// snapshot makes it wait through the busy handler, and fail without one: a reader of frames in
// the log stops it before the rewrite, one of the file alone (the log empty) after it.
TEST_F(KovSqlite3Test, AWalRekeyWaitsForReadersOrFailsBusy) {
  for (const bool log_empty : {false, true}) {
    const std::string path = At(log_empty ? "empty-log.db" : "frames.db");
    Db db(path);
    ASSERT_EQ(db.Key("old"), SQLITE_OK);
    ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
    Fill(db, 300);
    if (log_empty) {
      ASSERT_EQ(db.Exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    }
    const std::string before = Content(db);
    Db reader(path);
    ASSERT_EQ(reader.Key("old"), SQLITE_OK);
    sqlite3_stmt* snapshot = nullptr;
    ASSERT_EQ(Library().prepare_v2(reader.get(), "SELECT s FROM t", -1, &snapshot, nullptr), SQLITE_OK);
    ASSERT_EQ(Library().step(snapshot), SQLITE_ROW);

    EXPECT_EQ(db.Rekey("new"), SQLITE_BUSY) << log_empty;
    EXPECT_EQ(db.ErrMsg(), "database is locked") << log_empty;
    EXPECT_EQ(Content(db), before) << log_empty;  // the old key is in force on this connection
    EXPECT_EQ(Library().step(snapshot), SQLITE_ROW) << log_empty;  // the reader reads on
    {
      Db other(path);
      ASSERT_EQ(other.Key("old"), SQLITE_OK);
      EXPECT_EQ(Content(other), before) << log_empty;
    }

    // The busy handler is called while the reader holds its snapshot; here it ends the read.
    struct Waiting {
      sqlite3_stmt* snapshot;
      int calls = 0;
    } waiting{snapshot};
    Library().busy_handler(db.get(), [](void* arg, int) {
      auto* w = static_cast<Waiting*>(arg);
      ++w->calls;
      Library().reset(w->snapshot);
      return 1;
    }, &waiting);
    ASSERT_EQ(db.Rekey("new"), SQLITE_OK) << db.ErrMsg();
    EXPECT_GT(waiting.calls, 0) << log_empty;
    EXPECT_EQ(Content(db), before) << log_empty;
    Library().finalize(snapshot);
    EXPECT_EQ(ReadFile(path + "-wal").size(), 0u) << log_empty;  // the log was emptied
    CheckStoredPages(ReadFile(path), "new");
  }
}

// ATTACH … KEY gives the attached database its own key ('' for a plain file); without KEY it
// takes the main database's.
TEST_F(KovSqlite3Test, AttachKeyIsHonouredPerDatabase) {
  const std::string main_path = At("main.db");
  const std::string plain_path = At("plain.db");
  {
    Db plain(plain_path);
    ASSERT_EQ(plain.Exec("CREATE TABLE p(v); INSERT INTO p VALUES('plain row')"), SQLITE_OK);
  }
  const Bytes plain_before = ReadFile(plain_path);
  {
    Db db(main_path);
    ASSERT_EQ(db.Key("main key"), SQLITE_OK);
    Fill(db, 10);
    ASSERT_EQ(db.Exec("ATTACH '" + At("x.db") + "' AS x KEY 'x key'"), SQLITE_OK) << db.exec_error();
    ASSERT_EQ(db.Exec("CREATE TABLE x.v(v); INSERT INTO x.v VALUES('in x')"), SQLITE_OK) << db.exec_error();
    ASSERT_EQ(db.Exec("ATTACH DATABASE '" + At("q.db") + "' AS \"key\" KEY 'it''s' /* a comment */"), SQLITE_OK)
        << db.exec_error();
    ASSERT_EQ(db.Exec("CREATE TABLE \"key\".v(v); INSERT INTO \"key\".v VALUES('in q')"), SQLITE_OK);
    ASSERT_EQ(db.Exec("ATTACH '" + At("h.db") + "' AS h KEY x'6b6579'"), SQLITE_OK) << db.exec_error();
    ASSERT_EQ(db.Exec("CREATE TABLE h.v(v); INSERT INTO h.v VALUES('in h')"), SQLITE_OK);
    ASSERT_EQ(db.Exec("ATTACH '" + At("n.db") + "' AS n KEY NULL"), SQLITE_OK) << db.exec_error();
    ASSERT_EQ(db.Exec("CREATE TABLE n.v(v); INSERT INTO n.v VALUES('in n')"), SQLITE_OK);
    ASSERT_EQ(db.Exec("ATTACH '" + plain_path + "' AS p KEY ''"), SQLITE_OK) << db.exec_error();
    EXPECT_EQ(db.Text("SELECT v FROM p.p"), "plain row");
  }
  CheckStoredPages(ReadFile(At("x.db")), "x key");
  CheckStoredPages(ReadFile(At("q.db")), "it's");
  CheckStoredPages(ReadFile(At("h.db")), "key");
  CheckStoredPages(ReadFile(At("n.db")), "main key");
  EXPECT_EQ(ReadFile(plain_path), plain_before);
  Db x("file:" + At("x.db") + "?key=x%20key");
  EXPECT_EQ(x.Text("SELECT v FROM v"), "in x");
  // A computed key and a bound one.
  ASSERT_EQ(x.Exec("ATTACH '" + At("c.db") + "' AS c KEY 'com' || 'puted'"), SQLITE_OK) << x.exec_error();
  ASSERT_EQ(x.Exec("CREATE TABLE c.v(v); INSERT INTO c.v VALUES('in c')"), SQLITE_OK);
  sqlite3_stmt* attach = nullptr;
  ASSERT_EQ(Library().prepare_v2(x.get(), ("ATTACH '" + At("b.db") + "' AS b KEY ?1").c_str(), -1, &attach, nullptr),
            SQLITE_OK);
  ASSERT_EQ(Library().bind_text(attach, 1, "bound", -1, SQLITE_TRANSIENT), SQLITE_OK);
  EXPECT_EQ(Library().step(attach), SQLITE_DONE) << x.ErrMsg();
  Library().finalize(attach);
  ASSERT_EQ(x.Exec("CREATE TABLE b.v(v); INSERT INTO b.v VALUES('in b')"), SQLITE_OK);
  CheckStoredPages(ReadFile(At("c.db")), "computed");
  CheckStoredPages(ReadFile(At("b.db")), "bound");
  // A plain main connection attaches a keyed file with its key.
  Db plain(plain_path);
  ASSERT_EQ(plain.Exec("ATTACH '" + At("x.db") + "' AS x KEY 'x key'"), SQLITE_OK) << plain.exec_error();
  EXPECT_EQ(plain.Text("SELECT v FROM x.v"), "in x");
  EXPECT_NE(plain.Exec("ATTACH '" + At("h.db") + "' AS h KEY 'wrong'"), SQLITE_OK);
  EXPECT_EQ(plain.exec_error(), "encryption error: 25601");
}

// A key for a schema that is not open fails with SQLite's own message for it.
TEST_F(KovSqlite3Test, AKeyForASchemaNotOpenSaysSo) {
  Db db(At("open.db"));
  EXPECT_EQ(Library().key_v2(db.get(), "nosuch", "k", 1), SQLITE_ERROR);
  EXPECT_EQ(db.ErrMsg(), "unknown database \"nosuch\"");
  EXPECT_EQ(Library().rekey_v2(db.get(), "nosuch", "k", 1), SQLITE_ERROR);
  EXPECT_EQ(db.ErrMsg(), "unknown database \"nosuch\"");
}

// A WAL database whose rows are all still in its log is rewritten whole, from plain and from a
// key.
TEST_F(KovSqlite3Test, ARekeyOfADatabaseStillInItsLog) {
  for (const char* first_key : {"", "old"}) {
    const std::string path = At(std::string("in-log") + first_key + ".db");
    Db db(path);
    ASSERT_EQ(db.Key(first_key), SQLITE_OK);
    int reserve = kReserved;  // room for the key, also in the plain database
    ASSERT_EQ(Library().file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
    Fill(db, 100);
    ASSERT_LE(ReadFile(path).size(), kPage);  // the rows are in the log
    const std::string before = Content(db);
    ASSERT_EQ(db.Rekey("new"), SQLITE_OK) << db.ErrMsg();
    EXPECT_EQ(Content(db), before) << first_key;
    CheckStoredPages(ReadFile(path), "new");
    Db other("file:" + path + "?key=new");
    EXPECT_EQ(Content(other), before) << first_key;
  }
}

}  // namespace
