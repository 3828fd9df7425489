// Replacing a whole file at once: readers of the name see the old contents or the new ones,
// never a mix or a short file.
#pragma once

#include <cstdint>
#include <span>

#include "qxpr/result.h"

// How QX_FileReplace makes the new contents last.
enum : std::uint32_t {
  QX_REPLACE_NO_SYNC = 0,  // a crash of the machine may leave the old contents (or none)
  QX_REPLACE_SYNC = 1,     // the new file is flushed to the disk before it takes the name,
                           // and the folder after it: once QX_OK, the new contents stay
};

// Writes `bytes` to a new temporary file in the folder of `path` (named "." + the file's
// name + five random characters + ".tmp", so a reader that lists the folder by extension
// never takes it for the real file), then renames it over `path`. `path` and `bytes` stay
// the caller's. On every failure the temporary file is deleted and `path` is left as it was.
// Returns QX_OK; QX_EINVAL for a null or empty `path` or one that ends in '/';
// QX_ENAMETOOLONG; QX_EIO for a short write; otherwise the failure of the create, write,
// sync or rename (QX_ENOENT for a missing folder, QX_EACCES, QX_ENOSPC, ...). With
// QX_REPLACE_SYNC, a failure of the folder's sync after the rename is returned although the new
// contents are in place (they may not outlive a power cut).
QX_RESULT QX_FileReplace(const char* path, std::span<const std::uint8_t> bytes,
                         std::uint32_t how);
