#include "qxpr/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qxpr/file_syscalls.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/file";

// Copies `text` into `out` from `at` on, turning '\' into '/'. The caller checked the room.
std::size_t CopyWithSlashes(std::string_view text, std::span<char> out, std::size_t at) {
  for (char c : text) out[at++] = c == '\\' ? '/' : c;
  return at;
}

// Writes `text` with '/' separators and a NUL into `out` (`size` bytes); a null `out` skips it.
QX_RESULT CopyPart(std::string_view text, char* out, std::size_t size) {
  if (out == nullptr) return QX_OK;
  if (size <= text.size()) {
    if (size > 0) out[0] = '\0';
    return QX_ENAMETOOLONG;
  }
  out[CopyWithSlashes(text, {out, size}, 0)] = '\0';
  return QX_OK;
}

bool IsDirectory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// One level: an existing directory counts as made. Returns 0 or the errno value.
int MakeDir(const char* path) {
  if (qxpr::RetryIntr([&] { return qxpr::Sys().mkdir(path, 0777); }) == 0) return 0;
  const int err = errno;
  return err == EEXIST && IsDirectory(path) ? 0 : err;
}

// Makes every level of `path` from the top down. Returns 0 or the errno value of the level
// that failed.
int MakeAllLevels(const char* path) {
  std::array<char, PATH_MAX> levels;
  const std::size_t length = std::strlen(path);
  if (length >= levels.size()) return ENAMETOOLONG;
  std::memcpy(levels.data(), path, length + 1);
  for (std::size_t i = 1; i < length; ++i) {
    if (levels[i] != '/' || levels[i - 1] == '/') continue;
    levels[i] = '\0';
    const int err = MakeDir(levels.data());
    levels[i] = '/';
    if (err != 0) return err;
  }
  return MakeDir(levels.data());
}

// Without replace: the kernel refuses an existing target in the same step as the rename.
// File systems that do not know that flag get a hard link to the new name (which fails when
// the name exists) followed by the removal of the old one.
QX_RESULT RenameNoReplace(const char* from, const char* to) {
  if (qxpr::RetryIntr([&] {
        return qxpr::Sys().renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
      }) == 0) {
    return QX_OK;
  }
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return QX_TRACE_ERRNO(kCategory, "renameat2", err);
  if (::link(from, to) != 0) return QX_TRACE_ERRNO(kCategory, "link", errno);
  if (qxpr::RetryIntr([&] { return qxpr::Sys().unlink(from); }) != 0) {
    const int unlink_err = errno;
    qxpr::RetryIntr([&] { return qxpr::Sys().unlink(to); });  // leave things as they were: one name, the old one
    return QX_TRACE_ERRNO(kCategory, "unlink", unlink_err);
  }
  return QX_OK;
}

// On Linux the kernel never reports a sharing violation, and access denied from rename is a
// matter of permissions that waiting does not change; the schedule is kept so that a replacing
// rename behaves as everywhere else in the program, at the price of two seconds before a
// permission failure is reported.
bool RenameMayPass(QX_RESULT rc) {
  return rc == QX_EACCES || rc == QX_EPERM || rc == QX_ERROR_SHARING_VIOLATION;
}

}  // namespace

namespace qxpr {

PlatformPath::PlatformPath(const char* path) : path_(path) {
  if (path == nullptr) {
    path_ = "";
    status_ = QX_EINVAL;
    return;
  }
  if (std::strchr(path, '\\') == nullptr) return;
  const std::string_view text(path);
  if (text.size() >= copy_.size()) {
    status_ = QX_ENAMETOOLONG;
    return;
  }
  copy_[CopyWithSlashes(text, copy_, 0)] = '\0';
  path_ = copy_.data();
}

PathParts SplitPath(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && IsPathSeparator(path[end - 1])) --end;
  const std::string_view trimmed = path.substr(0, end);
  if (trimmed.empty()) return {".", ""};
  if (trimmed.size() == 1 && IsPathSeparator(trimmed[0])) return {"/", ""};
  const std::size_t last = trimmed.find_last_of("/\\");
  if (last == std::string_view::npos) return {".", trimmed};
  std::size_t dir_end = last;
  while (dir_end > 0 && IsPathSeparator(trimmed[dir_end - 1])) --dir_end;
  const std::string_view name = trimmed.substr(last + 1);
  if (dir_end == 0) return {"/", name};
  return {trimmed.substr(0, dir_end), name};
}

QX_RESULT JoinPath(std::string_view dir, std::string_view name, std::span<char> out,
                   std::size_t* length) {
  std::string_view head = dir;
  std::string_view tail = name;
  const bool seam = !dir.empty() && !name.empty();
  if (seam) {
    while (!head.empty() && IsPathSeparator(head.back())) head.remove_suffix(1);
    while (!tail.empty() && IsPathSeparator(tail.front())) tail.remove_prefix(1);
  }
  const std::size_t total = head.size() + (seam ? 1 : 0) + tail.size();
  if (total >= out.size()) {
    if (!out.empty()) out[0] = '\0';
    return QX_ENAMETOOLONG;
  }
  std::size_t at = CopyWithSlashes(head, out, 0);
  if (seam) out[at++] = '/';
  at = CopyWithSlashes(tail, out, at);
  out[at] = '\0';
  if (length != nullptr) *length = at;
  return QX_OK;
}

}  // namespace qxpr

bool QX_PathExists(const char* path) {
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return false;
  if (::access(p.c_str(), F_OK) == 0) return true;
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR) QX_TRACE_ERRNO(kCategory, "access", err);
  return false;
}

QX_RESULT QX_PathRename(const char* from, const char* to, bool replace) {
  const qxpr::PlatformPath src(from);
  const qxpr::PlatformPath dst(to);
  if (src.status() != QX_OK) return src.status();
  if (dst.status() != QX_OK) return dst.status();
  if (!replace) return RenameNoReplace(src.c_str(), dst.c_str());
  return qxpr::RetryDoubling(
      16, 1024, RenameMayPass,
      [&] {
        return qxpr::RetryIntr([&] { return qxpr::Sys().rename(src.c_str(), dst.c_str()); }) == 0
                   ? QX_OK
                   : QX_TRACE_ERRNO(kCategory, "rename", errno);
      },
      &QX_Sleep);
}

// Linux frees a name at once even while the file is open elsewhere, which is all the safe kind
// has to achieve; both kinds therefore unlink.
QX_RESULT QX_PathDelete(const char* path, bool /*immediate*/) {
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return p.status();
  return qxpr::RetryIntr([&] { return qxpr::Sys().unlink(p.c_str()); }) == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "unlink", errno);
}

QX_RESULT QX_DirCreate(const char* path, bool all_levels) {
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return p.status();
  if (*p.c_str() == '\0') return QX_EINVAL;
  // The usual case is a directory that exists or whose parent exists: one call settles it.
  int err = MakeDir(p.c_str());
  if (err == ENOENT && all_levels) err = MakeAllLevels(p.c_str());
  return err == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "mkdir", err);
}

QX_RESULT QX_PathSplit(const char* path, char* dir, std::size_t dir_size, char* name,
                       std::size_t name_size) {
  if (path == nullptr) return QX_EINVAL;
  const qxpr::PathParts parts = qxpr::SplitPath(path);
  const QX_RESULT dir_rc = CopyPart(parts.dir, dir, dir_size);
  const QX_RESULT name_rc = CopyPart(parts.name, name, name_size);
  return dir_rc != QX_OK ? dir_rc : name_rc;
}

QX_RESULT QX_PathJoin(const char* dir, const char* name, char* out, std::size_t size) {
  if (dir == nullptr || name == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  return qxpr::JoinPath(dir, name, {out, size}, nullptr);
}
