// The mirror's append, diversion and merge with one system call made to fail: for each call an
// operation makes and each fault (EIO, ENOSPC, a short write, EINTR), the fault at that call,
// then the checks that every record is whole in the export or the temporary file, in order, or
// reported lost, and that the mirror goes on once the fault is gone.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "nbibllog/mirror_state.h"
#include "nbibllog/mirror_test_fixture.h"
#include "qxpr/fault_injection.h"

namespace {

using nbibllog::mirror_testing::LetHandlesNotice;
using nbibllog::mirror_testing::Reports;
using nbibllog::mirror_testing::Strings;
using qxpr::InjectedFault;

class MirrorFaultsTest : public nbibllog::mirror_testing::MirrorFixture {
 protected:
  void SetUp() override {
    MirrorFixture::SetUp();
    Start();
  }

  // The export file where it is now.
  std::string ExportFile() const { return MirrorFixture::ExportFile(export_folder_); }

  // The names of the whole records of the export file and then of the temporary file; "?"
  // marks bytes that are not a whole record.
  Strings AllNames() const { return Names(TempFile(), Names(ExportFile())); }

  // Brings a diverted mirror back: once the retry thread made it ready, the next record merges
  // the temporary file. Afterwards every record written so far is in the export file.
  void Settle() {
    if (mirror_->diversion() != nbibllog::kMirrorNormal) {
      ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
      const std::string name = "settle" + std::to_string(++settled_);
      Write(name);
      written_.push_back(name);
    }
    ASSERT_EQ(mirror_->diversion(), nbibllog::kMirrorNormal);
    ASSERT_EQ(Names(ExportFile()), written_);
    ASSERT_FALSE(std::filesystem::exists(TempFile()));
  }

  Strings written_;  // the records the files must hold, in order
  int settled_ = 0;
  std::string export_folder_ = "espelho.log";  // where the export file is now
};

TEST_F(MirrorFaultsTest, EveryCallOfAppendDiversionAndMergeFailsInTurn) {
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  Write("start");
  written_.push_back("start");
  Settle();

  // The calls counted and failed are the mirror's own on its files (paths under the root are
  // root-relative, "./...").
  const std::string under = "./";
  struct Step {
    const char* name;
    int state;
  };
  const Step steps[] = {{"append", nbibllog::kMirrorNormal},
                        {"diverted append", nbibllog::kMirrorDiverted},
                        {"merge and append", nbibllog::kMirrorReadyToMerge}};
  int run = 0;
  for (const Step& step : steps) {
    if (step.state == nbibllog::kMirrorDiverted) {
      // The export folder is a file: every record goes to the temporary file, and the retry
      // thread keeps finding the export file unreachable.
      std::filesystem::rename(At("espelho.log"), At("espelho.away"));
      Put(At("espelho.log"), "not a folder");
      export_folder_ = "espelho.away";
      LetHandlesNotice();
      Write("away");
      written_.push_back("away");
      ASSERT_EQ(mirror_->diversion(), nbibllog::kMirrorDiverted);
    }
    std::uint64_t covered = 0;
    std::uint64_t injected = 0;
    for (const qxpr::FaultKind& kind : qxpr::kFaultKinds) {
      std::uint64_t calls = 0;
      for (std::uint64_t n = 0; n == 0 || n <= calls; ++n) {
        const std::string name = "r" + std::to_string(++run);
        SCOPED_TRACE(std::string(step.name) + ", " + qxpr::FaultName(kind.fault) +
                     " at call " + std::to_string(n) + ", record " + name);
        if (step.state == nbibllog::kMirrorReadyToMerge) {
          // A record diverted by a failed lock waits in the temporary file.
          faults.Arm(1, InjectedFault::kEio, qxpr::EntryBit(qxpr::SyscallEntry::kLock), under);
          Write(name + "w");
          faults.Clear();
          written_.push_back(name + "w");
          ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
        }
        ASSERT_EQ(mirror_->diversion(), step.state);
        Reports::Take();
        faults.ResetCounts();
        if (n > 0) faults.Arm(n, kind.fault, kind.entries, under);
        Write(name);
        const bool fired = faults.Fired();
        faults.Clear();
        const Strings reports = Reports::Take();
        if (n == 0) {
          calls = faults.CallsOver(kind.entries, under);
          if (kind.fault == InjectedFault::kEio) {
            covered = faults.CallsOver(qxpr::kAllFileEntries, under);
          }
          written_.push_back(name);
          ASSERT_EQ(AllNames(), written_);
          ASSERT_TRUE(reports.empty()) << reports[0];
        } else if (!fired) {
          // A shared handle's periodic check comes and goes with the clock: this run made
          // fewer calls than counted and ran without a fault.
          written_.push_back(name);
          EXPECT_EQ(AllNames(), written_);
        } else {
          ++injected;
          // The record is whole where it belongs (export file, or temporary file behind the
          // ones waiting there), or it is reported lost; nothing else is in either file.
          const Strings all = AllNames();
          Strings with = written_;
          with.push_back(name);
          const bool lost_reported =
              std::count_if(reports.begin(), reports.end(), [](const std::string& r) {
                return r.starts_with("record ");
              }) > 0;
          if (all == with) {
            written_ = with;
          } else {
            EXPECT_EQ(Strings(all.end() - std::min<std::size_t>(all.size(), 5), all.end()),
                      Strings(written_.end() - 5, written_.end()))
                << "record " << name << " neither kept nor dropped " << mirror_->diversion();
            EXPECT_TRUE(lost_reported) << "record " << name << " lost without a report";
          }
          if (kind.fault == InjectedFault::kEintr || kind.fault == InjectedFault::kShortWrite) {
            EXPECT_EQ(all, with);
            EXPECT_TRUE(reports.empty()) << reports[0];
          } else if ((mirror_->diversion() == nbibllog::kMirrorDiverted &&
                      step.state != nbibllog::kMirrorDiverted) ||
                     all != with) {
            EXPECT_FALSE(reports.empty()) << "a failure without a report " << mirror_->diversion();
          }
        }
        if (step.state != nbibllog::kMirrorDiverted) Settle();
        EXPECT_FALSE(std::filesystem::exists(TempFile() + ".bad"));
      }
    }
    if (step.state == nbibllog::kMirrorDiverted) {
      std::filesystem::remove(At("espelho.log"));
      std::filesystem::rename(At("espelho.away"), At("espelho.log"));
      export_folder_ = "espelho.log";
      Settle();
    }
    std::printf("[ faults ] mirror %-18s %3llu calls covered, %3llu faults injected\n", step.name,
                static_cast<unsigned long long>(covered),
                static_cast<unsigned long long>(injected));
  }
}

}  // namespace
