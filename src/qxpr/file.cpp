#include "qxpr/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "qxpr/file_path.h"
#include "qxpr/file_syscalls.h"
#include "qxpr/memory.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

// The operations behind a handle. The descriptor table talks to the kernel directly; the
// buffer table keeps a window of the file in memory and reaches the descriptor through the
// positional operations of the descriptor table. Later layers (locks, shared handles) work on
// the descriptor of an open handle and need no entry here.
struct QX_FILE_OPS {
  QX_RESULT (*close)(QX_FILE& f);
  QX_RESULT (*flush)(QX_FILE& f);
  QX_RESULT (*read)(QX_FILE& f, std::span<std::byte> out, std::int64_t& done);
  QX_RESULT (*write)(QX_FILE& f, std::span<const std::byte> in, std::int64_t& done);
  QX_RESULT (*read_at)(QX_FILE& f, std::int64_t offset, std::span<std::byte> out,
                       std::int64_t& done);
  QX_RESULT (*write_at)(QX_FILE& f, std::int64_t offset, std::span<const std::byte> in,
                        std::int64_t& done);
  QX_RESULT (*seek)(QX_FILE& f, std::int64_t offset, int whence, std::int64_t& position);
  QX_RESULT (*set_size)(QX_FILE& f, std::int64_t size);
};

// The runtime's buffer: one window of the file. While `dirty` the window holds bytes written
// at the current position and not yet handed to the descriptor (then cur == fill); otherwise
// it holds bytes read from the file at `base`, of which the caller has taken `cur`. The
// position of the handle is always base + cur; the descriptor's own offset is not used.
struct QX_FILE_BUFFER {
  std::span<std::byte> data;
  std::int64_t base;
  std::size_t fill;
  std::size_t cur;
  bool dirty;
  bool can_read;
  bool can_write;
};

namespace {

constexpr const char* kCategory = "qxpr/file";

static_assert(QX_SEEK_SET == SEEK_SET && QX_SEEK_CUR == SEEK_CUR && QX_SEEK_END == SEEK_END);

// ---- descriptor operations ------------------------------------------------------------------

// Repeats `step(at, count)` (a read or write of `count` bytes from byte `at` of the caller's
// range) until `total` bytes have moved, the step reports the end (0) or it fails.
// A write that moves nothing is a device failure, not an end.
template <typename Step>
QX_RESULT Repeat(std::size_t total, std::int64_t& done, const char* call, bool writing, Step step) {
  std::size_t moved = 0;
  QX_RESULT rc = QX_OK;
  while (moved < total) {
    const ssize_t n = step(moved, total - moved);
    if (n > 0) {
      moved += static_cast<std::size_t>(n);
    } else if (n == 0) {
      if (writing) rc = QX_EIO;
      break;
    } else if (errno != EINTR) {
      rc = QX_TRACE_ERRNO(kCategory, call, errno);
      break;
    }
  }
  done = static_cast<std::int64_t>(moved);
  return rc;
}

QX_RESULT FdClose(QX_FILE& f) {
  // Linux releases the descriptor even when close reports an interruption.
  if (qxpr::Sys().close(f.fd) == 0 || errno == EINTR) return QX_OK;
  return QX_TRACE_ERRNO(kCategory, "close", errno);
}

QX_RESULT FdFlush(QX_FILE& /*f*/) { return QX_OK; }

QX_RESULT FdRead(QX_FILE& f, std::span<std::byte> out, std::int64_t& done) {
  return Repeat(out.size(), done, "read", false,
                [&](std::size_t at, std::size_t n) { return qxpr::Sys().read(f.fd, out.data() + at, n); });
}

QX_RESULT FdWrite(QX_FILE& f, std::span<const std::byte> in, std::int64_t& done) {
  return Repeat(in.size(), done, "write", true,
                [&](std::size_t at, std::size_t n) { return qxpr::Sys().write(f.fd, in.data() + at, n); });
}

QX_RESULT FdReadAt(QX_FILE& f, std::int64_t offset, std::span<std::byte> out, std::int64_t& done) {
  return Repeat(out.size(), done, "pread", false, [&](std::size_t at, std::size_t n) {
    return qxpr::Sys().pread(f.fd, out.data() + at, n, static_cast<off_t>(offset + at));
  });
}

QX_RESULT FdWriteAt(QX_FILE& f, std::int64_t offset, std::span<const std::byte> in,
                    std::int64_t& done) {
  return Repeat(in.size(), done, "pwrite", true, [&](std::size_t at, std::size_t n) {
    return qxpr::Sys().pwrite(f.fd, in.data() + at, n, static_cast<off_t>(offset + at));
  });
}

QX_RESULT FdSeek(QX_FILE& f, std::int64_t offset, int whence, std::int64_t& position) {
  const off_t at =
      qxpr::RetryIntr([&] { return qxpr::Sys().lseek(f.fd, static_cast<off_t>(offset), whence); });
  if (at < 0) return QX_TRACE_ERRNO(kCategory, "lseek", errno);
  position = at;
  return QX_OK;
}

QX_RESULT FdSetSize(QX_FILE& f, std::int64_t size) {
  return qxpr::RetryIntr([&] { return qxpr::Sys().ftruncate(f.fd, static_cast<off_t>(size)); }) == 0
             ? QX_OK
             : QX_TRACE_ERRNO(kCategory, "ftruncate", errno);
}

constexpr QX_FILE_OPS kDescriptorOps = {FdClose,  FdFlush,   FdRead, FdWrite,
                                        FdReadAt, FdWriteAt, FdSeek, FdSetSize};

// ---- the runtime's buffer -------------------------------------------------------------------

// Forgets a read window; the position stays.
void Drop(QX_FILE_BUFFER& b) {
  b.base += static_cast<std::int64_t>(b.cur);
  b.fill = 0;
  b.cur = 0;
}

// Hands waiting bytes to the descriptor and leaves the buffer empty at the same position.
// After a partial failure the bytes not written stay waiting, so a later flush can retry.
QX_RESULT Settle(QX_FILE& f) {
  QX_FILE_BUFFER& b = *f.buffer;
  if (!b.dirty) {
    Drop(b);
    return QX_OK;
  }
  std::int64_t written = 0;
  const QX_RESULT rc = FdWriteAt(f, b.base, b.data.first(b.fill), written);
  const auto moved = static_cast<std::size_t>(written);
  std::memmove(b.data.data(), b.data.data() + moved, b.fill - moved);
  b.base += written;
  b.fill -= moved;
  b.cur = b.fill;
  b.dirty = b.fill > 0;
  return rc;
}

// What the descriptor would answer for a transfer its access does not allow.
QX_RESULT NotPermitted(const char* call) { return QX_TRACE_ERRNO(kCategory, call, EBADF); }

QX_RESULT BufClose(QX_FILE& f) {
  const QX_RESULT rc = Settle(f);
  const QX_RESULT closed = FdClose(f);
  return rc != QX_OK ? rc : closed;
}

QX_RESULT BufRead(QX_FILE& f, std::span<std::byte> out, std::int64_t& done) {
  QX_FILE_BUFFER& b = *f.buffer;
  if (!b.can_read) return NotPermitted("read");
  QX_RESULT rc = b.dirty ? Settle(f) : QX_OK;
  std::size_t got = 0;
  while (rc == QX_OK && got < out.size()) {
    if (b.cur < b.fill) {
      const std::size_t n = std::min(b.fill - b.cur, out.size() - got);
      std::memcpy(out.data() + got, b.data.data() + b.cur, n);
      b.cur += n;
      got += n;
      continue;
    }
    Drop(b);
    std::int64_t n = 0;
    if (out.size() - got >= b.data.size()) {
      // A request as large as the buffer goes straight into the caller's memory.
      rc = FdReadAt(f, b.base, out.subspan(got), n);
      got += static_cast<std::size_t>(n);
      b.base += n;
      break;
    }
    rc = FdReadAt(f, b.base, b.data, n);
    b.fill = static_cast<std::size_t>(n);
    if (n == 0) break;
  }
  done = static_cast<std::int64_t>(got);
  return rc;
}

QX_RESULT BufWrite(QX_FILE& f, std::span<const std::byte> in, std::int64_t& done) {
  QX_FILE_BUFFER& b = *f.buffer;
  if (!b.can_write) return NotPermitted("write");
  if (!b.dirty) Drop(b);
  QX_RESULT rc = QX_OK;
  std::size_t put = 0;
  while (rc == QX_OK && put < in.size()) {
    if (b.fill == 0 && in.size() - put >= b.data.size()) {
      std::int64_t n = 0;
      rc = FdWriteAt(f, b.base, in.subspan(put), n);
      put += static_cast<std::size_t>(n);
      b.base += n;
      break;
    }
    const std::size_t n = std::min(b.data.size() - b.fill, in.size() - put);
    std::memcpy(b.data.data() + b.fill, in.data() + put, n);
    b.fill += n;
    b.cur = b.fill;
    b.dirty = true;
    put += n;
    if (b.fill == b.data.size()) rc = Settle(f);
  }
  done = static_cast<std::int64_t>(put);
  return rc;
}

QX_RESULT BufReadAt(QX_FILE& f, std::int64_t offset, std::span<std::byte> out, std::int64_t& done) {
  QX_FILE_BUFFER& b = *f.buffer;
  if (!b.can_read) return NotPermitted("pread");
  if (b.dirty) {
    if (const QX_RESULT rc = Settle(f); rc != QX_OK) return rc;
  }
  const auto size = static_cast<std::int64_t>(out.size());
  if (offset >= b.base && offset + size <= b.base + static_cast<std::int64_t>(b.fill)) {
    std::memcpy(out.data(), b.data.data() + (offset - b.base), out.size());
    done = size;
    return QX_OK;
  }
  return FdReadAt(f, offset, out, done);
}

QX_RESULT BufWriteAt(QX_FILE& f, std::int64_t offset, std::span<const std::byte> in,
                     std::int64_t& done) {
  if (!f.buffer->can_write) return NotPermitted("pwrite");
  if (const QX_RESULT rc = Settle(f); rc != QX_OK) return rc;
  return FdWriteAt(f, offset, in, done);
}

QX_RESULT BufSeek(QX_FILE& f, std::int64_t offset, int whence, std::int64_t& position) {
  QX_FILE_BUFFER& b = *f.buffer;
  if (const QX_RESULT rc = Settle(f); rc != QX_OK) return rc;
  std::int64_t from = whence == QX_SEEK_CUR ? b.base : 0;
  if (whence == QX_SEEK_END) {
    struct stat st {};
    if (qxpr::RetryIntr([&] { return qxpr::Sys().fstat(f.fd, &st); }) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
    from = st.st_size;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(from, offset, &target) || target < 0) return QX_EINVAL;
  b.base = target;
  position = target;
  return QX_OK;
}

QX_RESULT BufSetSize(QX_FILE& f, std::int64_t size) {
  if (const QX_RESULT rc = Settle(f); rc != QX_OK) return rc;
  return FdSetSize(f, size);
}

constexpr QX_FILE_OPS kBufferOps = {BufClose,  Settle,     BufRead, BufWrite,
                                    BufReadAt, BufWriteAt, BufSeek, BufSetSize};

// ---- open ---------------------------------------------------------------------------------

// True when every bit of `mode` and `o` is one the interface knows (the access and creation
// values themselves are checked by OpenFlags).
bool OptionsKnown(std::uint32_t mode, const QX_FILE_OPTIONS& o) {
  const std::uint32_t kind = o.buffering & QX_FILE_BUFFER_KIND_MASK;
  const std::uint32_t rule = o.buffering & QX_FILE_BUFFER_RULE_MASK;
  const bool kind_known = kind == 0 || kind == QX_FILE_UNBUFFERED || kind == QX_FILE_STREAM ||
                          kind == QX_FILE_BUFFERED;
  const bool rule_known = rule == QX_FILE_BUFFER_DEFAULT || rule == QX_FILE_BUFFER_FILE_SIZE ||
                          rule == QX_FILE_BUFFER_GIVEN;
  return (mode & ~(QX_FILE_ACCESS_MASK | QX_FILE_CREATION_MASK)) == 0 && o.share <= 8 &&
         o.share % 2 == 0 &&
         (o.flags & ~(QX_FILE_WRITE_THROUGH | QX_FILE_INHERITABLE | QX_FILE_APPEND)) == 0 &&
         (o.buffering & ~(QX_FILE_BUFFER_KIND_MASK | QX_FILE_BUFFER_RULE_MASK)) == 0 &&
         kind_known && rule_known;
}

// Translates mode and options into open(2) flags; false for a value the interface does not
// know. Descriptors are opened close-on-exec: the program starts no child that should use
// them, and a descriptor leaking into a child would keep files and their locks alive.
bool OpenFlags(std::uint32_t mode, const QX_FILE_OPTIONS& o, int* flags) {
  int access = 0;
  switch (mode & QX_FILE_ACCESS_MASK) {
    case QX_FILE_READ: access = O_RDONLY; break;
    case QX_FILE_WRITE: access = O_WRONLY; break;
    case QX_FILE_READWRITE: access = O_RDWR; break;
    default: return false;
  }
  int creation = 0;
  switch (mode & QX_FILE_CREATION_MASK) {
    case QX_FILE_CREATE_NEW: creation = O_CREAT | O_EXCL; break;
    case QX_FILE_CREATE_ALWAYS: creation = O_CREAT | O_TRUNC; break;
    case QX_FILE_OPEN_EXISTING: creation = 0; break;
    case QX_FILE_OPEN_ALWAYS: creation = O_CREAT; break;
    default: return false;
  }
  const int sync = (o.flags & QX_FILE_WRITE_THROUGH) != 0 ? O_DSYNC : 0;
  const int append = (o.flags & QX_FILE_APPEND) != 0 ? O_APPEND : 0;
  *flags = access | creation | sync | append | O_CLOEXEC;
  return OptionsKnown(mode, o);
}

// The buffer size the options ask for; QX_OK or the failure of the size look-up.
QX_RESULT BufferCapacity(int fd, const QX_FILE_OPTIONS& o, std::size_t* capacity) {
  std::int64_t wanted = QX_FILE_BUFFER_MIN;
  switch (o.buffering & QX_FILE_BUFFER_RULE_MASK) {
    case QX_FILE_BUFFER_FILE_SIZE: {
      struct stat st {};
      if (qxpr::RetryIntr([&] { return qxpr::Sys().fstat(fd, &st); }) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
      wanted = std::clamp<std::int64_t>(st.st_size, QX_FILE_BUFFER_MIN, QX_FILE_BUFFER_MAX);
      break;
    }
    case QX_FILE_BUFFER_GIVEN:
      if (o.buffer_size != 0) wanted = std::min(o.buffer_size, QX_FILE_BUFFER_MAX);
      break;
    default:
      break;
  }
  *capacity = static_cast<std::size_t>(wanted);
  return QX_OK;
}

// Puts the runtime's buffer in front of the descriptor of `f`. The buffer and its window share
// one block of the allocator, wiped when freed since files carry card data.
QX_RESULT AttachBuffer(QX_FILE& f, const QX_FILE_OPTIONS& o, std::uint32_t mode) {
  std::size_t capacity = 0;
  if (const QX_RESULT rc = BufferCapacity(f.fd, o, &capacity); rc != QX_OK) return rc;
  constexpr std::size_t kHead = (sizeof(QX_FILE_BUFFER) + alignof(std::max_align_t) - 1) /
                                alignof(std::max_align_t) * alignof(std::max_align_t);
  void* block = QX_MemAlloc(kHead + capacity, QX_MEM_DEFAULT);
  if (block == nullptr) return QX_ENOMEM;
  QX_FILE_BUFFER* b = std::construct_at(static_cast<QX_FILE_BUFFER*>(block));
  b->data = {static_cast<std::byte*>(block) + kHead, capacity};
  b->can_read = (mode & QX_FILE_READ) != 0;
  b->can_write = (mode & QX_FILE_WRITE) != 0;
  f.buffer = b;
  f.ops = &kBufferOps;
  return QX_OK;
}

void ReleaseBuffer(QX_FILE& f) {
  if (f.buffer == nullptr) return;
  std::destroy_at(f.buffer);
  QX_MemFree(f.buffer, QX_MEM_DEFAULT);
  f.buffer = nullptr;
}

// Linux has no sharing violations; the retry keeps the behaviour callers were written for.
bool IsSharingViolation(QX_RESULT rc) { return rc == QX_ERROR_SHARING_VIOLATION; }

// ---- argument checks ------------------------------------------------------------------------

// Checks a transfer of `size` bytes at `buf` (at `offset` for the positional kinds, 0 for the
// others) and runs op(bytes) on a handle that is open; `*done` gets the bytes moved.
template <typename Byte, typename Op>
QX_RESULT Transfer(QX_FILE* file, Byte* buf, std::int64_t offset, std::int64_t size,
                   std::int64_t* done, Op op) {
  std::int64_t moved = 0;
  QX_RESULT rc = QX_OK;
  if (!qxpr::FileIsOpen(file) || size < 0 || offset < 0 || (buf == nullptr && size > 0) ||
      size > std::numeric_limits<std::int64_t>::max() - offset) {
    rc = QX_EINVAL;
  } else if (size > 0) {
    rc = op(std::span<Byte>(buf, static_cast<std::size_t>(size)), moved);
  }
  if (done != nullptr) *done = moved;
  return rc;
}

}  // namespace

QX_RESULT QX_FileOpen(QX_FILE* file, const char* path, std::uint32_t mode,
                      const QX_FILE_OPTIONS* options) {
  if (file == nullptr || path == nullptr || qxpr::FileIsOpen(file)) return QX_EINVAL;
  const QX_FILE_OPTIONS o = options != nullptr ? *options : QX_FILE_OPTIONS{};
  int flags = 0;
  if (!OpenFlags(mode, o, &flags)) return QX_EINVAL;
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return p.status();

  int fd = -1;
  const QX_RESULT rc = qxpr::RetryDoubling(
      64, 2048, IsSharingViolation,
      [&] {
        do {
          fd = qxpr::Sys().open(p.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd >= 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "open", errno);
      },
      &QX_Sleep);
  if (rc != QX_OK) return rc;

  QX_FILE opened{QX_FILE_MARKER, fd, &kDescriptorOps, nullptr};
  const std::uint32_t kind = o.buffering & QX_FILE_BUFFER_KIND_MASK;
  // Stream buffering is the runtime's buffer too: it gives the same write-back and read-ahead
  // without a second layer of the C library in front of the descriptor.
  if (kind == QX_FILE_BUFFERED || kind == QX_FILE_STREAM) {
    if (const QX_RESULT attached = AttachBuffer(opened, o, mode); attached != QX_OK) {
      qxpr::Sys().close(fd);
      return attached;
    }
  }
  *file = opened;
  return QX_OK;
}

QX_RESULT QX_FileClose(QX_FILE* file) {
  if (!qxpr::FileIsOpen(file)) return QX_EINVAL;
  const QX_RESULT rc = file->ops->close(*file);
  ReleaseBuffer(*file);
  *file = QX_FILE{0, -1, nullptr, nullptr};
  return rc;
}

QX_RESULT QX_FileFlush(QX_FILE* file) {
  if (!qxpr::FileIsOpen(file)) return QX_EINVAL;
  return file->ops->flush(*file);
}

QX_RESULT QX_FileSync(QX_FILE* file) {
  if (!qxpr::FileIsOpen(file)) return QX_EINVAL;
  if (const QX_RESULT rc = file->ops->flush(*file); rc != QX_OK) return rc;
  return qxpr::RetryIntr([&] { return qxpr::Sys().fsync(file->fd); }) == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "fsync", errno);
}

QX_RESULT QX_FileDataSync(QX_FILE* file) {
  if (!qxpr::FileIsOpen(file)) return QX_EINVAL;
  if (const QX_RESULT rc = file->ops->flush(*file); rc != QX_OK) return rc;
  return qxpr::RetryIntr([&] { return qxpr::Sys().fdatasync(file->fd); }) == 0
             ? QX_OK
             : QX_TRACE_ERRNO(kCategory, "fdatasync", errno);
}

QX_RESULT QX_DirSyncOf(const char* path) {
  if (path == nullptr) return QX_EINVAL;
  const qxpr::PathParts parts = qxpr::SplitPath(path);
  return QX_DirSync(parts.dir.empty() ? "." : std::string(parts.dir).c_str());
}

QX_RESULT QX_DirSync(const char* dir) {
  if (dir == nullptr) return QX_EINVAL;
  const qxpr::FileSyscalls& sys = qxpr::Sys();
  const int fd = qxpr::RetryIntr(
      [&] { return sys.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return QX_TRACE_ERRNO(kCategory, "open", errno);
  QX_RESULT rc = QX_OK;
  if (qxpr::RetryIntr([&] { return sys.fsync(fd); }) != 0)
    rc = QX_TRACE_ERRNO(kCategory, "fsync", errno);
  sys.close(fd);
  return rc;
}

QX_RESULT QX_FileRead(QX_FILE* file, void* buf, std::int64_t size, std::int64_t* done) {
  return Transfer(file, static_cast<std::byte*>(buf), 0, size, done,
                  [&](std::span<std::byte> bytes, std::int64_t& moved) {
                    return file->ops->read(*file, bytes, moved);
                  });
}

QX_RESULT QX_FileWrite(QX_FILE* file, const void* buf, std::int64_t size, std::int64_t* done) {
  return Transfer(file, static_cast<const std::byte*>(buf), 0, size, done,
                  [&](std::span<const std::byte> bytes, std::int64_t& moved) {
                    return file->ops->write(*file, bytes, moved);
                  });
}

QX_RESULT QX_FileReadAt(QX_FILE* file, std::int64_t offset, void* buf, std::int64_t size,
                        std::int64_t* done) {
  return Transfer(file, static_cast<std::byte*>(buf), offset, size, done,
                  [&](std::span<std::byte> bytes, std::int64_t& moved) {
                    return file->ops->read_at(*file, offset, bytes, moved);
                  });
}

QX_RESULT QX_FileWriteAt(QX_FILE* file, std::int64_t offset, const void* buf, std::int64_t size,
                         std::int64_t* done) {
  return Transfer(file, static_cast<const std::byte*>(buf), offset, size, done,
                  [&](std::span<const std::byte> bytes, std::int64_t& moved) {
                    return file->ops->write_at(*file, offset, bytes, moved);
                  });
}

QX_RESULT QX_FileSeek(QX_FILE* file, std::int64_t offset, int whence, std::int64_t* position) {
  if (!qxpr::FileIsOpen(file) || whence < QX_SEEK_SET || whence > QX_SEEK_END) return QX_EINVAL;
  std::int64_t at = 0;
  const QX_RESULT rc = file->ops->seek(*file, offset, whence, at);
  if (rc == QX_OK && position != nullptr) *position = at;
  return rc;
}

QX_RESULT QX_FileSetSize(QX_FILE* file, std::int64_t size) {
  if (!qxpr::FileIsOpen(file) || size < 0) return QX_EINVAL;
  return file->ops->set_size(*file, size);
}

QX_RESULT QX_FileLinks(QX_FILE* file, std::uint64_t* links) {
  if (!qxpr::FileIsOpen(file) || links == nullptr) return QX_EINVAL;
  struct stat st {};
  if (qxpr::RetryIntr([&] { return qxpr::Sys().fstat(file->fd, &st); }) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
  *links = st.st_nlink;
  return QX_OK;
}
