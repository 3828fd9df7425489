// The table of system calls through which the runtime's file layer reaches the kernel.
//
// Every open, transfer, sync, size change, rename, delete, lock and status look-up the file
// layer makes for the log, the mirror, the INI and the company files goes through one entry
// of this table. The table is the one piece of process-wide state the file layer keeps: it
// starts out holding the real calls and stays so in the product. A test may put its own
// entry in place (to count the calls an operation makes, or to make one of them fail) with
// SyscallOverride, which puts the previous table back when it goes out of scope.
//
// Reading the table costs one atomic load of a pointer per call; the active table is
// replaced as a whole, so a thread never sees half of a change.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace qxpr {

struct FileSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, std::size_t size);
  ssize_t (*write)(int fd, const void* buf, std::size_t size);
  ssize_t (*pread)(int fd, void* buf, std::size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t size, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  // fcntl with a byte-range lock command (F_OFD_SETLK and friends) only.
  int (*lock)(int fd, int command, struct flock* range);
  int (*fstat)(int fd, struct stat* out);
  int (*statx)(int dir, const char* path, int flags, unsigned mask, struct statx* out);
  int (*mkdir)(const char* path, mode_t mode);
};

// The table holding the real calls. Never changes.
const FileSyscalls& RealFileSyscalls();

// The active table: the real calls unless a SyscallOverride is in place. The reference stays
// valid while the override that installed it lives.
const FileSyscalls& Sys();

// Makes `table` the active table for its own lifetime and puts back the table that was active
// before on destruction. Overrides nest (last in, first out); they are meant for tests, made
// and destroyed by one thread while no other thread is inside a call it replaces.
class SyscallOverride {
 public:
  // `table` is copied; entries left null take the entry of the table active before.
  explicit SyscallOverride(const FileSyscalls& table);
  // `table` (every entry set, and of static storage duration) is installed as it is, not
  // copied: a thread that fetched it from Sys() just before the override goes still calls
  // through valid entries, which the fault injector's own entries then pass to the real calls.
  struct InPlace {};
  SyscallOverride(const FileSyscalls& table, InPlace);
  ~SyscallOverride();
  SyscallOverride(const SyscallOverride&) = delete;
  SyscallOverride& operator=(const SyscallOverride&) = delete;

 private:
  FileSyscalls table_{};
  const FileSyscalls* previous_;
};

// Runs `call` (a system call returning -1 with errno on failure) again while it fails with
// EINTR; returns its last result with errno as it left it. Not for close, which releases the
// descriptor even when it reports an interruption.
template <typename Call>
auto RetryIntr(Call call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

}  // namespace qxpr
