#include "qxpr/dir_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qxpr/file_path.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/file";
constexpr std::uint32_t kKnownFlags = QX_DIR_PATTERN | QX_DIR_EXACT_CASE;

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

bool Wanted(const QX_DIR& dir, std::string_view name) {
  if (IsDotOrDotDot(name)) return false;
  if ((dir.flags & QX_DIR_PATTERN) == 0) return true;
  return qxpr::Match(name, dir.pattern.data(), (dir.flags & QX_DIR_EXACT_CASE) != 0);
}

// Reads entries until one is wanted. QX_FINISHED at the end of the directory.
QX_RESULT NextWanted(QX_DIR& dir, const dirent*& entry) {
  for (;;) {
    // readdir reports both the end and a failure with null; only a failure sets errno.
    errno = 0;
    entry = ::readdir(dir.stream);
    if (entry == nullptr) {
      return errno == 0 ? QX_FINISHED : QX_TRACE_ERRNO(kCategory, "readdir", errno);
    }
    if (Wanted(dir, entry->d_name)) return QX_OK;
  }
}

// Status fields beyond the name need a look at the entry itself. It is reached through the
// listing's own descriptor, so neither a change of the current directory nor a rename of the
// listed directory since the open can send the look-up elsewhere. A name holding '\' cannot
// be handed on: path calls read that character as a separator.
bool StatusOfEntry(const QX_DIR& dir, const char* name, std::uint32_t mask, QX_FILE_STATUS& out) {
  if (std::strchr(name, '\\') != nullptr) return false;
  std::array<char, 32 + sizeof(dirent::d_name)> path;
  const int n =
      std::snprintf(path.data(), path.size(), "/proc/self/fd/%d/%s", ::dirfd(dir.stream), name);
  if (n < 0 || static_cast<std::size_t>(n) >= path.size()) return false;
  return QX_FileStatus(path.data(), mask & ~QX_STATUS_NAME, &out) == QX_OK;
}

void FillEntry(const QX_DIR& dir, const char* name, std::uint32_t mask, QX_FILE_STATUS& out) {
  const bool more = (mask & ~(QX_STATUS_NAME | QX_STATUS_LOCAL_TIME)) != 0;
  if (!more || !StatusOfEntry(dir, name, mask, out)) out.mask = 0;
  // d_name holds at most 255 bytes and its NUL, exactly the room of the record's name.
  static_assert(sizeof(dirent::d_name) <= sizeof(QX_FILE_STATUS::name));
  QX_StrCopy(out.name.data(), out.name.size(), name);
  out.mask |= QX_STATUS_NAME;
}

}  // namespace

QX_RESULT QX_DirOpen(QX_DIR* dir, const char* path, std::uint32_t flags, const char* pattern) {
  if (dir == nullptr || qxpr::DirIsOpen(dir) || (flags & ~kKnownFlags) != 0) return QX_EINVAL;
  QX_DIR opened{};
  if ((flags & QX_DIR_PATTERN) != 0) {
    if (pattern == nullptr) return QX_EINVAL;
    if (QX_StrCopy(opened.pattern.data(), opened.pattern.size(), pattern) != QX_OK) {
      return QX_ENAMETOOLONG;
    }
  }
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return p.status();
  opened.stream = ::opendir(p.c_str());
  if (opened.stream == nullptr) return QX_TRACE_ERRNO(kCategory, "opendir", errno);
  opened.flags = flags;
  opened.marker = QX_DIR_MARKER;
  *dir = opened;
  return QX_OK;
}

QX_RESULT QX_DirNext(QX_DIR* dir, std::uint32_t mask, QX_FILE_STATUS* out) {
  if (out == nullptr || !qxpr::DirIsOpen(dir)) return QX_EINVAL;
  const dirent* entry = nullptr;
  if (const QX_RESULT rc = NextWanted(*dir, entry); rc != QX_OK) return rc;
  FillEntry(*dir, entry->d_name, mask, *out);
  return QX_OK;
}

QX_RESULT QX_DirClose(QX_DIR* dir) {
  if (!qxpr::DirIsOpen(dir)) return QX_EINVAL;
  DIR* stream = dir->stream;
  *dir = QX_DIR{};
  return ::closedir(stream) == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "closedir", errno);
}
