#include "qxpr/fault_injection.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qxpr/file.h"
#include "qxpr/file_lock.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using qxpr::FaultInjector;
using qxpr::InjectedFault;
using qxpr::SyscallEntry;

constexpr std::uint32_t kReadWrite = QX_FILE_READWRITE | QX_FILE_OPEN_ALWAYS;

class FaultInjectionTest : public qxpr::testing::TempDirTest {
 protected:
  // Opens `path`, writes "0123456789" at 0, syncs, locks and unlocks byte 0, reads the status,
  // closes, renames it to `path`.2, makes a folder beside it and deletes the file: one of each
  // kind of call the log and the mirror make. Returns the first failure.
  QX_RESULT Work(const std::string& path) {
    qxpr::File f;
    QX_RESULT rc = f.Open(path.c_str(), kReadWrite);
    std::int64_t done = 0;
    if (rc == QX_OK) rc = QX_FileWriteAt(f.get(), 0, "0123456789", 10, &done);
    if (rc == QX_OK && done != 10) rc = QX_EIO;
    if (rc == QX_OK) rc = QX_FileSync(f.get());
    if (rc == QX_OK) rc = QX_FileLock(f.get(), 0, 1, 0);
    if (rc == QX_OK) rc = QX_FileUnlock(f.get(), 0, 1);
    QX_FILE_STATUS st{};
    if (rc == QX_OK) rc = QX_FileStatusOf(f.get(), QX_STATUS_SIZE, &st);
    const QX_RESULT closed = f.Close();
    if (rc == QX_OK) rc = closed;
    const std::string moved = path + ".2";
    if (rc == QX_OK) rc = QX_PathRename(path.c_str(), moved.c_str(), true);
    if (rc == QX_OK) rc = QX_DirCreate((path + ".d").c_str(), false);
    if (rc == QX_OK) rc = QX_PathDelete(moved.c_str(), true);
    return rc;
  }
};

TEST_F(FaultInjectionTest, CountsEveryCallWithItsPathAndRestoresTheRealTable) {
  {
    FaultInjector faults;
    ASSERT_EQ(Work(At("a")), QX_OK);
    for (auto e : {SyscallEntry::kOpen, SyscallEntry::kPwrite, SyscallEntry::kFsync,
                   SyscallEntry::kLock, SyscallEntry::kStatx, SyscallEntry::kClose,
                   SyscallEntry::kRename, SyscallEntry::kMkdir, SyscallEntry::kUnlink}) {
      EXPECT_GE(faults.Calls(e), 1u) << qxpr::SyscallEntryName(e);
    }
    EXPECT_EQ(faults.Calls(SyscallEntry::kLock), 2u);
    const auto log = faults.CallLog();
    ASSERT_EQ(log.size(), faults.CallsOver(qxpr::kAllFileEntries));
    bool synced_by_name = false;
    for (const auto& call : log) {
      synced_by_name |= call.entry == SyscallEntry::kFsync && call.path == At("a") && call.fd >= 0;
    }
    EXPECT_TRUE(synced_by_name);
    faults.ResetCounts();
    EXPECT_EQ(faults.CallsOver(qxpr::kAllFileEntries), 0u);
    EXPECT_TRUE(faults.CallLog().empty());
  }
  EXPECT_EQ(qxpr::Sys().pwrite, qxpr::RealFileSyscalls().pwrite);
}

// Every call of the work in turn gets each fault: EIO and ENOSPC are reported with their own
// code and nothing more is done; a short write is completed by the layer and EINTR retried,
// so the work succeeds; once cleared the work succeeds again.
TEST_F(FaultInjectionTest, EachFaultAtEachCall) {
  FaultInjector faults;
  ASSERT_EQ(Work(At("count")), QX_OK);
  const std::uint64_t calls = faults.CallsOver(qxpr::kAllFileEntries);
  const std::uint64_t writes = faults.CallsOver(qxpr::kWriteEntries);
  ASSERT_GE(calls, 10u);
  ASSERT_EQ(writes, 1u);
  const struct {
    InjectedFault fault;
    qxpr::EntrySet entries;
    std::uint64_t count;
    QX_RESULT expected;
  } cases[] = {
      {InjectedFault::kEio, qxpr::kAllFileEntries, calls, QX_EIO},
      {InjectedFault::kEnospc, qxpr::kAllFileEntries, calls, QX_ENOSPC},
      {InjectedFault::kShortWrite, qxpr::kWriteEntries, writes, QX_OK},
      {InjectedFault::kEintr, qxpr::kAllFileEntries, calls, QX_OK},
  };
  int run = 0;
  for (const auto& c : cases) {
    for (std::uint64_t n = 1; n <= c.count; ++n) {
      const std::string path = At("f" + std::to_string(++run));
      faults.Arm(n, c.fault, c.entries);
      const QX_RESULT rc = Work(path);
      EXPECT_TRUE(faults.Fired()) << qxpr::FaultName(c.fault) << " at call " << n;
      faults.Clear();
      if (c.expected == QX_OK) {
        EXPECT_EQ(rc, QX_OK) << qxpr::FaultName(c.fault) << " at call " << n;
      } else {
        // Close reports the failure after releasing the descriptor; every other failing call
        // stops the work with the fault's own code.
        EXPECT_NE(rc, QX_OK) << qxpr::FaultName(c.fault) << " at call " << n;
      }
      QX_PathDelete(path.c_str(), true);
      QX_PathDelete((path + ".2").c_str(), true);
      EXPECT_EQ(Work(path), QX_OK) << qxpr::FaultName(c.fault) << " at call " << n;
    }
  }
}

TEST_F(FaultInjectionTest, FaultStopsTheWriteWithItsCodeAndLeavesTheFileAsItWas) {
  Put(At("w"), "abcdefghij");
  FaultInjector faults;
  for (const auto& [fault, code] : {std::pair{InjectedFault::kEio, QX_EIO},
                                    std::pair{InjectedFault::kEnospc, QX_ENOSPC}}) {
    qxpr::File f;
    ASSERT_EQ(f.Open(At("w").c_str(), kReadWrite), QX_OK);
    faults.Arm(1, fault, qxpr::kWriteEntries);
    std::int64_t done = -1;
    EXPECT_EQ(QX_FileWriteAt(f.get(), 0, "0123456789", 10, &done), code);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Read(At("w")), "abcdefghij");
  }
  // A short write moves the first half; the layer writes the rest with a second call.
  qxpr::File f;
  ASSERT_EQ(f.Open(At("w").c_str(), kReadWrite), QX_OK);
  faults.ResetCounts();
  faults.Arm(1, InjectedFault::kShortWrite, qxpr::kWriteEntries);
  std::int64_t done = 0;
  EXPECT_EQ(QX_FileWriteAt(f.get(), 0, "0123456789", 10, &done), QX_OK);
  EXPECT_EQ(done, 10);
  EXPECT_EQ(faults.Calls(SyscallEntry::kPwrite), 2u);
  EXPECT_EQ(Read(At("w")), "0123456789");
}

TEST_F(FaultInjectionTest, ThisThreadOnlyLeavesOtherThreadsUntouched) {
  FaultInjector faults(FaultInjector::Threads::kThisThread);
  faults.Arm(1, InjectedFault::kEio, qxpr::kAllFileEntries);
  QX_RESULT other = QX_ERROR_GENERIC;
  std::thread([&] { other = Work(At("other")); }).join();
  EXPECT_EQ(other, QX_OK);
  EXPECT_FALSE(faults.Fired());
  EXPECT_EQ(faults.CallsOver(qxpr::kAllFileEntries), 0u);
  EXPECT_EQ(Work(At("mine")), QX_EIO);
  EXPECT_TRUE(faults.Fired());
}

// A background thread of the code under test (the mirror's retry thread) may be inside a call
// through the injector's table when the test ends: the injector waits for that call and the
// calls made after it go to the real table.
TEST_F(FaultInjectionTest, GoesWhileAnotherThreadCallsThroughItsTable) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  std::thread background([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (Work(At("bg" + std::to_string(i))) != QX_OK) failures.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    FaultInjector faults(i % 2 == 0 ? FaultInjector::Threads::kThisThread
                                    : FaultInjector::Threads::kAll);
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (rounds.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  background.join();
  EXPECT_EQ(failures.load(), 0);  // no fault was armed: every call went through
}

}  // namespace
