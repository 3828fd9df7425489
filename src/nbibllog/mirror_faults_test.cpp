// The mirror's append, diversion and merge with one system call made to fail: for each call an
// operation makes and each fault (EIO, ENOSPC, a short write, EINTR), the fault at that call,
// then the checks that every record is whole in the export or the temporary file, in order, or
// reported lost, and that the mirror goes on once the fault is gone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit.h"
#include "basico/root_dir_fixture.h"
#include "nbibllog/mirror_record.h"
#include "nbibllog/mirror_state.h"
#include "qxpr/fault_injection.h"
#include "qxpr/trace.h"

namespace {

using nbibllog::MirrorState;
using qxpr::InjectedFault;
using Strings = std::vector<std::string>;

constexpr int kType = 329;
const std::vector<std::uint8_t> kExt(521, 'e');
const nbibllog::ExportRegion kWhole[] = {{0, 521}};

// The mirror's reports (audit entries, lost-record records, status messages), as text.
struct Reports {
  QX_TRACESINK sink{&Reports::Collect};
  static inline std::mutex lock;
  static inline Strings seen;
  static QX_RESULT Collect(const QX_TRACEMSG* record, QX_TRACESINK*) {
    const QX_TRACEPART* first = record->attachments;
    if (first == nullptr || std::strcmp(record->category, "ESPELHO") != 0) return QX_OK;
    std::string line = first->kind;
    if (std::strcmp(first->kind, TRACE_GRAVAAUDIT) == 0) {
      const auto* a = reinterpret_cast<const QX_TRACEMSG_GRAVAAUDIT*>(first);
      line = a->binary ? "record " + std::string(1, static_cast<char>(a->kind))
                       : "audit " + std::string(static_cast<const char*>(a->data), a->length);
    }
    std::lock_guard g(lock);
    seen.push_back(line);
    return QX_OK;
  }
  static Strings Take() {
    std::lock_guard g(lock);
    return std::exchange(seen, {});
  }
};

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

class MirrorFaultsTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
    Put(At("config/kovra.ini"), "[EspelhoLog]\nGeraEspelhoLog=1\n");
    Reports::Take();
    ASSERT_EQ(QX_TraceRegisterSink(&reports_.sink), QX_OK);
    // Shared handles of an earlier test's files under the same root-relative names must be
    // noticed as gone (they are within 100 ms) before the first record.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    nbibllog::MirrorOptions o;
    o.instance = kType;
    o.timing.lock_attempts = 4;
    o.timing.write_attempts = 2;
    o.timing.step_wait_ms = 10;
    o.timing.retry_divisor = 1000;
    o.group = [](int, const char*, char*) -> QX_RESULT { return QX_ENODATA; };
    ASSERT_EQ(MirrorState::Create(o, &mirror_), QX_OK);
  }
  void TearDown() override {
    mirror_.reset();
    QX_TraceRegisterSink(nullptr);
    RootDirTest::TearDown();
  }

  // Mirrors a record whose main record starts with `name`. The log ignores the answer; a
  // failure after the record was written (an unlock) is answered but keeps the state.
  QX_RESULT Write(const std::string& name) {
    std::vector<std::uint8_t> main(214, 0);
    std::memcpy(main.data(), name.data(), name.size());
    nbibllog::LogKey k;
    std::memcpy(k.company.data(), "LOJA0001", 8);
    std::memcpy(k.nsu.data(), "020001", 6);
    std::memcpy(k.date.data(), "20240102", 8);
    return mirror_->Mirror(kType, kWhole, k, main, kExt, 0, 1);
  }

  std::string ExportFile() const { return At(export_folder_ + "/" + Today() + ".log"); }
  std::string TempFile() const { return At("tmp/espelho/0329/" + Today() + ".log"); }

  // The names of the whole records of the export file and then of the temporary file; "?"
  // marks bytes that are not a whole record.
  static Strings Names(const std::string& path, Strings names = {}) {
    if (!std::filesystem::exists(path)) return names;
    const std::string bytes = Read(path);
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    nbibllog::MirrorRecordView v;
    std::size_t pos = 0;
    QX_RESULT rc;
    while ((rc = nbibllog::ReadMirrorRecord(data, &pos, &v)) == QX_OK) {
      names.emplace_back(reinterpret_cast<const char*>(v.data.data()));
    }
    if (rc != QX_ENODATA) names.emplace_back("?");
    return names;
  }
  Strings AllNames() const { return Names(TempFile(), Names(ExportFile())); }

  // Waits (within a generous bound) until the mirror is in state `state`.
  bool Await(int state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mirror_->diversion() != state && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return mirror_->diversion() == state;
  }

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

  std::unique_ptr<MirrorState> mirror_;
  Reports reports_;
  Strings written_;  // the records the files must hold, in order
  int settled_ = 0;
  std::string export_folder_ = "espelho.log";  // where the export file is now
};

TEST_F(MirrorFaultsTest, EveryCallOfAppendDiversionAndMergeFailsInTurn) {
  struct Kind {
    InjectedFault fault;
    qxpr::EntrySet entries;
  };
  const Kind kinds[] = {{InjectedFault::kEio, qxpr::kAllFileEntries},
                        {InjectedFault::kEnospc, qxpr::kAllFileEntries},
                        {InjectedFault::kShortWrite, qxpr::kWriteEntries},
                        {InjectedFault::kEintr, qxpr::kAllFileEntries}};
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
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // handles notice the move
      Write("away");
      written_.push_back("away");
      ASSERT_EQ(mirror_->diversion(), nbibllog::kMirrorDiverted);
    }
    std::uint64_t covered = 0;
    std::uint64_t injected = 0;
    for (const Kind& kind : kinds) {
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
