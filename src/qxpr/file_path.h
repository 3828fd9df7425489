// Path operations: existence, rename, delete, directory creation, split and join.
//
// Callers may write paths with '/' or '\' (texts and stored settings carry both); every '\' is
// turned into '/' before a path reaches the platform, and the texts these calls produce use '/'.
// Failing platform calls are converted and traced with category "qxpr/file" and the call's name.
#pragma once

#include <climits>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qxpr/result.h"

// Returns true when `path` names something (file, directory, device) the process can see.
// False for a null path, a missing file, and any other failure (which is traced unless it only
// says that a component is missing).
bool QX_PathExists(const char* path);

// Renames `from` to `to`. With `replace`, an existing `to` (a file, or an empty directory when
// `from` is a directory) is replaced in one step; without it an existing `to` gives QX_EEXIST
// and nothing changes. A replacing rename that fails with access denied or a sharing
// violation is tried again after 16, 32, ..., 1024 ms before its failure is returned.
// QX_EINVAL for null paths; otherwise QX_OK or the converted platform failure (QX_ENOENT,
// QX_EXDEV across file systems, QX_ENAMETOOLONG, ...).
QX_RESULT QX_PathRename(const char* from, const char* to, bool replace);

// Deletes the file `path`. Both kinds, `immediate` or safe, free the name at once, even while
// another handle still has the file open: the data goes when its last user closes it.
// QX_EINVAL for a null path; otherwise QX_OK or the converted failure (QX_ENOENT, QX_EISDIR for
// a directory, ...).
QX_RESULT QX_PathDelete(const char* path, bool immediate);

// Creates the directory `path`; with `all_levels` also every missing directory above it.
// A directory that already exists is not an error. QX_EEXIST when something other than a
// directory has the name; QX_EINVAL for a null or empty path; otherwise the converted failure.
QX_RESULT QX_DirCreate(const char* path, bool all_levels);

// Splits `path` into its directory and its last component, written NUL-terminated into `dir`
// (`dir_size` bytes) and `name` (`name_size` bytes); either output may be null to skip it.
// Trailing separators do not count ("a/b/" gives "a" and "b"); the directory of a bare name is
// ".", of a name right under the root "/"; the root itself gives "/" and "". QX_EINVAL for a
// null path, QX_ENAMETOOLONG when an output does not fit (it then holds "").
QX_RESULT QX_PathSplit(const char* path, char* dir, std::size_t dir_size, char* name,
                       std::size_t name_size);

// Joins `dir` and `name` into `out` (`size` bytes) with exactly one '/' between them:
// separators at the end of `dir` and at the start of `name` are dropped ("a/" and "/b" give
// "a/b"); an empty side gives the other side alone. QX_EINVAL for null arguments or a size of
// 0, QX_ENAMETOOLONG when the result does not fit (`out` then holds "").
QX_RESULT QX_PathJoin(const char* dir, const char* name, char* out, std::size_t size);

namespace qxpr {

constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// A caller's path in the form the platform takes: NUL-terminated with '/' as separator. A path
// without '\' is used in place; one with '\' is copied (at most PATH_MAX bytes with the NUL).
class PlatformPath {
 public:
  explicit PlatformPath(const char* path);
  PlatformPath(const PlatformPath&) = delete;
  PlatformPath& operator=(const PlatformPath&) = delete;

  // QX_OK, QX_EINVAL for a null path, QX_ENAMETOOLONG for a copy that does not fit.
  QX_RESULT status() const { return status_; }
  const char* c_str() const { return path_; }

 private:
  const char* path_ = nullptr;
  QX_RESULT status_ = QX_OK;
  std::array<char, PATH_MAX> copy_;  // filled only when the caller's text needs conversion
};

// The directory part and the last component of `path`, as views into it (the directory "." or
// "/" is a static text). See QX_PathSplit for the rules.
struct PathParts {
  std::string_view dir;
  std::string_view name;
};
PathParts SplitPath(std::string_view path);

// Writes `dir` + '/' + `name` (rules of QX_PathJoin, '\' turned into '/') and a NUL into `out`;
// `*length` receives the length without the NUL. QX_ENAMETOOLONG when it does not fit.
QX_RESULT JoinPath(std::string_view dir, std::string_view name, std::span<char> out,
                   std::size_t* length);

// Calls `attempt` until it returns a code that `again` does not accept, sleeping between tries
// for first_ms (> 0), then twice as long each time up to last_ms; after the try that follows
// the last_ms sleep the result stands. `sleep` is QX_Sleep outside tests.
template <typename Attempt, typename Again>
QX_RESULT RetryDoubling(std::uint32_t first_ms, std::uint32_t last_ms, Again again, Attempt attempt,
                        void (*sleep)(std::uint32_t)) {
  QX_RESULT rc = attempt();
  for (std::uint32_t wait = first_ms; wait != 0 && wait <= last_ms && again(rc); wait *= 2) {
    sleep(wait);
    rc = attempt();
  }
  return rc;
}

}  // namespace qxpr
