#include "qxpr/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "qxpr/file_path.h"
#include "qxpr/file_syscalls.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/file";

// The statx fields behind the asked ones; the birth time is only looked up when wanted,
// because some file systems must read more to give it.
unsigned StatxWanted(std::uint32_t mask) {
  unsigned wanted = 0;
  if (mask & QX_STATUS_TYPE) wanted |= STATX_TYPE;
  if (mask & QX_STATUS_WRITE_TIME) wanted |= STATX_MTIME;
  if (mask & QX_STATUS_CREATION_TIME) wanted |= STATX_BTIME | STATX_CTIME;
  if (mask & QX_STATUS_ACCESS_TIME) wanted |= STATX_ATIME;
  if (mask & QX_STATUS_SIZE) wanted |= STATX_SIZE | STATX_BLOCKS;
  if (mask & QX_STATUS_IDENTITY) wanted |= STATX_INO;
  if (mask & QX_STATUS_NAME) wanted |= STATX_NLINK;
  return wanted;
}

std::uint32_t TypeOf(std::uint16_t mode) {
  if (S_ISREG(mode)) return QX_FILE_TYPE_REGULAR;
  if (S_ISDIR(mode)) return QX_FILE_TYPE_DIRECTORY;
  return QX_FILE_TYPE_DEVICE;
}

// Breaks `ts` down into `out`; false when the calendar cannot hold it.
bool ToTime(const statx_timestamp& ts, bool local, QX_TIME* out) {
  return QX_TimeFromEpoch(ts.tv_sec, ts.tv_nsec, local ? QX_TIME_LOCAL : QX_TIME_UTC, out) == QX_OK;
}

// Fills one time field when asked and given; adds its bit to the record's mask.
void FillTime(const struct statx& st, std::uint32_t asked, std::uint32_t bit, unsigned given,
              const statx_timestamp& ts, QX_TIME* field, QX_FILE_STATUS& out) {
  if ((asked & bit) != 0 && (st.stx_mask & given) != 0 &&
      ToTime(ts, (asked & QX_STATUS_LOCAL_TIME) != 0, field)) {
    out.mask |= bit;
  }
}

void FillName(std::string_view path, QX_FILE_STATUS& out) {
  std::string_view name = qxpr::SplitPath(path).name;
  if (name.empty()) name = "/";
  if (name.size() >= out.name.size()) return;
  name.copy(out.name.data(), name.size());
  out.name[name.size()] = '\0';
  out.mask |= QX_STATUS_NAME;
}

// Fills every field of `mask` but the name from `st`.
void Fill(const struct statx& st, std::uint32_t mask, QX_FILE_STATUS& out) {
  out.mask = mask & QX_STATUS_LOCAL_TIME;
  if ((mask & QX_STATUS_IDENTITY) && (st.stx_mask & STATX_INO)) {
    out.volume = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.index = st.stx_ino;
    out.mask |= QX_STATUS_IDENTITY;
  }
  if ((mask & QX_STATUS_SIZE) && (st.stx_mask & STATX_SIZE)) {
    out.size = static_cast<std::int64_t>(st.stx_size);
    // Blocks are counted in 512-byte units; where the file system does not count them, the
    // size rounded up stands in.
    out.allocated = (st.stx_mask & STATX_BLOCKS) ? static_cast<std::int64_t>(st.stx_blocks) * 512
                                                 : (out.size + 511) / 512 * 512;
    out.mask |= QX_STATUS_SIZE;
  }
  if ((mask & QX_STATUS_TYPE) && (st.stx_mask & STATX_TYPE)) {
    out.type = TypeOf(st.stx_mode);
    out.mask |= QX_STATUS_TYPE;
  }
  FillTime(st, mask, QX_STATUS_WRITE_TIME, STATX_MTIME, st.stx_mtime, &out.write_time, out);
  FillTime(st, mask, QX_STATUS_ACCESS_TIME, STATX_ATIME, st.stx_atime, &out.access_time, out);
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  FillTime(st, mask, QX_STATUS_CREATION_TIME, born ? STATX_BTIME : STATX_CTIME,
           born ? st.stx_btime : st.stx_ctime, &out.creation_time, out);
}

// The name of an open descriptor, from the link the kernel keeps for it. A file without a
// name left (every link deleted) gets none.
void FillNameOf(int fd, const struct statx& st, QX_FILE_STATUS& out) {
  if ((st.stx_mask & STATX_NLINK) && st.stx_nlink == 0) return;
  std::array<char, 32> link{};
  std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
  std::array<char, PATH_MAX> target;
  const ssize_t n = ::readlink(link.data(), target.data(), target.size());
  if (n < 0) {
    QX_TRACE_ERRNO(kCategory, "readlink", errno);
    return;
  }
  if (static_cast<std::size_t>(n) >= target.size()) return;
  FillName({target.data(), static_cast<std::size_t>(n)}, out);
}

}  // namespace

QX_RESULT QX_FileStatus(const char* path, std::uint32_t mask, QX_FILE_STATUS* out) {
  if (out == nullptr) return QX_EINVAL;
  out->mask = 0;
  const qxpr::PlatformPath p(path);
  if (p.status() != QX_OK) return p.status();
  struct statx st {};
  if (qxpr::RetryIntr([&] {
        return qxpr::Sys().statx(AT_FDCWD, p.c_str(), 0, StatxWanted(mask), &st);
      }) != 0) {
    return QX_TRACE_ERRNO(kCategory, "statx", errno);
  }
  Fill(st, mask, *out);
  if (mask & QX_STATUS_NAME) FillName(p.c_str(), *out);
  return QX_OK;
}

QX_RESULT QX_FileStatusOf(QX_FILE* file, std::uint32_t mask, QX_FILE_STATUS* out) {
  if (out == nullptr || !qxpr::FileIsOpen(file)) return QX_EINVAL;
  out->mask = 0;
  if (const QX_RESULT rc = QX_FileFlush(file); rc != QX_OK) return rc;
  struct statx st {};
  if (qxpr::RetryIntr([&] {
        return qxpr::Sys().statx(file->fd, "", AT_EMPTY_PATH, StatxWanted(mask), &st);
      }) != 0) {
    return QX_TRACE_ERRNO(kCategory, "statx", errno);
  }
  Fill(st, mask, *out);
  if (mask & QX_STATUS_NAME) FillNameOf(file->fd, st, *out);
  return QX_OK;
}
