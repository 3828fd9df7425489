// The mirror of a durable log: each record is synced to stable storage (and the folder of a
// file its record created) before the call returns; a record whose sync fails is taken back
// out of the export file and diverted, synced, to the temporary file.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "nbibllog/mirror_test_fixture.h"
#include "qxpr/fault_injection.h"

namespace {

using nbibllog::mirror_testing::Today;
using qxpr::SyscallCall;
using qxpr::SyscallEntry;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class MirrorDurableTest : public nbibllog::mirror_testing::MirrorFixture {
 protected:
  void SetUp() override {
    MirrorFixture::SetUp();
    Start();
  }

  // Mirrors record `name`, synced when `durable`; the mirror's answer.
  QX_RESULT Write(const std::string& name, bool durable) {
    return MirrorFixture::Write(name, 1, durable);
  }

  // Positions in `log` of the calls of `entry` on a path ending with `end`.
  static std::vector<std::size_t> Where(const std::vector<SyscallCall>& log, SyscallEntry entry,
                                        const std::string& end) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].entry == entry && EndsWith(log[i].path, end)) at.push_back(i);
    return at;
  }

  // Checks that the file ending with `file` was written and then synced once, and its folder
  // `folder` synced after that exactly when `created`.
  static void ExpectSynced(const std::vector<SyscallCall>& log, const std::string& file,
                           const std::string& folder, bool created) {
    auto writes = Where(log, SyscallEntry::kWrite, file);
    const auto pwrites = Where(log, SyscallEntry::kPwrite, file);
    writes.insert(writes.end(), pwrites.begin(), pwrites.end());
    const auto syncs = Where(log, SyscallEntry::kFdatasync, file);
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_GT(syncs[0], *std::max_element(writes.begin(), writes.end()));
    const auto dir = Where(log, SyscallEntry::kFsync, folder);
    EXPECT_EQ(dir.size(), created ? 1u : 0u);
    if (created && !dir.empty()) {
      EXPECT_GT(dir[0], syncs[0]);
    }
  }
};

TEST_F(MirrorDurableTest, RecordsAreSyncedOnlyWhenDurable) {
  const std::string file = "espelho.log/" + Today() + ".log";
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  ASSERT_EQ(Write("off", false), QX_OK);
  EXPECT_EQ(faults.Calls(SyscallEntry::kFdatasync) + faults.Calls(SyscallEntry::kFsync), 0u);
  std::filesystem::remove(At(file));
  faults.ResetCounts();
  ASSERT_EQ(Write("first", true), QX_OK);  // creates the export file
  ExpectSynced(faults.CallLog(), file, "espelho.log", true);
  faults.ResetCounts();
  ASSERT_EQ(Write("second", true), QX_OK);
  ExpectSynced(faults.CallLog(), file, "espelho.log", false);
  EXPECT_EQ(Names(At(file)), (std::vector<std::string>{"first", "second"}));
}

TEST_F(MirrorDurableTest, RecordWhoseSyncFailsIsDivertedWhole) {
  const std::string file = "espelho.log/" + Today() + ".log";
  const std::string temp = "tmp/espelho/0329/" + Today() + ".log";
  ASSERT_EQ(Write("before", true), QX_OK);
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  faults.Arm(1, qxpr::InjectedFault::kEio, qxpr::EntryBit(SyscallEntry::kFdatasync));
  Write("failing", true);
  EXPECT_TRUE(faults.Fired());
  faults.Clear();
  // Taken back out of the export file, and in the temporary file, synced there.
  EXPECT_EQ(Names(At(file)), (std::vector<std::string>{"before"}));
  EXPECT_EQ(Names(At(temp)), (std::vector<std::string>{"failing"}));
  EXPECT_EQ(Where(faults.CallLog(), SyscallEntry::kFdatasync, temp).size(), 1u);
}

}  // namespace
