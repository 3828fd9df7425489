#include "qxpr/fault_injection.h"

#include <cstdlib>

namespace qxpr {
namespace {

// The injector whose table is active; one at a time (checked on construction).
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
  static auto Plain(E e, int fd, const char* path, Call call) -> decltype(call()) {
    const auto d = current->Count(e, fd, path);
    if (d.fail) return Fail(d.fault);
    return call();
  }

  // A transfer of `size` bytes: a short write moves half of them.
  template <typename Call>
  static ssize_t Transfer(E e, int fd, std::size_t size, Call call) {
    const auto d = current->Count(e, fd, nullptr);
    if (!d.fail) return call(size);
    if (d.fault == InjectedFault::kShortWrite) return size / 2 == 0 ? 0 : call(size / 2);
    return Fail(d.fault);
  }

  static int Open(const char* path, int flags, mode_t mode) {
    const int fd = Plain(E::kOpen, -1, path, [&] { return current->next_.open(path, flags, mode); });
    if (fd >= 0) current->Opened(fd, path);
    return fd;
  }
  // The descriptor is released whatever close answers, as Linux does.
  static int Close(int fd) {
    const auto d = current->Count(E::kClose, fd, nullptr);
    current->Closed(fd);
    const int r = current->next_.close(fd);
    return d.fail ? Fail(d.fault) : r;
  }
  static ssize_t Read(int fd, void* buf, std::size_t size) {
    return Transfer(E::kRead, fd, size,
                    [&](std::size_t n) { return current->next_.read(fd, buf, n); });
  }
  static ssize_t Write(int fd, const void* buf, std::size_t size) {
    return Transfer(E::kWrite, fd, size,
                    [&](std::size_t n) { return current->next_.write(fd, buf, n); });
  }
  static ssize_t Pread(int fd, void* buf, std::size_t size, off_t at) {
    return Transfer(E::kPread, fd, size,
                    [&](std::size_t n) { return current->next_.pread(fd, buf, n, at); });
  }
  static ssize_t Pwrite(int fd, const void* buf, std::size_t size, off_t at) {
    return Transfer(E::kPwrite, fd, size,
                    [&](std::size_t n) { return current->next_.pwrite(fd, buf, n, at); });
  }
  static off_t Lseek(int fd, off_t at, int whence) {
    return Plain(E::kLseek, fd, nullptr, [&] { return current->next_.lseek(fd, at, whence); });
  }
  static int Fsync(int fd) {
    return Plain(E::kFsync, fd, nullptr, [&] { return current->next_.fsync(fd); });
  }
  static int Fdatasync(int fd) {
    return Plain(E::kFdatasync, fd, nullptr, [&] { return current->next_.fdatasync(fd); });
  }
  static int Ftruncate(int fd, off_t size) {
    return Plain(E::kFtruncate, fd, nullptr, [&] { return current->next_.ftruncate(fd, size); });
  }
  static int Rename(const char* from, const char* to) {
    return Plain(E::kRename, -1, from, [&] { return current->next_.rename(from, to); });
  }
  static int Renameat2(int from_dir, const char* from, int to_dir, const char* to,
                       unsigned flags) {
    return Plain(E::kRenameat2, -1, from,
                 [&] { return current->next_.renameat2(from_dir, from, to_dir, to, flags); });
  }
  static int Unlink(const char* path) {
    return Plain(E::kUnlink, -1, path, [&] { return current->next_.unlink(path); });
  }
  static int Lock(int fd, int command, struct flock* range) {
    return Plain(E::kLock, fd, nullptr, [&] { return current->next_.lock(fd, command, range); });
  }
  static int Fstat(int fd, struct stat* out) {
    return Plain(E::kFstat, fd, nullptr, [&] { return current->next_.fstat(fd, out); });
  }
  static int Statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
    const bool by_fd = path != nullptr && *path == '\0';
    return Plain(E::kStatx, by_fd ? dir : -1, by_fd ? nullptr : path,
                 [&] { return current->next_.statx(dir, path, flags, mask, out); });
  }
  static int Mkdir(const char* path, mode_t mode) {
    return Plain(E::kMkdir, -1, path, [&] { return current->next_.mkdir(path, mode); });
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
  if (current != nullptr) std::abort();  // two injectors would count each other's calls
  current = this;
  override_.emplace(InjectorEntries::kTable);
}

FaultInjector::~FaultInjector() {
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
