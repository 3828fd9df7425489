// File handles: every file the program reads or writes goes through these calls, so that
// buffering, retries and the tracing of failures are the same everywhere.
//
// A handle is a record the caller provides (zero-initialised, on the stack or inside its own
// records). While open it carries the marker QX_FILE_MARKER; every operation first checks the
// marker, so a handle that was never opened, has been closed, or is not a handle at all gives
// QX_EINVAL instead of touching a descriptor. The operations behind a handle come from a table
// chosen at open: the descriptor's own, or the runtime's buffer in front of it.
//
// A handle is not synchronised: threads that share one hold their own lock around its use.
// Failing platform calls are converted and traced with category "qxpr/file".
#pragma once

#include <cstdint>
#include <utility>

#include "qxpr/result.h"

// The marker of an open handle.
inline constexpr std::uint32_t QX_FILE_MARKER = 0x0AEF00FE;

// Access (low four bits) and creation (next four bits) of QX_FileOpen's `mode`.
enum : std::uint32_t {
  QX_FILE_READ = 0x2,
  QX_FILE_WRITE = 0x4,
  QX_FILE_READWRITE = 0x6,
  QX_FILE_ACCESS_MASK = 0xF,

  QX_FILE_CREATE_NEW = 0x30,     // create; QX_EEXIST when the name exists
  QX_FILE_CREATE_ALWAYS = 0x50,  // create, or truncate an existing file to 0 bytes
  QX_FILE_OPEN_EXISTING = 0x60,  // open; QX_ENOENT when missing
  QX_FILE_OPEN_ALWAYS = 0x90,    // open, or create when missing
  QX_FILE_CREATION_MASK = 0xF0,
};

// Sharing kinds of QX_FILE_OPTIONS::share. Linux has no mandatory sharing modes, so they are
// checked and kept for the callers' sake but do not restrict other openers.
enum : std::uint32_t {
  QX_FILE_SHARE_ALL = 0,  // read, write and delete (8 means the same)
  QX_FILE_SHARE_WRITE_DELETE = 2,
  QX_FILE_SHARE_READ_DELETE = 4,
  QX_FILE_SHARE_DELETE = 6,
};

// Bits of QX_FILE_OPTIONS::flags.
enum : std::uint32_t {
  QX_FILE_WRITE_THROUGH = 0x1,  // every write reaches stable storage before it returns
  QX_FILE_INHERITABLE = 0x2,    // accepted; descriptors are never handed to child programs
  QX_FILE_APPEND = 0x4,         // every QX_FileWrite lands at the end of the file, whoever
                                // else wrote there meanwhile (positioned writes too, on Linux)
};

// QX_FILE_OPTIONS::buffering: one kind and one size rule.
enum : std::uint32_t {
  QX_FILE_UNBUFFERED = 0x10,  // every call goes to the descriptor (also when no kind is given)
  QX_FILE_STREAM = 0x20,      // stream buffering: served by the runtime's buffer here
  QX_FILE_BUFFERED = 0x40,    // the runtime's buffer
  QX_FILE_BUFFER_KIND_MASK = 0xF0,

  QX_FILE_BUFFER_DEFAULT = 0x000,    // 512 bytes
  QX_FILE_BUFFER_FILE_SIZE = 0x100,  // the file's size at open, kept within 512 B..256 KiB
  QX_FILE_BUFFER_GIVEN = 0x200,      // buffer_size bytes (0 means 512), at most 256 KiB
  QX_FILE_BUFFER_RULE_MASK = 0xF00,
};

inline constexpr std::uint32_t QX_FILE_BUFFER_MIN = 512;
inline constexpr std::uint32_t QX_FILE_BUFFER_MAX = 0x40000;

// Origins of QX_FileSeek.
enum : int { QX_SEEK_SET = 0, QX_SEEK_CUR = 1, QX_SEEK_END = 2 };

struct QX_FILE_OPTIONS {
  std::uint32_t share;        // QX_FILE_SHARE_...
  std::uint32_t flags;        // QX_FILE_WRITE_THROUGH, QX_FILE_INHERITABLE, QX_FILE_APPEND
  std::uint32_t buffering;    // kind | size rule
  std::uint32_t buffer_size;  // bytes, for QX_FILE_BUFFER_GIVEN
};

struct QX_FILE_OPS;     // the operation table; private to the file unit
struct QX_FILE_BUFFER;  // the runtime's buffer; private to the file unit

// The handle. Fields other than `marker` and `fd` are private to the file unit.
struct QX_FILE {
  std::uint32_t marker;    // QX_FILE_MARKER while open, 0 otherwise
  int fd;                  // the descriptor while open
  const QX_FILE_OPS* ops;  // operations chosen at open
  QX_FILE_BUFFER* buffer;  // the runtime's buffer, or null
};

// Opens `path` ('/' or '\' as separators) into `file`, which must not be open.
//   mode     one access value | one creation value (QX_FILE_READ | QX_FILE_OPEN_EXISTING, ...)
//   options  sharing, write-through and buffering; null means share all, unbuffered.
// New files get mode 0666 less the process umask. QX_EINVAL for null arguments, an open
// `file`, or unknown access, creation, sharing or buffering values; QX_ENOMEM when the buffer
// cannot be allocated; otherwise QX_OK or the converted failure of the platform open
// (QX_ENOENT, QX_EEXIST, QX_EACCES, QX_ENAMETOOLONG, ...). A sharing violation would be tried
// again after 64, 128, ..., 2048 ms; Linux never reports one.
QX_RESULT QX_FileOpen(QX_FILE* file, const char* path, std::uint32_t mode,
                      const QX_FILE_OPTIONS* options);

// Writes out buffered data, closes the descriptor and releases the buffer. The handle is closed
// afterwards whatever the result: QX_OK, or the first failure of the write-out or the close.
// QX_EINVAL for a handle that is not open.
QX_RESULT QX_FileClose(QX_FILE* file);

// Writes buffered data to the descriptor. QX_OK at once for an unbuffered handle.
QX_RESULT QX_FileFlush(QX_FILE* file);

// Writes buffered data out and waits until the file's data and size are on stable storage,
// as needed before a rename that must not expose a half-written file.
QX_RESULT QX_FileSync(QX_FILE* file);

// Writes buffered data out and waits until the file's data (and the size, when it grew) are
// on stable storage, leaving other metadata such as the times to the kernel: what a record
// written in place or appended needs to survive a power cut. QX_EINVAL for a handle that is
// not open; otherwise QX_OK or the failure of the write-out or of the sync (QX_EIO, ...).
QX_RESULT QX_FileDataSync(QX_FILE* file);

// Waits until the entries of the folder `dir` (names created, deleted or renamed in it) are
// on stable storage, so that a file created there is still found after a power cut. QX_EINVAL
// for null; otherwise QX_OK or the failure of the open or of the sync.
QX_RESULT QX_DirSync(const char* dir);

// QX_DirSync of the folder holding `path` ("." for a bare name): after a rename over `path`,
// what makes the new name outlive a power cut. QX_EINVAL for null.
QX_RESULT QX_DirSyncOf(const char* path);

// Reads up to `size` bytes into `buf` at the current position and advances it. `*done`
// (when not null) receives the bytes read: fewer than `size` only at the end of the file (0
// there) or when a failure stopped the read. QX_EINVAL for a closed handle, a negative size, or a null `buf` with a size.
QX_RESULT QX_FileRead(QX_FILE* file, void* buf, std::int64_t size, std::int64_t* done);

// Writes `size` bytes from `buf` at the current position and advances it. `*done` (when not
// null) receives the bytes accepted, all of them on QX_OK. Errors as QX_FileRead; QX_EBADF
// for a handle opened without write access.
QX_RESULT QX_FileWrite(QX_FILE* file, const void* buf, std::int64_t size, std::int64_t* done);

// As QX_FileRead and QX_FileWrite at `offset`, leaving the current position alone. Reading at
// or past the end gives 0 bytes and QX_OK. QX_EINVAL also for a negative offset or an
// offset + size beyond the largest file position.
QX_RESULT QX_FileReadAt(QX_FILE* file, std::int64_t offset, void* buf, std::int64_t size,
                        std::int64_t* done);
QX_RESULT QX_FileWriteAt(QX_FILE* file, std::int64_t offset, const void* buf, std::int64_t size,
                         std::int64_t* done);

// Moves the current position to `offset` from QX_SEEK_SET, QX_SEEK_CUR or QX_SEEK_END;
// `*position` (when not null) receives the new position. Buffered data is written out first.
// QX_EINVAL for another origin or a position before the start.
QX_RESULT QX_FileSeek(QX_FILE* file, std::int64_t offset, int whence, std::int64_t* position);

// Cuts or extends (with zeros) the file to `size` bytes; the position stays. QX_EINVAL for a
// negative size.
QX_RESULT QX_FileSetSize(QX_FILE* file, std::int64_t size);

// Sets `*links` to the number of names the open file has: 0 once every name was deleted, or
// the last one replaced by another file renamed over it, while the handle still reaches the
// data. One status call on the descriptor, no path look-up; buffered data stays buffered.
// QX_EINVAL for a handle that is not open or a null `links` (left alone then); otherwise QX_OK
// or the converted failure of the status call.
QX_RESULT QX_FileLinks(QX_FILE* file, std::uint64_t* links);

namespace qxpr {

// True when `file` is not null and carries the open marker.
inline bool FileIsOpen(const QX_FILE* file) {
  return file != nullptr && file->marker == QX_FILE_MARKER;
}

// Owner of a handle: closes it when it goes out of scope. Movable, not copyable.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : f_(std::exchange(other.f_, QX_FILE{})) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      f_ = std::exchange(other.f_, QX_FILE{});
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // QX_FileOpen on this owner; a handle it still holds is closed first.
  QX_RESULT Open(const char* path, std::uint32_t mode, const QX_FILE_OPTIONS* options = nullptr) {
    Close();
    return QX_FileOpen(&f_, path, mode, options);
  }
  // Closes the handle when open; QX_OK otherwise.
  QX_RESULT Close() { return FileIsOpen(&f_) ? QX_FileClose(&f_) : QX_OK; }

  QX_FILE* get() { return &f_; }
  bool is_open() const { return FileIsOpen(&f_); }

 private:
  QX_FILE f_{};
};

}  // namespace qxpr
