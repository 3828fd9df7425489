// Status of a file: identity, size, type, times and name, of a path or of an open handle.
//
// The caller names the fields it wants with a mask; the record says which ones were filled.
// Times are broken down in UTC, or in local time when QX_STATUS_LOCAL_TIME is asked, and keep
// their nanoseconds.
#pragma once

#include <array>
#include <cstdint>

#include "qxpr/clock.h"
#include "qxpr/file.h"
#include "qxpr/result.h"

// Field mask bits.
enum : std::uint32_t {
  QX_STATUS_TYPE = 0x01,
  QX_STATUS_WRITE_TIME = 0x02,
  QX_STATUS_CREATION_TIME = 0x04,
  QX_STATUS_ACCESS_TIME = 0x08,
  QX_STATUS_SIZE = 0x10,  // size and allocated size
  QX_STATUS_NAME = 0x20,
  QX_STATUS_LOCAL_TIME = 0x40,  // not a field: break times down in local time
  QX_STATUS_IDENTITY = 0x80,
  QX_STATUS_ALL_FIELDS = 0xBF,
};

// Values of QX_FILE_STATUS::type.
enum : std::uint32_t {
  QX_FILE_TYPE_REGULAR = 1,
  QX_FILE_TYPE_DIRECTORY = 2,
  QX_FILE_TYPE_DEVICE = 0x7FFFFFFC,  // devices, pipes, sockets: anything else
};

struct QX_FILE_STATUS {
  std::uint32_t mask;      // the fields filled, plus QX_STATUS_LOCAL_TIME when times are local
  std::uint64_t volume;    // identity: the device of the file system ...
  std::uint64_t index;     // ... and the file's number on it
  std::int64_t size;       // bytes
  std::int64_t allocated;  // bytes of storage, a multiple of 512
  std::uint32_t type;      // QX_FILE_TYPE_...
  QX_TIME write_time;      // last change of the data
  QX_TIME creation_time;   // birth, where the file system records it; else last status change
  QX_TIME access_time;
  std::array<char, 256> name;  // last component, NUL-terminated
};

// Fills `out` with the fields of `mask` for `path` ('/' or '\' as separators; symbolic links
// are followed). The name is the path's last component ("/" for the root). A field the
// platform cannot give stays out of `out->mask`. QX_EINVAL for a null path or `out`; otherwise
// QX_OK or the converted failure (QX_ENOENT for a missing file, QX_ENAMETOOLONG, ...), with
// `out->mask` 0.
QX_RESULT QX_FileStatus(const char* path, std::uint32_t mask, QX_FILE_STATUS* out);

// As QX_FileStatus for an open handle; buffered data is written out first so that the size is
// the one the caller sees. The name is the current last component of the file's path; a file
// whose every name has been deleted has none. QX_EINVAL for a handle that is not open.
QX_RESULT QX_FileStatusOf(QX_FILE* file, std::uint32_t mask, QX_FILE_STATUS* out);
