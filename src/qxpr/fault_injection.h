// Fault injection for tests of the file layer: counts the system calls the layer makes through
// its table (file_syscalls.h) and makes a chosen one fail.
//
//   qxpr::FaultInjector faults;                 // counts every call from here on
//   RunOperation();
//   const auto calls = faults.CallsOver(qxpr::kAllFileEntries);
//   faults.ResetCounts();
//   faults.Arm(3, qxpr::InjectedFault::kEio, qxpr::kAllFileEntries);
//   RunOperation();                             // its third call fails with EIO
//   faults.Clear();
//
// At most one injector exists at a time (it installs its table over the active one and puts
// it back when destroyed). Its destruction waits for the calls that other threads (a
// background thread of the code under test) are making through its table, so it may go while
// such threads still run. It is for tests: the product never makes one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qxpr/file_syscalls.h"

namespace qxpr {

// The entries of the table, one bit each in an entry set.
enum class SyscallEntry : unsigned {
  kOpen, kClose, kRead, kWrite, kPread, kPwrite, kLseek, kFsync, kFdatasync, kFtruncate,
  kRename, kRenameat2, kUnlink, kLock, kFstat, kStatx, kMkdir, kCount
};

// The entry's name as the system call is named ("open", "pwrite", "fcntl" for the locks, ...).
const char* SyscallEntryName(SyscallEntry entry);

using EntrySet = std::uint32_t;
constexpr EntrySet EntryBit(SyscallEntry e) { return EntrySet{1} << static_cast<unsigned>(e); }
inline constexpr EntrySet kAllFileEntries =
    (EntrySet{1} << static_cast<unsigned>(SyscallEntry::kCount)) - 1;
// The calls that move bytes to the file: the ones a short write can hit.
inline constexpr EntrySet kWriteEntries =
    EntryBit(SyscallEntry::kWrite) | EntryBit(SyscallEntry::kPwrite);

enum class InjectedFault {
  kEio,         // the call fails with EIO and does nothing
  kEnospc,      // the call fails with ENOSPC and does nothing
  kShortWrite,  // a transfer moves the first half of its bytes and returns that count
                // (other entries fail with EIO)
  kEintr,       // the call fails with EINTR once and does nothing
};
// "EIO", "ENOSPC", "short write", "EINTR".
const char* FaultName(InjectedFault fault);

// A fault and the calls it is injected into.
struct FaultKind {
  InjectedFault fault;
  EntrySet entries;
};
// The faults every call of an operation is tried with, in the order the tests run them: EIO
// and ENOSPC on any call, a short write on the calls that move bytes, EINTR on any call.
inline constexpr FaultKind kFaultKinds[] = {{InjectedFault::kEio, kAllFileEntries},
                                            {InjectedFault::kEnospc, kAllFileEntries},
                                            {InjectedFault::kShortWrite, kWriteEntries},
                                            {InjectedFault::kEintr, kAllFileEntries}};

// One call made through the table: the entry, the descriptor (-1 for calls by path) and the
// path (for a descriptor, the path it was opened with through the table, if it was).
struct SyscallCall {
  SyscallEntry entry;
  int fd;
  std::string path;
};

class FaultInjector {
 public:
  enum class Threads { kAll, kThisThread };
  // Installs the injector's table. With kThisThread only the calls of the constructing thread
  // are counted, logged and made to fail (a background thread's calls pass untouched), which
  // keeps the count of an operation the same from run to run.
  explicit FaultInjector(Threads threads = Threads::kAll);
  // Puts the previous table back.
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Makes the `n`-th call (from 1) counted from now over `entries` fail with `fault`; the
  // earlier and later calls run as usual. With `under` only calls on paths starting with it
  // count (a descriptor by the path it was opened with). Replaces an earlier arming.
  void Arm(std::uint64_t n, InjectedFault fault, EntrySet entries, std::string_view under = {});
  // Disarms; the counts stay.
  void Clear();
  // True once the armed fault was injected (until the next Arm).
  bool Fired() const;

  // Calls made through entry `e` since construction or the last ResetCounts.
  std::uint64_t Calls(SyscallEntry e) const;
  // The sum of Calls over the entries of `entries`; with `under`, only the calls on paths
  // starting with it.
  std::uint64_t CallsOver(EntrySet entries, std::string_view under = {}) const;
  // Every call counted, in order.
  std::vector<SyscallCall> CallLog() const;
  // Sets every count to 0 and empties the call log.
  void ResetCounts();

 private:
  struct Decision {
    bool fail = false;
    InjectedFault fault = InjectedFault::kEio;
  };
  // Counts a call of `entry` on `fd`/`path` and says whether it must fail.
  Decision Count(SyscallEntry entry, int fd, const char* path);
  void Opened(int fd, const char* path);
  void Closed(int fd);
  friend struct InjectorEntries;  // the table's entries, in fault_injection.cpp

  mutable std::mutex mu_;
  const Threads threads_;
  const std::thread::id owner_;
  std::uint64_t calls_[static_cast<unsigned>(SyscallEntry::kCount)] = {};
  std::vector<SyscallCall> log_;
  std::map<int, std::string> paths_;
  bool armed_ = false;
  bool fired_ = false;
  std::uint64_t target_ = 0;
  std::uint64_t counted_ = 0;
  InjectedFault fault_ = InjectedFault::kEio;
  EntrySet entries_ = 0;
  std::string under_;
  const FileSyscalls& next_;  // the table the injector passes calls on to
  std::optional<SyscallOverride> override_;
};

}  // namespace qxpr
