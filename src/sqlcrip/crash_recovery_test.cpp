// Keyed databases after a process writing them was killed (SIGKILL): the hot journal is rolled
// back with the right key (also in the middle of a rekey), the log's committed frames are
// recovered, and a wrong key touches nothing.
//
// The writer is a child process. A file layer stacked above "qx_sqlcrip" in the child stops it
// at a chosen write (telling the parent through a pipe), so the parent kills it at a known point
// instead of at a lucky moment.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "qxpr/byte_order.h"
#include "qxpr/temp_dir_fixture.h"
#include "sqlcrip/raw_page_reader.h"
#include "sqlcrip/sqlite_layout.h"
#include "sqlcrip/test_db.h"

namespace sqlcrip {
namespace {

using testing::CodecFailure;
using testing::ReadBytes;
using testing::TestDb;

// --- The stopping layer (child process only) ---------------------------------------------

struct StopFile {
  sqlite3_file base;
  sqlite3_file* below;
  int flags;
};

struct StopPlan {
  sqlite3_vfs vfs;
  sqlite3_vfs* below;
  int watched_flags;  // files whose writes count (SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL)
  int stop_at;        // the write after which the child stops
  int writes;
  int signal_fd;
};

StopPlan& Plan() {
  static StopPlan plan{};
  return plan;
}

sqlite3_file* Below(sqlite3_file* f) { return reinterpret_cast<StopFile*>(f)->below; }

// After the planned write: tell the parent and wait to be killed.
void StopHere() {
  const char byte = 's';
  (void)!write(Plan().signal_fd, &byte, 1);
  for (;;) pause();
}

const sqlite3_io_methods& StopMethods() {
  static const sqlite3_io_methods methods = [] {
    sqlite3_io_methods m{};
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* f) {
      const int rc = Below(f)->pMethods->xClose(Below(f));
      sqlite3_free(Below(f));
      return rc;
    };
    m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Below(f)->pMethods->xRead(Below(f), b, n, o); };
    m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      const int rc = Below(f)->pMethods->xWrite(Below(f), b, n, o);
      if ((reinterpret_cast<StopFile*>(f)->flags & Plan().watched_flags) != 0 && ++Plan().writes == Plan().stop_at) {
        StopHere();
      }
      return rc;
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Below(f)->pMethods->xTruncate(Below(f), s); };
    m.xSync = [](sqlite3_file* f, int fl) { return Below(f)->pMethods->xSync(Below(f), fl); };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Below(f)->pMethods->xFileSize(Below(f), s); };
    m.xLock = [](sqlite3_file* f, int l) { return Below(f)->pMethods->xLock(Below(f), l); };
    m.xUnlock = [](sqlite3_file* f, int l) { return Below(f)->pMethods->xUnlock(Below(f), l); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Below(f)->pMethods->xCheckReservedLock(Below(f), r); };
    m.xFileControl = [](sqlite3_file* f, int op, void* a) { return Below(f)->pMethods->xFileControl(Below(f), op, a); };
    m.xSectorSize = [](sqlite3_file* f) { return Below(f)->pMethods->xSectorSize(Below(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) { return Below(f)->pMethods->xDeviceCharacteristics(Below(f)); };
    m.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
      return Below(f)->pMethods->xShmMap(Below(f), r, s, e, p);
    };
    m.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return Below(f)->pMethods->xShmLock(Below(f), o, n, fl); };
    m.xShmBarrier = [](sqlite3_file* f) { Below(f)->pMethods->xShmBarrier(Below(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int d) { return Below(f)->pMethods->xShmUnmap(Below(f), d); };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Below(f)->pMethods->xFetch(Below(f), o, n, p); };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Below(f)->pMethods->xUnfetch(Below(f), o, p); };
    return m;
  }();
  return methods;
}

int StopOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  StopFile* f = reinterpret_cast<StopFile*>(file);
  f->flags = flags;
  f->below = static_cast<sqlite3_file*>(sqlite3_malloc(Plan().below->szOsFile));
  f->below->pMethods = nullptr;
  const int rc = Plan().below->xOpen(Plan().below, name, f->below, flags, out);
  if (rc != SQLITE_OK) {
    if (f->below->pMethods != nullptr) f->below->pMethods->xClose(f->below);
    sqlite3_free(f->below);
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &StopMethods();
  return SQLITE_OK;
}

// Registers "stop" above the default layer: the child stops after write `stop_at` to files
// opened with `watched_flags`, writing one byte to `signal_fd`.
void InstallStop(int watched_flags, int stop_at, int signal_fd) {
  StopPlan& p = Plan();
  p.below = sqlite3_vfs_find(nullptr);
  p.vfs = *p.below;
  p.vfs.zName = "stop";
  p.vfs.szOsFile = sizeof(StopFile);
  p.vfs.xOpen = StopOpen;
  p.watched_flags = watched_flags;
  p.stop_at = stop_at;
  p.signal_fd = signal_fd;
  sqlite3_vfs_register(&p.vfs, 0);
}

// --- The tests ----------------------------------------------------------------------------

class CrashRecoveryTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(Register(), SQLITE_OK);
    path_ = At("crash.db");
  }

  // Runs `work` in a child process whose files go through the stopping layer, waits (at most
  // a minute) for the child to stop or signal, and kills it. The work signals on its own
  // (through the same pipe) when it has no planned stop.
  void RunAndKill(int watched_flags, int stop_at, const std::function<void(int signal_fd)>& work) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      InstallStop(watched_flags, stop_at, fds[1]);
      work(fds[1]);
      _exit(3);  // the work ended without stopping: the parent sees the pipe close
    }
    close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60000), 1) << "the child neither stopped nor signalled";
    char byte = 0;
    const ssize_t n = read(fds[0], &byte, 1);
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(n, 1) << "the child ended before its planned stop";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // Makes a keyed database of 400 rows in `mode`; returns its content.
  std::string MakeDatabase(const char* mode) {
    TestDb db(path_);
    EXPECT_EQ(db.Key("k1"), SQLITE_OK);
    EXPECT_EQ(db.Exec(std::string("PRAGMA journal_mode=") + mode), SQLITE_OK);
    db.Fill(400);
    return db.Content();
  }

  std::string path_;
};

// The child's connection, opened through the stopping layer with key "k1".
void ChildOpen(TestDb* db) {
  if (db->open_rc() != SQLITE_OK || db->Key("k1") != SQLITE_OK) _exit(4);
  db->Exec("PRAGMA wal_autocheckpoint=0");
}

TEST_F(CrashRecoveryTest, HotJournalIsRolledBackWithTheRightKey) {
  const std::string before = MakeDatabase("DELETE");
  const std::vector<std::uint8_t> file_before = ReadBytes(path_);
  RunAndKill(SQLITE_OPEN_MAIN_DB, 3, [&](int) {
    TestDb db(path_, "stop");
    ChildOpen(&db);
    db.Exec("UPDATE t SET s = upper(s)");  // stops inside the commit, after 3 pages
  });
  ASSERT_TRUE(std::filesystem::exists(path_ + "-journal"));
  EXPECT_NE(ReadBytes(path_), file_before);  // the commit had begun
  // The journal went through the layer under the stopping one: its pages are under the key,
  // and each record's checksum is the header's start value plus the stored page's samples.
  const std::vector<std::uint8_t> journal = ReadBytes(path_ + "-journal");
  const std::uint32_t start = qxpr::LoadBE32(journal, 12);
  const std::uint32_t records = qxpr::LoadBE32(journal, 8);
  ASSERT_GT(records, 3u);
  for (std::size_t r = 0, at = qxpr::LoadBE32(journal, 20); r < records; ++r, at += 4096 + 8) {
    const std::span<const std::uint8_t> page = std::span(journal).subspan(at + 4, 4096);
    EXPECT_TRUE(testing::RawTagMatches(testing::RawDerive("k1"), page)) << r;
    EXPECT_EQ(qxpr::LoadBE32(journal, at + 4 + 4096), start + JournalSampleSum(page)) << r;
  }
  {
    TestDb wrong(path_);
    ASSERT_EQ(wrong.Key("k2"), SQLITE_OK);
    EXPECT_EQ(wrong.Text("SELECT count(*) FROM t"), CodecFailure(25601));
  }
  EXPECT_TRUE(std::filesystem::exists(path_ + "-journal"));  // a wrong key rolls nothing back
  TestDb db(path_);
  ASSERT_EQ(db.Key("k1"), SQLITE_OK);
  EXPECT_EQ(db.Content(), before);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(std::filesystem::exists(path_ + "-journal"));
}

TEST_F(CrashRecoveryTest, ARekeyKilledInItsCommitLeavesTheOldKey) {
  const std::string before = MakeDatabase("DELETE");
  RunAndKill(SQLITE_OPEN_MAIN_DB, 5, [&](int) {
    TestDb db(path_, "stop");
    ChildOpen(&db);
    db.Exec("PRAGMA rekey='k2'");
  });
  ASSERT_TRUE(std::filesystem::exists(path_ + "-journal"));
  {
    TestDb db(path_);
    ASSERT_EQ(db.Key("k2"), SQLITE_OK);
    EXPECT_EQ(db.Text("SELECT count(*) FROM t"), CodecFailure(25601));
  }
  TestDb db(path_);
  ASSERT_EQ(db.Key("k1"), SQLITE_OK);
  EXPECT_EQ(db.Content(), before);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

// The log is recovered from the file alone (its index is removed): the frames' checksums, made
// over the stored pages, hold, so the committed transaction is there.
TEST_F(CrashRecoveryTest, CommittedFramesOfTheLogAreRecovered) {
  MakeDatabase("WAL");
  RunAndKill(0, 0, [&](int signal_fd) {
    TestDb db(path_, "stop");
    ChildOpen(&db);
    db.Fill(100);
    db.Exec("UPDATE t SET s = s || '+' WHERE i % 2 = 0");
    const char byte = 'c';
    (void)!write(signal_fd, &byte, 1);
    for (;;) pause();
  });
  ASSERT_GT(std::filesystem::file_size(path_ + "-wal"), 4096u * 10);
  std::filesystem::remove(path_ + "-shm");
  TestDb db(path_);
  ASSERT_EQ(db.Key("k1"), SQLITE_OK);
  EXPECT_EQ(db.Text("SELECT count(*) FROM t"), "500");
  EXPECT_EQ(db.Text("SELECT count(*) FROM t WHERE s LIKE '%+'"), "250");
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

TEST_F(CrashRecoveryTest, ARekeyKilledBeforeItsLogCommitLeavesTheOldKey) {
  const std::string before = MakeDatabase("WAL");
  RunAndKill(SQLITE_OPEN_WAL, 20, [&](int) {
    TestDb db(path_, "stop");
    ChildOpen(&db);
    db.Exec("PRAGMA rekey='k2'");
  });
  std::filesystem::remove(path_ + "-shm");
  TestDb db(path_);
  ASSERT_EQ(db.Key("k1"), SQLITE_OK);
  EXPECT_EQ(db.Content(), before);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace sqlcrip
