/*
 * Holds the table of real system calls and an atomic pointer to the table in force. Sys reads that
 * pointer; each SyscallOverride swaps in its own table when constructed and puts back the pointer
 * it replaced when destroyed.
 */
#include "qxpr/file_syscalls.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace qxpr {
namespace {

// open and fcntl are variadic, so small wrappers give functions with exactly the signatures the
// table's entries take.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int RealLock(int fd, int command, struct flock* range) { return ::fcntl(fd, command, range); }

int RealRenameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

int RealStatx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  return ::statx(dir, path, flags, mask, out);
}

// The initialisation is positional, so the entries must stay in the member order of FileSyscalls.
constexpr FileSyscalls kReal = {
    RealOpen,    &::close,     &::read,   &::write,         &::pread,  &::pwrite,
    &::lseek,    &::fsync,     &::fdatasync, &::ftruncate,  &::rename, RealRenameat2,
    &::unlink,   RealLock,     &::fstat,  RealStatx,        &::mkdir,
};

std::atomic<const FileSyscalls*> active{&kReal};

// Fills the null entries of `t` from `from`.
void Complete(FileSyscalls& t, const FileSyscalls& from) {
  auto take = [](auto& entry, auto source) {
    if (entry == nullptr) entry = source;
  };
  take(t.open, from.open);
  take(t.close, from.close);
  take(t.read, from.read);
  take(t.write, from.write);
  take(t.pread, from.pread);
  take(t.pwrite, from.pwrite);
  take(t.lseek, from.lseek);
  take(t.fsync, from.fsync);
  take(t.fdatasync, from.fdatasync);
  take(t.ftruncate, from.ftruncate);
  take(t.rename, from.rename);
  take(t.renameat2, from.renameat2);
  take(t.unlink, from.unlink);
  take(t.lock, from.lock);
  take(t.fstat, from.fstat);
  take(t.statx, from.statx);
  take(t.mkdir, from.mkdir);
}

}  // namespace

const FileSyscalls& RealFileSyscalls() { return kReal; }

const FileSyscalls& Sys() { return *active.load(std::memory_order_acquire); }

SyscallOverride::SyscallOverride(const FileSyscalls& table)
    : table_(table), previous_(active.load(std::memory_order_acquire)) {
  // Null entries are taken from the table active before, which may itself be an override, so each
  // nested override replaces only its own calls.
  Complete(table_, *previous_);
  // The release store comes after table_ is filled, so a thread that loads the pointer with
  // acquire sees a complete table.
  active.store(&table_, std::memory_order_release);
}

SyscallOverride::SyscallOverride(const FileSyscalls& table, InPlace)
    : previous_(active.load(std::memory_order_acquire)) {
  active.store(&table, std::memory_order_release);
}

// Restores the pointer saved at construction, which is correct only when overrides end in reverse
// order.
SyscallOverride::~SyscallOverride() { active.store(previous_, std::memory_order_release); }

}  // namespace qxpr
