// The file side of the INI cache: status checks, reading a file through the merge, and
// rewriting it through a temporary file and a rename.
#pragma once

#include <cstdint>

#include "qxpr/clock.h"
#include "qxpr/inifile.h"
#include "qxpr/inifile_tree.h"
#include "qxpr/result.h"

namespace qxpr {

// What the cache compares to notice that a file changed. A missing file has size -1.
struct IniStatus {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = -1;
  QX_TIME written{}, created{};

  // Equal size and times, and equal identity when `identity` is asked.
  bool Same(const IniStatus& other, bool identity) const;
};

// Takes the status of `path`. A missing file is not a failure: it gives the missing status.
QX_RESULT IniStatusOf(const char* path, IniStatus* out);

// Reads `path` (decoded by `codec` when it has a decoder; may be null) into `out` through the
// merge. With `cache` non-null the changes it holds are applied and the result replaces the
// file (encoded when the codec has an encoder); the rewrite holds an exclusive lock on the
// file's folder, so rewrites by other processes and threads never lose each other's changes.
// `status` receives the status of what was read (or written). A missing file reads as empty.
QX_RESULT IniLoadFile(const char* path, const QX_INIFILE_CODEC* codec, const IniTree* cache,
                      IniTree* out, IniStatus* status);

// The most a codec may have to decode at once.
inline constexpr std::size_t kIniMaxCodedFile = 0xA00000;

}  // namespace qxpr
