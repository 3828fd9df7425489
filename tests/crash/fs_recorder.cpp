// The recording table's entries: each passes its call on and, when it succeeded, records it.
#include "crash/fs_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace crash {
namespace {

// The entries are plain functions with no context of their own, so they reach the active recorder
// through this pointer; the constructor refuses a second one.
FsRecorder* current = nullptr;  // the recorder whose table is active

// Returns 0 when fstat fails, so such a call is recorded against inode 0.
std::uint64_t InodeOfFd(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

}  // namespace

std::uint64_t InodeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The inode of the folder holding `path`: "log/a.dat" gives that of "log", a bare name that of
// ".", and "/x" that of "/".
std::uint64_t FolderInodeOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return InodeOf(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

struct RecorderEntries {
  using K = FsOp::Kind;
  static const qxpr::FileSyscalls& Next() { return current->next_; }

  static int Open(const char* path, int flags, mode_t mode) {
    // Whether the file existed must be checked before the call, since O_CREAT makes it exist
    // afterwards; only a file this call made is recorded as created.
    const bool existed = (flags & O_CREAT) != 0 && ::access(path, F_OK) == 0;
    const int fd = Next().open(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && !existed) {
      current->Add({K::kCreate, InodeOfFd(fd), FolderInodeOf(path), 0, path});
    }
    return fd;
  }
  static ssize_t Write(int fd, const void* buf, std::size_t size) {
    const ssize_t n = Next().write(fd, buf, size);
    if (n > 0) {
      // The offset comes from the position after the write because an appending descriptor fixes
      // it only at the call: appending 100 bytes to a 4000-byte file leaves 4100, so the write is
      // recorded at 4000. Only the n bytes written are recorded.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);  // past the bytes, also when appending
      FsOp op{K::kWrite, InodeOfFd(fd)};
      op.offset = end - n;
      op.bytes.assign(static_cast<const char*>(buf), static_cast<std::size_t>(n));
      current->Add(std::move(op));
    }
    return n;
  }
  static ssize_t Pwrite(int fd, const void* buf, std::size_t size, off_t offset) {
    const ssize_t n = Next().pwrite(fd, buf, size, offset);
    if (n > 0) {
      FsOp op{K::kWrite, InodeOfFd(fd)};
      op.offset = offset;
      op.bytes.assign(static_cast<const char*>(buf), static_cast<std::size_t>(n));
      current->Add(std::move(op));
    }
    return n;
  }
  static int Ftruncate(int fd, off_t size) {
    const int r = Next().ftruncate(fd, size);
    if (r == 0) {
      FsOp op{K::kTruncate, InodeOfFd(fd)};
      op.size = size;
      current->Add(std::move(op));
    }
    return r;
  }
  static int Sync(int fd, bool data) {
    const int r = data ? Next().fdatasync(fd) : Next().fsync(fd);
    // fsync and fdatasync are recorded alike; a crash state treats either as making the file's
    // changes, or a folder's entry changes, stable.
    if (r == 0) current->Add({K::kSync, InodeOfFd(fd)});
    return r;
  }
  static int Fsync(int fd) { return Sync(fd, false); }
  static int Fdatasync(int fd) { return Sync(fd, true); }
  static int Rename(const char* from, const char* to) {
    // Taken before the call: after it `from` no longer names the file.
    const std::uint64_t inode = InodeOf(from);
    const int r = Next().rename(from, to);
    if (r == 0) {
      current->Add({K::kRename, inode, FolderInodeOf(from), FolderInodeOf(to), from, to});
    }
    return r;
  }
  static int Renameat2(int from_dir, const char* from, int to_dir, const char* to,
                       unsigned flags) {
    const std::uint64_t inode = InodeOf(from);
    const int r = Next().renameat2(from_dir, from, to_dir, to, flags);
    if (r == 0) {  // the file layer passes paths from the working folder
      current->Add({K::kRename, inode, FolderInodeOf(from), FolderInodeOf(to), from, to});
    }
    return r;
  }
  static int Unlink(const char* path) {
    const std::uint64_t inode = InodeOf(path);
    // Both are read before the call, while the path still resolves.
    const std::uint64_t folder = FolderInodeOf(path);
    const int r = Next().unlink(path);
    if (r == 0) current->Add({K::kUnlink, inode, folder, 0, path});
    return r;
  }
  static int Mkdir(const char* path, mode_t mode) {
    const int r = Next().mkdir(path, mode);
    if (r == 0) current->Add({K::kMkdir, InodeOf(path), FolderInodeOf(path), 0, path});
    return r;
  }
};

// Saves the table in use as the one each entry passes its calls to, then installs the recording
// table.
FsRecorder::FsRecorder() : next_(qxpr::Sys()) {
  if (current != nullptr) std::abort();  // one recorder at a time
  current = this;
  qxpr::FileSyscalls t{};
  t.open = RecorderEntries::Open;
  t.write = RecorderEntries::Write;
  t.pwrite = RecorderEntries::Pwrite;
  t.ftruncate = RecorderEntries::Ftruncate;
  t.fsync = RecorderEntries::Fsync;
  t.fdatasync = RecorderEntries::Fdatasync;
  t.rename = RecorderEntries::Rename;
  t.renameat2 = RecorderEntries::Renameat2;
  t.unlink = RecorderEntries::Unlink;
  t.mkdir = RecorderEntries::Mkdir;
  override_.emplace(t);
}

FsRecorder::~FsRecorder() {
  // The override is removed before `current` is cleared, so no entry can run with a null recorder.
  override_.reset();
  current = nullptr;
}

std::size_t FsRecorder::Mark() const {
  // Locked because calls and marks can come from more than one thread, such as a sync group's
  // callbacks.
  std::lock_guard l(mu_);
  return ops_.size();
}

std::vector<FsOp> FsRecorder::Ops() const {
  std::lock_guard l(mu_);
  return ops_;
}

void FsRecorder::Add(FsOp op) {
  std::lock_guard l(mu_);
  ops_.push_back(std::move(op));
}

}  // namespace crash
