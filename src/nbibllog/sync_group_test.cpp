// The sync group on its own: reveals run in the order they were handed over, each after the
// files named before it are synced, from any number of threads; a reveal with nothing to wait
// for runs at once; a file the group cannot take is refused; Drain waits for everything.
#include "nbibllog/sync_group.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/fault_injection.h"
#include "qxpr/file.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using nbibllog::SyncGroup;
using qxpr::SyscallEntry;

class SyncGroupTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(QX_FileOpen(&file_, At("data").c_str(), QX_FILE_WRITE | QX_FILE_OPEN_ALWAYS,
                          nullptr),
              QX_OK);
  }
  void TearDown() override {
    QX_FileClose(&file_);
    TempDirTest::TearDown();
  }
  // Writes one byte and names the file to `group`.
  void WriteAndCover(SyncGroup& group) {
    const char byte = 'x';
    std::int64_t written = 0;
    ASSERT_EQ(QX_FileWrite(&file_, &byte, 1, &written), QX_OK);
    ASSERT_EQ(group.Covers(&file_), QX_OK);
  }
  QX_FILE file_{};
};

TEST_F(SyncGroupTest, RevealsRunInOrderAfterTheirSync) {
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kAll);
  SyncGroup group;
  std::vector<int> order;
  int ran_at_once = -1;
  group.After([&](QX_RESULT) { ran_at_once = static_cast<int>(order.size()); });
  EXPECT_EQ(ran_at_once, 0);  // nothing named: at once, on this thread

  std::mutex mu;  // the writers stand for the hub's handlers, one at a time
  int handed = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard hold(mu);
        // Counted before the write: the round that covers it may already have called
        // fdatasync (counted on entry) by the time the write is named, never before it.
        const auto needed = faults.Calls(SyscallEntry::kFdatasync);
        WriteAndCover(group);
        group.After([&, needed, k = handed++](QX_RESULT rc) {
          EXPECT_EQ(rc, QX_OK);
          EXPECT_GT(faults.Calls(SyscallEntry::kFdatasync), needed);
          order.push_back(k);
        });
      }
    });
  }
  for (auto& w : writers) w.join();
  group.Drain();
  ASSERT_EQ(order.size(), 200u);
  for (int k = 0; k < 200; ++k) EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
  const SyncGroup::Figures f = group.figures();
  EXPECT_EQ(f.covered, 200u);
  EXPECT_EQ(f.reveals, 201u);
  EXPECT_LE(f.syncs, 200u);  // one file, synced once per round
  EXPECT_EQ(f.syncs, f.rounds);
}

TEST_F(SyncGroupTest, RefusesAClosedFile) {
  SyncGroup group;
  QX_FILE closed{};
  EXPECT_EQ(group.Covers(&closed), QX_EINVAL);
  EXPECT_EQ(group.Covers(nullptr), QX_EINVAL);
  EXPECT_EQ(group.figures().covered, 0u);
}

}  // namespace
