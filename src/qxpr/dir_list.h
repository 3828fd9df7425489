// Directory listing: the entries of one directory, one at a time, each with its status.
//
// A listing is a record the caller provides (zero-initialised), opened on a directory and read
// entry by entry until QX_FINISHED. "." and ".." are never returned; every other name is, in
// the order the file system keeps them, optionally filtered by a wildcard pattern. A listing
// is not synchronised: threads that share one hold their own lock around its use.
// Failing platform calls are converted and traced with category "qxpr/file".
#pragma once

#include <dirent.h>

#include <array>
#include <cstdint>
#include <utility>

#include "qxpr/file_status.h"
#include "qxpr/result.h"

// The marker of an open listing.
inline constexpr std::uint32_t QX_DIR_MARKER = 0x0AEF00D1;

// Pattern flags of QX_DirOpen.
enum : std::uint32_t {
  QX_DIR_PATTERN = 0x1,     // return only names that match the pattern
  QX_DIR_EXACT_CASE = 0x2,  // with QX_DIR_PATTERN: letters match with their case
};

// The listing. Fields other than `marker` are private to the listing unit.
struct QX_DIR {
  std::uint32_t marker;           // QX_DIR_MARKER while open, 0 otherwise
  std::uint32_t flags;            // pattern flags given at open
  DIR* stream;                    // the platform's directory stream
  std::array<char, 256> pattern;  // NUL-terminated copy of the caller's pattern
};

// Opens a listing of the directory `path` ('/' or '\' as separators) into `dir`, which must
// not be open. With QX_DIR_PATTERN in `flags`, only names matching `pattern` are returned:
// '*' stands for any run of characters, '?' for any one, letters match without case unless
// QX_DIR_EXACT_CASE is given (see QX_StrMatch); the pattern is copied, the caller keeps its
// own. Without QX_DIR_PATTERN `pattern` is ignored (it may be null) and every entry comes.
// QX_EINVAL for null `dir` or `path`, an open `dir`, unknown flag bits, or QX_DIR_PATTERN with
// a null pattern; QX_ENAMETOOLONG for a pattern longer than 255 bytes (the longest name);
// otherwise QX_OK or the converted failure of the platform open (QX_ENOENT, QX_ENOTDIR,
// QX_EACCES, QX_ENAMETOOLONG, ...).
QX_RESULT QX_DirOpen(QX_DIR* dir, const char* path, std::uint32_t flags, const char* pattern);

// Reads the next entry of `dir` into `out`: its name always (QX_STATUS_NAME), and the further
// status fields asked in `mask` as QX_FileStatus gives them (symbolic links followed). When
// the platform cannot give an entry's status (a dangling link, an entry removed since it was
// read, a directory that may be read but not searched) the entry comes with its name alone,
// so `out->mask` tells what was filled. Returns QX_OK with an entry, QX_FINISHED when no entry
// is left (also at once for an empty directory or when no name matches), QX_EINVAL for a
// listing that is not open or a null `out`, or the converted failure of reading the directory.
QX_RESULT QX_DirNext(QX_DIR* dir, std::uint32_t mask, QX_FILE_STATUS* out);

// Ends the listing and releases the directory. The listing is closed afterwards whatever the
// result: QX_OK or the converted failure of the close; QX_EINVAL for a listing that is not
// open.
QX_RESULT QX_DirClose(QX_DIR* dir);

namespace qxpr {

// True when `dir` is not null and carries the open marker.
inline bool DirIsOpen(const QX_DIR* dir) { return dir != nullptr && dir->marker == QX_DIR_MARKER; }

// Owner of a listing: closes it when it goes out of scope. Movable, not copyable.
class DirList {
 public:
  DirList() = default;
  ~DirList() { Close(); }
  DirList(DirList&& other) noexcept : d_(std::exchange(other.d_, QX_DIR{})) {}
  DirList& operator=(DirList&& other) noexcept {
    if (this != &other) {
      Close();
      d_ = std::exchange(other.d_, QX_DIR{});
    }
    return *this;
  }
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;

  // QX_DirOpen on this owner; a listing it still holds is closed first.
  QX_RESULT Open(const char* path, std::uint32_t flags = 0, const char* pattern = nullptr) {
    Close();
    return QX_DirOpen(&d_, path, flags, pattern);
  }
  QX_RESULT Next(std::uint32_t mask, QX_FILE_STATUS* out) { return QX_DirNext(&d_, mask, out); }
  // Closes the listing when open; QX_OK otherwise.
  QX_RESULT Close() { return DirIsOpen(&d_) ? QX_DirClose(&d_) : QX_OK; }

  QX_DIR* get() { return &d_; }
  bool is_open() const { return DirIsOpen(&d_); }

 private:
  QX_DIR d_{};
};

}  // namespace qxpr
