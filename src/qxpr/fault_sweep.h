// For tests: runs one file operation with each of its system calls failing in turn.
//
//   const auto figures = qxpr::SweepFaults(faults, prepare, operate, check);
//
// For each fault of kFaultKinds (EIO, ENOSPC, a short write over the write calls, EINTR): one
// run without a fault counts the calls the operation makes on the paths under the folder
// `prepare` returns (C); then, for N = 1..C, a fresh run with the N-th of those calls failing.
// Each run is made by `prepare(run)` (a fresh folder and the files the operation starts from;
// returns the folder), `operate()` (the operation; true when it reported success) and, for the
// runs with a fault, `check(fault, n, succeeded, texts)` with the trace texts of the run. The
// fault is cleared before `check`, which goes on to the next operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/fault_injection.h"
#include "qxpr/trace.h"

namespace qxpr {

struct FaultSweepFigures {
  std::uint64_t calls_covered = 0;    // the calls of a run without a fault, over every entry
  std::uint64_t faults_injected = 0;  // the runs in which the armed fault was injected
};

// Every trace record, of any category, while it is installed.
class AnyTraceTexts {
 public:
  AnyTraceTexts() { EXPECT_EQ(QX_TraceSinks(&sink_, "fault-sweep", 3), QX_OK); }
  ~AnyTraceTexts() { QX_TraceSinks(nullptr, "fault-sweep", 6); }
  AnyTraceTexts(const AnyTraceTexts&) = delete;
  AnyTraceTexts& operator=(const AnyTraceTexts&) = delete;

  // The texts collected since the last call.
  static std::vector<std::string> Take() {
    std::lock_guard g(lock_);
    return std::exchange(texts_, {});
  }

 private:
  static QX_RESULT Collect(const QX_TRACEMSG* record, QX_TRACESINK*) {
    std::lock_guard g(lock_);
    texts_.emplace_back(std::string(record->category) + ": " + record->message);
    return QX_OK;
  }
  QX_TRACESINK sink_{&AnyTraceTexts::Collect};
  static inline std::mutex lock_;
  static inline std::vector<std::string> texts_;
};

// Runs the sweep described above with `faults` (counting this thread's calls); returns its
// figures. A run without a fault that fails ends the sweep with a test failure.
template <typename Prepare, typename Operate, typename Check>
FaultSweepFigures SweepFaults(FaultInjector& faults, Prepare prepare, Operate operate,
                              Check check) {
  AnyTraceTexts traces;
  FaultSweepFigures figures;
  int run = 0;
  for (const FaultKind& kind : kFaultKinds) {
    std::uint64_t calls = 0;
    for (std::uint64_t n = 0; n == 0 || n <= calls; ++n) {
      SCOPED_TRACE(std::string(FaultName(kind.fault)) + " at call " + std::to_string(n));
      const std::string folder = prepare(++run);
      AnyTraceTexts::Take();
      faults.ResetCounts();
      if (n > 0) faults.Arm(n, kind.fault, kind.entries, folder);
      const bool succeeded = operate();
      const bool fired = faults.Fired();
      faults.Clear();
      const std::vector<std::string> texts = AnyTraceTexts::Take();
      if (n == 0) {
        EXPECT_TRUE(succeeded) << "the run without a fault failed";
        if (!succeeded) return figures;
        calls = faults.CallsOver(kind.entries, folder);
        if (kind.fault == InjectedFault::kEio) {
          figures.calls_covered = faults.CallsOver(kAllFileEntries, folder);
        }
        continue;
      }
      EXPECT_TRUE(fired);
      if (fired) ++figures.faults_injected;
      check(kind.fault, n, succeeded, texts);
    }
  }
  return figures;
}

}  // namespace qxpr
