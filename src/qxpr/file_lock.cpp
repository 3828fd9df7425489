#include "qxpr/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>

#include "qxpr/file_syscalls.h"
#include "qxpr/trace.h"

// Open-file-description locks are used, never the classic process-owned record locks: those
// would let two handles of one process (two threads of the hub, say) hold the same range at
// once, and closing any descriptor of the file would silently drop every lock of the process.

namespace {

constexpr const char* kCategory = "qxpr/file";

// The platform counts a range by its last byte, which must be a file position.
bool ValidRange(std::int64_t offset, std::int64_t length) {
  return offset >= 0 && length > 0 &&
         length - 1 <= std::numeric_limits<std::int64_t>::max() - offset;
}

QX_RESULT SetLock(QX_FILE* file, std::int64_t offset, std::int64_t length, short type) {
  if (!qxpr::FileIsOpen(file) || !ValidRange(offset, length)) return QX_EINVAL;
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  if (qxpr::RetryIntr([&] { return qxpr::Sys().lock(file->fd, F_OFD_SETLK, &range); }) == 0) {
    return QX_OK;
  }
  const int err = errno;
  if (err == EAGAIN || err == EACCES) {
    // The range is taken. Callers meet this every time they contend and retry it hundreds of
    // times, so it is traced as a step of normal work, not as a failure.
    QX_TraceLibc(QX_TRACE_PASSO, kCategory, "fcntl", err, __FILE__, __LINE__);
    return QX_EACCES;
  }
  return QX_TRACE_ERRNO(kCategory, "fcntl", err);
}

}  // namespace

QX_RESULT QX_FileLock(QX_FILE* file, std::int64_t offset, std::int64_t length,
                      std::uint32_t flags) {
  if ((flags & ~std::uint32_t{QX_LOCK_SHARED}) != 0) return QX_EINVAL;
  return SetLock(file, offset, length, (flags & QX_LOCK_SHARED) != 0 ? F_RDLCK : F_WRLCK);
}

QX_RESULT QX_FileUnlock(QX_FILE* file, std::int64_t offset, std::int64_t length) {
  return SetLock(file, offset, length, F_UNLCK);
}
