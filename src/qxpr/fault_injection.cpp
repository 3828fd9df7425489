#include "qxpr/fault_injection.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qxpr {
namespace {

// Held shared by every call through the injector's table for the whole call, and exclusively
// by the injector's construction and destruction: a call that another thread (a background
// thread of the code under test) began through the table is finished before the injector
// goes, and a call that took the table just before it went passes straight to the real calls.
std::shared_mutex g_calls;

// The injector whose table is active; one at a time (checked on construction). Guarded by
// g_calls.
FaultInjector* current = nullptr;

constexpr const char* kEntryNames[] = {
    "open",  "close",    "read",  "write",     "pread",  "pwrite", "lseek", "fsync", "fdatasync",
    "ftruncate", "rename", "renameat2", "unlink", "fcntl", "fstat", "statx", "mkdir"};
static_assert(std::size(kEntryNames) == static_cast<unsigned>(SyscallEntry::kCount));

// Sets errno to the fault's number and returns -1, the failure of every entry.
int Fail(InjectedFault fault) {
  switch (fault) {
    case InjectedFault::kEnospc: errno = ENOSPC; break;
    case InjectedFault::kEintr: errno = EINTR; break;
    default: errno = EIO; break;
  }
  return -1;
}

}  // namespace

// The entries of the injector's table: each counts its call, then either passes it on to the
// table that was active before or fails it.
struct InjectorEntries {
  using E = SyscallEntry;

  // A call that is not a transfer: on failure nothing is done.
  template <typename Call>
  static auto Plain(E e, int fd, const char* path, Call call)
      -> decltype(call(std::declval<const FileSyscalls&>())) {
    const std::shared_lock hold(g_calls);
    if (current == nullptr) return call(RealFileSyscalls());  // the injector is going
    const auto d = current->Count(e, fd, path);
    if (d.fail) return Fail(d.fault);
    return call(current->next_);
  }

  // A transfer of `size` bytes: a short write moves half of them.
  template <typename Call>
  static ssize_t Transfer(E e, int fd, std::size_t size, Call call) {
    const std::shared_lock hold(g_calls);
    if (current == nullptr) return call(RealFileSyscalls(), size);
    const auto d = current->Count(e, fd, nullptr);
    if (!d.fail) return call(current->next_, size);
    if (d.fault == InjectedFault::kShortWrite) {
      return size / 2 == 0 ? 0 : call(current->next_, size / 2);
    }
    return Fail(d.fault);
  }

  static int Open(const char* path, int flags, mode_t mode) {
    const std::shared_lock hold(g_calls);
    if (current == nullptr) return RealFileSyscalls().open(path, flags, mode);
    const auto d = current->Count(E::kOpen, -1, path);
    if (d.fail) return Fail(d.fault);
    const int fd = current->next_.open(path, flags, mode);
    if (fd >= 0) current->Opened(fd, path);
    return fd;
  }
  // The descriptor is released whatever close answers, as Linux does.
  static int Close(int fd) {
    const std::shared_lock hold(g_calls);
    if (current == nullptr) return RealFileSyscalls().close(fd);
    const auto d = current->Count(E::kClose, fd, nullptr);
    current->Closed(fd);
    const int r = current->next_.close(fd);
    return d.fail ? Fail(d.fault) : r;
  }
  static ssize_t Read(int fd, void* buf, std::size_t size) {
    return Transfer(E::kRead, fd, size,
                    [&](const FileSyscalls& t, std::size_t n) { return t.read(fd, buf, n); });
  }
  static ssize_t Write(int fd, const void* buf, std::size_t size) {
    return Transfer(E::kWrite, fd, size,
                    [&](const FileSyscalls& t, std::size_t n) { return t.write(fd, buf, n); });
  }
  static ssize_t Pread(int fd, void* buf, std::size_t size, off_t at) {
    return Transfer(E::kPread, fd, size,
                    [&](const FileSyscalls& t, std::size_t n) { return t.pread(fd, buf, n, at); });
  }
  static ssize_t Pwrite(int fd, const void* buf, std::size_t size, off_t at) {
    return Transfer(E::kPwrite, fd, size,
                    [&](const FileSyscalls& t, std::size_t n) { return t.pwrite(fd, buf, n, at); });
  }
  static off_t Lseek(int fd, off_t at, int whence) {
    return Plain(E::kLseek, fd, nullptr,
                 [&](const FileSyscalls& t) { return t.lseek(fd, at, whence); });
  }
  static int Fsync(int fd) {
    return Plain(E::kFsync, fd, nullptr, [&](const FileSyscalls& t) { return t.fsync(fd); });
  }
  static int Fdatasync(int fd) {
    return Plain(E::kFdatasync, fd, nullptr,
                 [&](const FileSyscalls& t) { return t.fdatasync(fd); });
  }
  static int Ftruncate(int fd, off_t size) {
    return Plain(E::kFtruncate, fd, nullptr,
                 [&](const FileSyscalls& t) { return t.ftruncate(fd, size); });
  }
  static int Rename(const char* from, const char* to) {
    return Plain(E::kRename, -1, from, [&](const FileSyscalls& t) { return t.rename(from, to); });
  }
  static int Renameat2(int from_dir, const char* from, int to_dir, const char* to,
                       unsigned flags) {
    return Plain(E::kRenameat2, -1, from, [&](const FileSyscalls& t) {
      return t.renameat2(from_dir, from, to_dir, to, flags);
    });
  }
  static int Unlink(const char* path) {
    return Plain(E::kUnlink, -1, path, [&](const FileSyscalls& t) { return t.unlink(path); });
  }
  static int Lock(int fd, int command, struct flock* range) {
    return Plain(E::kLock, fd, nullptr,
                 [&](const FileSyscalls& t) { return t.lock(fd, command, range); });
  }
  static int Fstat(int fd, struct stat* out) {
    return Plain(E::kFstat, fd, nullptr, [&](const FileSyscalls& t) { return t.fstat(fd, out); });
  }
  static int Statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
    const bool by_fd = path != nullptr && *path == '\0';
    return Plain(E::kStatx, by_fd ? dir : -1, by_fd ? nullptr : path,
                 [&](const FileSyscalls& t) { return t.statx(dir, path, flags, mask, out); });
  }
  static int Mkdir(const char* path, mode_t mode) {
    return Plain(E::kMkdir, -1, path, [&](const FileSyscalls& t) { return t.mkdir(path, mode); });
  }

  static constexpr FileSyscalls kTable = {Open,      Close,  Read,     Write,  Pread,  Pwrite,
                                          Lseek,     Fsync,  Fdatasync, Ftruncate, Rename,
                                          Renameat2, Unlink, Lock,     Fstat,  Statx,  Mkdir};
};

const char* SyscallEntryName(SyscallEntry entry) {
  const auto i = static_cast<unsigned>(entry);
  return i < std::size(kEntryNames) ? kEntryNames[i] : "?";
}

const char* FaultName(InjectedFault fault) {
  switch (fault) {
    case InjectedFault::kEio: return "EIO";
    case InjectedFault::kEnospc: return "ENOSPC";
    case InjectedFault::kShortWrite: return "short write";
    case InjectedFault::kEintr: return "EINTR";
  }
  return "?";
}

FaultInjector::FaultInjector(Threads threads)
    : threads_(threads), owner_(std::this_thread::get_id()), next_(Sys()) {
  const std::unique_lock hold(g_calls);
  if (current != nullptr) std::abort();  // two injectors would count each other's calls
  current = this;
  // In place: a background thread that fetched the table just before the injector goes reads
  // its entries from static memory, never from a copy that goes with the injector.
  override_.emplace(InjectorEntries::kTable, SyscallOverride::InPlace{});
}

FaultInjector::~FaultInjector() {
  // Waits for the calls under way through the table (a background thread's included).
  const std::unique_lock hold(g_calls);
  override_.reset();
  current = nullptr;
}

void FaultInjector::Arm(std::uint64_t n, InjectedFault fault, EntrySet entries,
                        std::string_view under) {
  std::lock_guard g(mu_);
  armed_ = true;
  fired_ = false;
  target_ = n;
  counted_ = 0;
  fault_ = fault;
  entries_ = entries;
  under_ = under;
}

void FaultInjector::Clear() {
  std::lock_guard g(mu_);
  armed_ = false;
}

bool FaultInjector::Fired() const {
  std::lock_guard g(mu_);
  return fired_;
}

std::uint64_t FaultInjector::Calls(SyscallEntry e) const {
  std::lock_guard g(mu_);
  return calls_[static_cast<unsigned>(e)];
}

std::uint64_t FaultInjector::CallsOver(EntrySet entries, std::string_view under) const {
  std::lock_guard g(mu_);
  std::uint64_t sum = 0;
  if (!under.empty()) {
    for (const SyscallCall& c : log_) {
      sum += (entries & EntryBit(c.entry)) != 0 && c.path.starts_with(under) ? 1 : 0;
    }
    return sum;
  }
  for (unsigned i = 0; i < static_cast<unsigned>(SyscallEntry::kCount); ++i) {
    if ((entries & (EntrySet{1} << i)) != 0) sum += calls_[i];
  }
  return sum;
}

std::vector<SyscallCall> FaultInjector::CallLog() const {
  std::lock_guard g(mu_);
  return log_;
}

void FaultInjector::ResetCounts() {
  std::lock_guard g(mu_);
  for (auto& c : calls_) c = 0;
  log_.clear();
}

FaultInjector::Decision FaultInjector::Count(SyscallEntry entry, int fd, const char* path) {
  const int saved = errno;
  Decision d;
  if (threads_ == Threads::kThisThread && std::this_thread::get_id() != owner_) return d;
  std::lock_guard g(mu_);
  ++calls_[static_cast<unsigned>(entry)];
  std::string name;
  if (path != nullptr) {
    name = path;
  } else if (const auto it = paths_.find(fd); it != paths_.end()) {
    name = it->second;
  }
  const bool under = name.starts_with(under_);
  log_.push_back({entry, fd, std::move(name)});
  if (armed_ && (entries_ & EntryBit(entry)) != 0 && under && ++counted_ == target_) {
    armed_ = false;
    fired_ = true;
    d.fail = true;
    d.fault = fault_;
    if (fault_ == InjectedFault::kShortWrite && (kWriteEntries & EntryBit(entry)) == 0 &&
        entry != SyscallEntry::kRead && entry != SyscallEntry::kPread) {
      d.fault = InjectedFault::kEio;
    }
  }
  errno = saved;
  return d;
}

void FaultInjector::Opened(int fd, const char* path) {
  std::lock_guard g(mu_);
  paths_[fd] = path;
}

void FaultInjector::Closed(int fd) {
  std::lock_guard g(mu_);
  paths_.erase(fd);
}

}  // namespace qxpr
