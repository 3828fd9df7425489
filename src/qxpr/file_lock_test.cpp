#include "qxpr/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

constexpr std::uint32_t kReadWrite = QX_FILE_READWRITE | QX_FILE_OPEN_EXISTING;

// Two handles of one file, as two users of the transaction log have them.
class FileLockTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = At("LOG_229.dat");
    Put(path_, "0123456789");
    ASSERT_EQ(a_.Open(path_.c_str(), kReadWrite), QX_OK);
    ASSERT_EQ(b_.Open(path_.c_str(), kReadWrite), QX_OK);
  }

  QX_FILE* a() { return a_.get(); }
  QX_FILE* b() { return b_.get(); }

  std::string path_;
  qxpr::File a_;
  qxpr::File b_;
};

TEST_F(FileLockTest, SecondThreadIsRefusedWhileTheFirstHoldsTheRange) {
  ASSERT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);
  auto try_in_thread = [this](std::int64_t offset) {
    QX_RESULT rc = QX_EINVAL;
    std::thread([&] { rc = QX_FileLock(b(), offset, 1, 0); }).join();
    return rc;
  };
  EXPECT_EQ(try_in_thread(0), QX_EACCES);
  EXPECT_EQ(try_in_thread(1), QX_OK);  // the next byte is a range of its own
  ASSERT_EQ(QX_FileUnlock(a(), 0, 1), QX_OK);
  EXPECT_EQ(try_in_thread(0), QX_OK);
  EXPECT_EQ(QX_FileLock(a(), 0, 1, 0), QX_EACCES);
}

TEST_F(FileLockTest, ProcessesExcludeEachOtherUntilUnlockOrExit) {
  // A forked child shares the parent's open handles, and with them their locks: it opens its
  // own handle, as another program would.
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    QX_FILE own{};
    char step = 0;
    auto report = [&](QX_RESULT rc) {
      const char byte = static_cast<char>(rc);
      return ::write(to_parent[1], &byte, 1) == 1 && ::read(to_child[0], &step, 1) == 1;
    };
    if (QX_FileOpen(&own, path_.c_str(), kReadWrite, nullptr) != QX_OK) ::_exit(1);
    if (!report(QX_FileLock(&own, 0, 1, 0))) ::_exit(2);  // the parent holds byte 0
    if (!report(QX_FileLock(&own, 0, 1, 0))) ::_exit(3);  // the parent has let it go
    // Ends while holding the byte.
    ::_exit(0);
  }
  auto child_says = [&] {
    char byte = -1;
    EXPECT_EQ(::read(to_parent[0], &byte, 1), 1);
    return static_cast<QX_RESULT>(byte);
  };
  auto go_on = [&] { ASSERT_EQ(::write(to_child[1], "g", 1), 1); };

  EXPECT_EQ(child_says(), QX_EACCES);
  ASSERT_EQ(QX_FileUnlock(a(), 0, 1), QX_OK);
  go_on();
  EXPECT_EQ(child_says(), QX_OK);
  EXPECT_EQ(QX_FileLock(a(), 0, 1, 0), QX_EACCES);
  go_on();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The child's end released its lock.
  EXPECT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

TEST_F(FileLockTest, SharedLocksCoexistAndExclusiveOnesConflictWithThem) {
  qxpr::File c;
  ASSERT_EQ(c.Open(path_.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING), QX_OK);
  ASSERT_EQ(QX_FileLock(a(), 0, 10, QX_LOCK_SHARED), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 5, 10, QX_LOCK_SHARED), QX_OK);
  EXPECT_EQ(QX_FileLock(c.get(), 0, 1, QX_LOCK_SHARED), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 9, 1, 0), QX_EACCES);  // a's shared lock is in the way
  // Past a's range b's own shared lock may become exclusive, which then keeps a out.
  EXPECT_EQ(QX_FileLock(b(), 10, 5, 0), QX_OK);
  EXPECT_EQ(QX_FileLock(a(), 14, 1, QX_LOCK_SHARED), QX_EACCES);
  ASSERT_EQ(QX_FileUnlock(b(), 0, 100), QX_OK);
  ASSERT_EQ(QX_FileUnlock(c.get(), 0, 1), QX_OK);
  // The holder of the only shared lock may make it exclusive; then even shared ones wait.
  EXPECT_EQ(QX_FileLock(a(), 0, 10, 0), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 3, 1, QX_LOCK_SHARED), QX_EACCES);
  EXPECT_EQ(QX_FileLock(a(), 0, 10, QX_LOCK_SHARED), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 3, 1, QX_LOCK_SHARED), QX_OK);
}

TEST_F(FileLockTest, UnlockReleasesOnlyWhatTheHandleHoldsInTheRange) {
  ASSERT_EQ(QX_FileLock(a(), 0, 10, 0), QX_OK);
  EXPECT_EQ(QX_FileUnlock(a(), 20, 5), QX_OK);  // never locked: nothing changes
  EXPECT_EQ(QX_FileUnlock(b(), 0, 10), QX_OK);  // a's lock is not b's to release
  EXPECT_EQ(QX_FileLock(b(), 0, 1, 0), QX_EACCES);
  ASSERT_EQ(QX_FileUnlock(a(), 0, 5), QX_OK);  // the rest stays locked
  EXPECT_EQ(QX_FileLock(b(), 0, 5, 0), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 5, 1, 0), QX_EACCES);
}

TEST_F(FileLockTest, LocksBelongToTheHandle) {
  ASSERT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);
  EXPECT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);  // the holder may ask again
  {
    // Opening and closing another handle of the file in this process drops nothing.
    qxpr::File other;
    ASSERT_EQ(other.Open(path_.c_str(), kReadWrite), QX_OK);
  }
  EXPECT_EQ(QX_FileLock(b(), 0, 1, 0), QX_EACCES);
  // Closing the holder does.
  ASSERT_EQ(a_.Close(), QX_OK);
  EXPECT_EQ(QX_FileLock(b(), 0, 1, 0), QX_OK);
}

TEST_F(FileLockTest, BufferedHandlesAndRangesBeyondTheEndAreLocked) {
  const QX_FILE_OPTIONS buffered{QX_FILE_SHARE_ALL, 0, QX_FILE_BUFFERED, 0};
  qxpr::File c;
  ASSERT_EQ(c.Open(path_.c_str(), kReadWrite, &buffered), QX_OK);
  ASSERT_EQ(QX_FileWrite(c.get(), "x", 1, nullptr), QX_OK);  // waits in the buffer
  EXPECT_EQ(QX_FileLock(c.get(), 0, 1, 0), QX_OK);
  EXPECT_EQ(QX_FileLock(a(), 0, 1, 0), QX_EACCES);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(QX_FileLock(c.get(), kMax - 9, 10, 0), QX_OK);  // the last possible bytes
  EXPECT_EQ(QX_FileLock(a(), kMax, 1, QX_LOCK_SHARED), QX_EACCES);
}

TEST_F(FileLockTest, RejectsBadArgumentsAndModesTheHandleCannotTake) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t offset;
    std::int64_t length;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {-1, 1, 0}, {0, -1, 0}, {0, 0, 0}, {kMax, 2, 0}, {2, kMax, 0}, {0, 1, 0x2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QX_FileLock(a(), c.offset, c.length, c.flags), QX_EINVAL)
        << c.offset << " " << c.length;
    if (c.flags == 0) {
      EXPECT_EQ(QX_FileUnlock(a(), c.offset, c.length), QX_EINVAL);
    }
  }
  QX_FILE closed{};
  EXPECT_EQ(QX_FileLock(&closed, 0, 1, 0), QX_EINVAL);
  EXPECT_EQ(QX_FileUnlock(&closed, 0, 1), QX_EINVAL);
  EXPECT_EQ(QX_FileLock(nullptr, 0, 1, 0), QX_EINVAL);

  // Failed calls are traced; a taken range only as detail, since callers retry it often.
  struct Sink : QX_TRACESINK {
    std::vector<int> levels;
    std::vector<int> errors;
  } sink;
  sink.fn = [](const QX_TRACEMSG* record, QX_TRACESINK* s) -> QX_RESULT {
    const auto* part = reinterpret_cast<const QX_TRACEMSG_LIBC*>(record->attachments);
    EXPECT_STREQ(record->category, "qxpr/file");
    EXPECT_STREQ(part->call, "fcntl");
    static_cast<Sink*>(s)->levels.push_back(record->level);
    static_cast<Sink*>(s)->errors.push_back(part->error);
    return QX_OK;
  };
  qxpr::File reader;
  ASSERT_EQ(reader.Open(path_.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING), QX_OK);
  ASSERT_EQ(QX_FileLock(a(), 0, 1, 0), QX_OK);
  QX_TraceRegisterSink(&sink);
  EXPECT_EQ(QX_FileLock(reader.get(), 5, 1, 0), QX_EBADF);  // exclusive needs write access
  EXPECT_EQ(QX_FileLock(reader.get(), 0, 1, QX_LOCK_SHARED), QX_EACCES);
  QX_TraceRegisterSink(nullptr);
  EXPECT_EQ(QX_FileLock(reader.get(), 5, 1, QX_LOCK_SHARED), QX_OK);
  EXPECT_EQ(sink.levels, (std::vector<int>{QX_TRACE_FAILURE, QX_TRACE_PASSO}));
  EXPECT_EQ(sink.errors, (std::vector<int>{EBADF, EAGAIN}));
}

TEST_F(FileLockTest, GuardReleasesItsRange) {
  {
    qxpr::FileRangeLock guard;
    ASSERT_EQ(guard.Lock(a(), 0, 1), QX_OK);
    EXPECT_TRUE(guard.held());
    qxpr::FileRangeLock refused;
    EXPECT_EQ(refused.Lock(b(), 0, 1), QX_EACCES);
    EXPECT_FALSE(refused.held());
  }
  EXPECT_EQ(QX_FileLock(b(), 0, 1, 0), QX_OK);
}

}  // namespace
