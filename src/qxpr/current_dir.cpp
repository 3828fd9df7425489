#include "qxpr/current_dir.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "qxpr/trace.h"

namespace {

// Relative paths of every thread depend on the current directory: change and read it under
// one lock so a reader never sees a half-made change.
std::mutex g_cwd_lock;

}  // namespace

QX_RESULT QX_DirSetCurrent(const char* path) {
  if (path == nullptr || *path == '\0') return QX_EINVAL;
  std::lock_guard<std::mutex> hold(g_cwd_lock);
  if (::chdir(path) != 0) return QX_TRACE_ERRNO("qxpr/file", "chdir", errno);
  return QX_OK;
}

QX_RESULT QX_DirGetCurrent(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return QX_EINVAL;
  std::lock_guard<std::mutex> hold(g_cwd_lock);
  if (::getcwd(buf, size) == nullptr) {
    const int err = errno;
    buf[0] = '\0';
    if (err == ERANGE) return QX_ENAMETOOLONG;
    return QX_TRACE_ERRNO("qxpr/file", "getcwd", err);
  }
  return QX_OK;
}
