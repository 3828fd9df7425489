// Byte-range locks on open file handles.
//
// Files shared between processes (the transaction log, its index) are serialised by locking a
// range, usually byte 0 with length 1, and trying again a while later when the range is taken.
// The locks belong to the open handle, not to the process or the thread: two handles of one
// file conflict even inside one process and one thread, and closing a handle releases what it
// held. A lock never waits; the caller decides how often and how long to retry.
//
// Locks are advisory: they exclude other lockers, never readers or writers of the data. They
// reach past the end of the file freely, and a buffered handle is locked without its buffer
// being written out. Failing platform calls are converted and traced with category
// "qxpr/file".
#pragma once

#include <cstdint>

#include "qxpr/file.h"
#include "qxpr/result.h"

// Flags of QX_FileLock.
enum : std::uint32_t {
  QX_LOCK_SHARED = 0x1,  // a shared lock; without it the lock is exclusive
};

// Locks `length` bytes of `file` from `offset` on: exclusively, or shared with QX_LOCK_SHARED.
// An exclusive lock is refused while any byte of the range is locked through another handle;
// a shared one while any byte is locked exclusively through another handle. Locking again
// through the same handle replaces the mode of that handle's lock on the range.
// Returns QX_OK, or at once QX_EACCES when the range is taken (the lock-violation answer; the
// caller retries). QX_EINVAL for a handle that is not open, unknown flag bits, a negative
// offset, a length that is not positive (a lock of no bytes would protect nothing, and the
// platform would read length 0 as "to the end of the file and beyond"), or a range reaching
// past the largest file position. QX_EBADF when the handle's access does not allow the mode:
// an exclusive lock needs write access, a shared one read access.
QX_RESULT QX_FileLock(QX_FILE* file, std::int64_t offset, std::int64_t length, std::uint32_t flags);

// Releases `length` bytes from `offset` of what `file` holds. Bytes of the range it does not
// hold are left as they are, so unlocking a range that was never locked is QX_OK and changes
// nothing; unlocking part of a locked range keeps the rest locked. Errors as QX_FileLock.
QX_RESULT QX_FileUnlock(QX_FILE* file, std::int64_t offset, std::int64_t length);

namespace qxpr {

// Holds one range locked through a handle and releases it when it goes out of scope. The
// handle must stay open while the guard holds the lock. Not copyable, not movable.
class FileRangeLock {
 public:
  FileRangeLock() = default;
  ~FileRangeLock() { Unlock(); }
  FileRangeLock(const FileRangeLock&) = delete;
  FileRangeLock& operator=(const FileRangeLock&) = delete;

  // QX_FileLock; the guard holds the range on QX_OK. A range it still holds is released first.
  QX_RESULT Lock(QX_FILE* file, std::int64_t offset, std::int64_t length, std::uint32_t flags = 0) {
    Unlock();
    const QX_RESULT rc = QX_FileLock(file, offset, length, flags);
    if (rc == QX_OK) {
      file_ = file;
      offset_ = offset;
      length_ = length;
    }
    return rc;
  }
  // Releases the range when held; QX_OK otherwise.
  QX_RESULT Unlock() {
    if (file_ == nullptr) return QX_OK;
    QX_FILE* file = file_;
    file_ = nullptr;
    return QX_FileUnlock(file, offset_, length_);
  }
  bool held() const { return file_ != nullptr; }

 private:
  QX_FILE* file_ = nullptr;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace qxpr
