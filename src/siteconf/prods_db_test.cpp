/*
 * Tests opening the configuration database and sharing one connection across the process. The
 * first fixture drives abreProds_v2 directly with the test folder as root, checking the settings
 * batch, the file layer, folder creation, the existing-only flag, the schema level rule, bad files
 * and name length. The second fixture works through the default root, which is mapped to the
 * test's installation root, and checks reference counting, level checks on an already open
 * connection, and concurrent open and release from several threads. Trace output of the prods
 * category is captured to check the overflow report.
 */
#include "siteconf/prods_db.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/trace.h"
#include "siteconf/prods_fixture.h"

namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;

// Collects the trace records of category "biblkovra/prods".
struct TraceCapture : QX_TRACESINK {
  // Registering in the constructor and clearing in the destructor limits the capture to the life
  // of this object.
  TraceCapture() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  // Only the prods category is kept, as "file: message", so an overflow trace reads with its
  // source name first.
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    auto* self = static_cast<TraceCapture*>(sink);
    if (std::string(record->category) == "biblkovra/prods") {
      self->texts.push_back(std::string(record->file) + ": " + record->message);
    }
    return QX_OK;
  }
  std::vector<std::string> texts;
};

sqlite3_int64 PragmaInt(sqlite3* db, const char* pragma) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
  // A failed prepare leaves a null statement, whose step gives no row, so the result is -1 rather
  // than a crash.
  const sqlite3_int64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return value;
}

std::string PragmaText(sqlite3* db, const char* pragma) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
  std::string value;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return value;
}

class AbreProdsTest : public qxpr::testing::TempDirTest {
 protected:
  std::string DbPath() const { return At("config/prods/prods.db"); }

  // Opens with the test's folder as the root; `*db` is closed by the test.
  QX_RESULT Open(sqlite3** db, int minimum_level, unsigned flags) {
    // The test folder is the root, so the file is "<dir>/config/prods/prods.db" and the test
    // closes any connection returned.
    return abreProds_v2(dir_.c_str(), db, minimum_level, flags);
  }
};

TEST_F(AbreProdsTest, NewDatabaseGetsTheSettingsBatch) {
  // Only "config" is made here; the open creates the "prods" folder below it.
  std::filesystem::create_directory(At("config"));
  for (const unsigned flags : {0u, unsigned{BK_PRODS_SEM_FOREIGN_KEYS}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(Open(&db, 0, flags), QX_OK);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(std::filesystem::exists(DbPath()));
    // Foreign keys come out on by default (1) and off (0) with BK_PRODS_SEM_FOREIGN_KEYS; the
    // second round reopens the file made by the first.
    EXPECT_EQ(PragmaInt(db, "PRAGMA foreign_keys"), flags == 0 ? 1 : 0);
    EXPECT_EQ(PragmaText(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(PragmaInt(db, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(PragmaInt(db, "PRAGMA temp_store"), 1);   // FILE
    EXPECT_EQ(PragmaInt(db, "PRAGMA automatic_index"), 1);
    EXPECT_EQ(PragmaInt(db, "PRAGMA busy_timeout"), BK_PRODS_ESPERA_MS);
    EXPECT_EQ(PragmaText(db, "PRAGMA encoding"), "UTF-8");
    sqlite3_close_v2(db);
  }
}

// The hub's first open makes "qx_sqlcrip" SQLite's default file layer; the database it opens
// without a key is plain SQLite.
TEST_F(AbreProdsTest, FirstOpenRegistersTheFileLayer) {
  std::filesystem::create_directory(At("config"));
  sqlite3* db = nullptr;
  ASSERT_EQ(Open(&db, 0, 0), QX_OK);
  sqlite3_vfs* vfs = nullptr;
  // The file control returns the file layer this connection really uses.
  EXPECT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
  sqlite3_close_v2(db);
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, "qx_sqlcrip");
  // Being found with a null name shows the layer became the process default.
  EXPECT_EQ(sqlite3_vfs_find(nullptr), vfs);
  std::ifstream file(DbPath(), std::ios::binary);
  std::string magic(16, '\0');
  file.read(magic.data(), 16);
  // The header is the plain SQLite magic, because no key was given.
  EXPECT_EQ(magic, std::string("SQLite format 3", 16));
}

TEST_F(AbreProdsTest, FolderIsCreatedOneLevelOnly) {
  sqlite3* db = nullptr;
  // No "config" folder: the root is not filled in with folders it never had.
  EXPECT_EQ(Open(&db, 0, 0), QX_ENOENT);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(std::filesystem::exists(At("config")));
}

TEST_F(AbreProdsTest, ExistingOnlyNeverCreatesTheFile) {
  std::filesystem::create_directory(At("config"));
  sqlite3* db = nullptr;
  EXPECT_EQ(Open(&db, 0, BK_PRODS_SO_EXISTENTE), QX_ENOENT);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
  { ProdsDb made(DbPath()); }
  // The fixture's default PATCH level passes a minimum of 13.
  EXPECT_EQ(Open(&db, 13, BK_PRODS_SO_EXISTENTE), QX_OK);
  sqlite3_close_v2(db);
}

TEST_F(AbreProdsTest, SchemaLevelMustBeOneRowAtLeastTheMinimum) {
  struct Case {
    bool table;
    std::vector<sqlite3_int64> rows;
    int minimum;
    QX_RESULT expected;
  } cases[] = {
      {true, {13}, 13, QX_OK},       {true, {14}, 13, QX_OK},
      {true, {12}, 13, QX_EEXIST},   {true, {13, 13}, 13, QX_EEXIST},
      {true, {13, 12}, 1, QX_EEXIST}, {true, {}, 1, QX_EEXIST},
      {false, {}, 1, QX_EEXIST},     {false, {}, 0, QX_OK},
      {true, {12}, 0, QX_OK},  // no check without a minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table " << c.table << ", " << c.rows.size()
                                      << " rows, minimum " << c.minimum);
    { ProdsDb made(DbPath(), {.patch_table = c.table, .patch = c.rows}); }
    sqlite3* db = nullptr;
    EXPECT_EQ(Open(&db, c.minimum, BK_PRODS_SO_EXISTENTE), c.expected);
    EXPECT_EQ(db != nullptr, c.expected == QX_OK);
    sqlite3_close_v2(db);
  }
}

TEST_F(AbreProdsTest, FileThatIsNoDatabaseIsRefused) {
  std::filesystem::create_directories(At("config/prods"));
  Put(DbPath(), std::string(4096, 'x'));
  sqlite3* db = nullptr;
  // SQLite's "not a database" result is converted to QX_EBADMSG and the connection is not kept.
  EXPECT_EQ(Open(&db, 0, BK_PRODS_SO_EXISTENTE), QX_EBADMSG);
  EXPECT_EQ(db, nullptr);
}

TEST_F(AbreProdsTest, OverlongNameIsRefusedNotCut) {
  TraceCapture traces;
  const std::size_t suffix = sizeof BK_PRODS_ARQUIVO - 1;
  // A name of 259 characters still fits (the missing root then fails the open itself).
  const std::string fits = "/" + std::string(BK_PRODS_NOME_MAX - 2 - suffix, 'r');
  sqlite3* db = nullptr;
  EXPECT_EQ(abreProds_v2(fits.c_str(), &db, 0, BK_PRODS_SO_EXISTENTE), QX_ENOENT);
  EXPECT_TRUE(traces.texts.empty());

  const std::string too_long = fits + "r";
  // One more character makes 260 characters, so the name is refused before any folder or file is
  // touched, even without BK_PRODS_SO_EXISTENTE.
  EXPECT_EQ(abreProds_v2(too_long.c_str(), &db, 0, 0), QX_ENAMETOOLONG);
  EXPECT_EQ(db, nullptr);
  ASSERT_EQ(traces.texts.size(), 1u);
  EXPECT_EQ(traces.texts[0], "biblkovra\\src\\prods\\abre_banco_prods: sprintf overflow");
}

TEST_F(AbreProdsTest, NullOutputIsRefused) {
  EXPECT_EQ(abreProds_v2(dir_.c_str(), nullptr, 0, 0), QX_EINVAL);
  EXPECT_EQ(BK_ProdsAbreCompartilhado(0, nullptr), QX_EINVAL);
}

class SharedProdsTest : public siteconf::testing::ProdsRootTest {};

TEST_F(SharedProdsTest, OneConnectionFromTheInstallationRootCounted) {
  { ProdsDb made(ProdsPath()); }
  sqlite3* first = nullptr;
  sqlite3* second = nullptr;
  // The first reference opens at level 13; the second, asking only 1, just counts and gets the
  // same connection.
  ASSERT_EQ(BK_ProdsAbreCompartilhado(13, &first), QX_OK);
  ASSERT_EQ(BK_ProdsAbreCompartilhado(1, &second), QX_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(BK_ProdsUsuarios(), 2);
  // "/kovra/./config/prods/prods.db" reached the test's root through the mapping.
  EXPECT_EQ(std::filesystem::path(sqlite3_db_filename(first, "main")),
            std::filesystem::canonical(ProdsPath()));
  // Opened for existing databases only, with foreign keys on.
  EXPECT_EQ(sqlite3_db_readonly(first, "main"), 0);
  EXPECT_EQ(PragmaInt(first, "PRAGMA foreign_keys"), 1);

  EXPECT_EQ(BK_ProdsLiberaCompartilhado(), QX_OK);
  EXPECT_EQ(BK_ProdsUsuarios(), 1);
  EXPECT_EQ(BK_ProdsLiberaCompartilhado(), QX_OK);
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
  // An extra release is refused and does not drive the count below zero.
  EXPECT_EQ(BK_ProdsLiberaCompartilhado(), QX_EINVAL);  // nothing held: the count stays at 0
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

TEST_F(SharedProdsTest, FailedOpenTakesNoReference) {
  sqlite3* db = nullptr;
  // The shared open uses BK_PRODS_SO_EXISTENTE, so no file appears.
  EXPECT_EQ(BK_ProdsAbreCompartilhado(1, &db), QX_ENOENT);  // no database, none created
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(std::filesystem::exists(ProdsPath()));
  { ProdsDb made(ProdsPath(), {.patch = {12}}); }
  // Level 12 against a minimum of 13 fails, and the count stays 0.
  EXPECT_EQ(BK_ProdsAbreCompartilhado(13, &db), QX_EEXIST);
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
  // Once the package has raised the level, the next open succeeds.
  { ProdsDb raised(ProdsPath(), {.patch = {13}}); }
  ASSERT_EQ(BK_ProdsAbreCompartilhado(13, &db), QX_OK);
  EXPECT_EQ(BK_ProdsLiberaCompartilhado(), QX_OK);
}

TEST_F(SharedProdsTest, HigherLevelIsCheckedOnTheOpenConnection) {
  // A level-12 database opened first by a reader content with level 1 must still be refused to
  // a reader that needs 13.
  { ProdsDb made(ProdsPath(), {.patch = {12}}); }
  sqlite3* db = nullptr;
  ASSERT_EQ(BK_ProdsAbreCompartilhado(1, &db), QX_OK);
  sqlite3* other = nullptr;
  // 13 is above the level passed so far (1), so PATCH is checked on the open connection; the
  // refusal leaves the count at 1.
  EXPECT_EQ(BK_ProdsAbreCompartilhado(13, &other), QX_EEXIST);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(BK_ProdsUsuarios(), 1);
  // 12 is also above 1 and is checked again; it passes, and the recorded level becomes 12.
  EXPECT_EQ(BK_ProdsAbreCompartilhado(12, &other), QX_OK);
  EXPECT_EQ(other, db);
  EXPECT_EQ(BK_ProdsUsuarios(), 2);
  BK_ProdsLiberaCompartilhado();
  BK_ProdsLiberaCompartilhado();
}

TEST_F(SharedProdsTest, ConcurrentUsersShareAndCloseCleanly) {
  { ProdsDb made(ProdsPath()); }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads each run 40 open, query and release rounds; any failed call or wrong level is
  // counted atomically.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 40; ++i) {
        sqlite3* db = nullptr;
        if (BK_ProdsAbreCompartilhado(13, &db) != QX_OK || db == nullptr) {
          ++failures;
          continue;
        }
        // Full-mutex mode: the connection may be used by every holder at once.
        if (PragmaInt(db, "SELECT Id FROM PATCH") != 13) ++failures;
        if (BK_ProdsLiberaCompartilhado() != QX_OK) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Balanced opens and releases leave no reference, so the last release closed the connection.
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

}  // namespace
