// The durable log: with QX_LogDefineDuravel on, an insert or rewrite syncs the files it wrote
// (and the folder of a file it created) after writing and before answering; off, it syncs
// nothing; a failed sync is the operation's answer. With a sync group (group commit) an insert or
// rewrite of an existing file leaves the sync to the group's thread, and a reveal handed over
// after it runs only once the files are synced, or gets the failure. Seen through the
// system-call table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nbibllog/log_test_fixture.h"
#include "nbibllog/sync_group.h"
#include "qxpr/fault_injection.h"

namespace {

using nbibllog::testing::Ext;
using nbibllog::testing::kCompany;
using nbibllog::testing::Main;
using nbibllog::testing::Today;
using qxpr::SyscallCall;
using qxpr::SyscallEntry;

class LogDurableTest : public nbibllog::testing::LogCallsTest {
 protected:
  // A fresh context, durable or not, on a log folder of its own that does not exist yet.
  void FreshDay(int run, bool durable) {
    LogCallsTest::FreshDay(run);
    ASSERT_EQ(QX_LogDefineDuravel(ctx_, durable), QX_OK);
    ASSERT_EQ(QX_LogDuravel(ctx_), durable);
  }

  // Rewrites the record `nsu` as read (so its extension record is written too).
  QX_RESULT Rewrite(const std::string& nsu) {
    Main m{};
    Ext e{};
    const QX_RESULT rc = Read(nsu, &m, &e);
    if (rc != QX_OK) return rc;
    return QX_LogGravaCache(ctx_, kCompany, "PDV00001", m.data(), e.data(), nsu.c_str(), nullptr,
                            0);
  }

  // Positions in `log` of the calls of `entry` on `path`.
  static std::vector<std::size_t> Where(const std::vector<SyscallCall>& log, SyscallEntry entry,
                                        const std::string& path) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].entry == entry && log[i].path == path) at.push_back(i);
    return at;
  }

  // Checks that each of the day's LOG and EXT files was written and then synced exactly once,
  // after its last write, and that the folder was synced after them exactly when `created`.
  void ExpectSynced(const std::vector<SyscallCall>& log, bool created) {
    std::size_t last_sync = 0;
    const std::string day = Today("%m%d");
    for (const std::string& path : {folder_ + "/LOG_" + day + ".dat",
                                    folder_ + "/EXT_" + day + ".329"}) {
      SCOPED_TRACE(path);
      const auto writes = Where(log, SyscallEntry::kPwrite, path);
      const auto syncs = Where(log, SyscallEntry::kFdatasync, path);
      ASSERT_FALSE(writes.empty());
      ASSERT_EQ(syncs.size(), 1u);
      EXPECT_GT(syncs[0], writes.back());
      last_sync = std::max(last_sync, syncs[0]);
    }
    const auto folder = Where(log, SyscallEntry::kFsync, folder_);
    if (created) {
      ASSERT_EQ(folder.size(), 1u);
      EXPECT_GT(folder[0], last_sync);
    } else {
      EXPECT_TRUE(folder.empty());
    }
  }
};

TEST_F(LogDurableTest, InsertAndRewriteSyncWhatTheyWroteOnlyWhenOn) {
  int run = 0;
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "on" : "off");
    FreshDay(++run, durable);
    Define();
    qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);

    QX_RESULT rc = QX_EINVAL;
    const std::string first = InsertOne("first", &rc);  // creates the day's files
    ASSERT_EQ(rc, QX_OK);
    const auto created = faults.CallLog();
    faults.ResetCounts();
    InsertOne("second", &rc);
    ASSERT_EQ(rc, QX_OK);
    const auto existing = faults.CallLog();
    faults.ResetCounts();
    faults.ResetCounts();
    ASSERT_EQ(Rewrite(first), QX_OK);
    const auto rewrite = faults.CallLog();

    if (durable) {
      ExpectSynced(created, true);
      ExpectSynced(existing, false);
      ExpectSynced(rewrite, false);
    } else {
      for (const auto* log : {&created, &existing, &rewrite})
        for (const SyscallCall& c : *log) {
          EXPECT_NE(c.entry, SyscallEntry::kFdatasync) << c.path;
          EXPECT_NE(c.entry, SyscallEntry::kFsync) << c.path;
        }
    }
  }
}

TEST_F(LogDurableTest, FailedSyncIsTheOperationsAnswer) {
  // Each sync of an insert that creates the day's files fails in turn: the LOG file, the EXT
  // file, the day's folder, the folder above it (the log folder was made by the insert); then
  // the rewrite's sync of each file.
  struct Case {
    bool rewrite;
    SyscallEntry entry;
    std::uint64_t n;
  };
  const Case cases[] = {
      {false, SyscallEntry::kFdatasync, 1}, {false, SyscallEntry::kFdatasync, 2},
      {false, SyscallEntry::kFsync, 1},     {false, SyscallEntry::kFsync, 2},
      {true, SyscallEntry::kFdatasync, 1},  {true, SyscallEntry::kFdatasync, 2},
  };
  int run = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rewrite ? "rewrite " : "insert ") +
                 qxpr::SyscallEntryName(c.entry) + " #" + std::to_string(c.n));
    FreshDay(++run, true);
    Define();
    qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
    QX_RESULT rc = QX_EINVAL;
    std::string nsu;
    if (c.rewrite) {
      nsu = InsertOne("kept", &rc);
      ASSERT_EQ(rc, QX_OK);
    }
    faults.Arm(c.n, qxpr::InjectedFault::kEio, qxpr::EntryBit(c.entry));
    if (c.rewrite) {
      EXPECT_EQ(Rewrite(nsu), QX_EIO);
    } else {
      EXPECT_EQ(InsertOne("failing", &rc), "");
      EXPECT_EQ(rc, QX_EIO);
    }
    EXPECT_TRUE(faults.Fired());
    faults.Clear();
    // The next operations succeed and their records read back; the next insert syncs the
    // folder of the files the failed insert created, which nothing synced yet.
    faults.ResetCounts();
    const std::string next = InsertOne("next", &rc);
    ASSERT_EQ(rc, QX_OK);
    EXPECT_EQ(Where(faults.CallLog(), SyscallEntry::kFsync, folder_).size(), c.rewrite ? 0u : 1u);
    Main m{};
    Ext e{};
    ASSERT_EQ(Read(next, &m, &e), QX_OK);
    EXPECT_EQ(nbibllog::testing::TagOf(m), "next");
  }
}

// With a group, an insert or rewrite leaves its syncs to the group: the reveal handed over
// after it runs only once the group has run fdatasync of the LOG and the EXT file and, after
// the insert that created them (and the log folder), fsync of their folders.
TEST_F(LogDurableTest, GroupSyncsBeforeTheRevealRuns) {
  FreshDay(30, true);
  Define();
  nbibllog::SyncGroup group;
  ASSERT_EQ(QX_LogDefineGrupoSync(ctx_, &group), QX_OK);
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kAll);
  std::string first;
  for (const int step : {0, 1, 2}) {  // insert creating the files, insert, rewrite
    SCOPED_TRACE(step);
    group.Drain();
    faults.ResetCounts();
    QX_RESULT rc = QX_EINVAL;
    if (step == 2) {
      ASSERT_EQ(Rewrite(first), QX_OK);
    } else {
      const std::string nsu = InsertOne(step == 0 ? "first" : "second", &rc);
      ASSERT_EQ(rc, QX_OK);
      if (step == 0) first = nsu;
    }
    std::uint64_t data = 0;
    std::uint64_t folders = 0;
    QX_RESULT revealed = QX_EINVAL;
    group.After([&](QX_RESULT r) {
      data = faults.Calls(SyscallEntry::kFdatasync);
      folders = faults.Calls(SyscallEntry::kFsync);
      revealed = r;
    });
    group.Drain();
    EXPECT_EQ(revealed, QX_OK);
    EXPECT_EQ(data, 2u);  // LOG and EXT, one sync each, before the reveal
    EXPECT_EQ(folders, step == 0 ? 2u : 0u);  // the day's folder and the log folder above
  }
  ASSERT_EQ(QX_LogDefineGrupoSync(ctx_, nullptr), QX_OK);
}

// A failed group sync reaches the reveals it covered and no other; the next round succeeds.
TEST_F(LogDurableTest, FailedGroupSyncFailsTheRevealsItCovered) {
  FreshDay(31, true);
  Define();
  QX_RESULT rc = QX_EINVAL;
  InsertOne("first", &rc);  // the day's files and their folder, synced by the insert
  ASSERT_EQ(rc, QX_OK);
  nbibllog::SyncGroup group;
  ASSERT_EQ(QX_LogDefineGrupoSync(ctx_, &group), QX_OK);
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kAll);
  std::vector<QX_RESULT> results;
  const auto reveal = [&](QX_RESULT r) { results.push_back(r); };

  group.After(reveal);  // nothing written before it: runs at once
  faults.Arm(1, qxpr::InjectedFault::kEio, qxpr::EntryBit(SyscallEntry::kFdatasync));
  InsertOne("covered", &rc);
  ASSERT_EQ(rc, QX_OK);  // the failure is the reveal's, not the insert's
  group.After(reveal);
  group.Drain();
  EXPECT_TRUE(faults.Fired());
  faults.Clear();
  group.After(reveal);  // still within the failed round: fails too
  InsertOne("next", &rc);
  ASSERT_EQ(rc, QX_OK);
  group.After(reveal);
  group.Drain();
  EXPECT_EQ(results, (std::vector<QX_RESULT>{QX_OK, QX_EIO, QX_EIO, QX_OK}));
  ASSERT_EQ(QX_LogDefineGrupoSync(ctx_, nullptr), QX_OK);
}

}  // namespace
