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

// Failures are traced after the lock is released: a sink may itself look at the directory.

QX_RESULT QX_DirSetCurrent(const char* path) {
  if (path == nullptr || *path == '\0') return QX_EINVAL;
  int err = 0;
  {
    std::lock_guard<std::mutex> hold(g_cwd_lock);
    if (::chdir(path) != 0) err = errno;
  }
  return err == 0 ? QX_OK : QX_TRACE_ERRNO("qxpr/file", "chdir", err);
}

QX_RESULT QX_DirGetCurrent(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return QX_EINVAL;
  int err = 0;
  {
    std::lock_guard<std::mutex> hold(g_cwd_lock);
    if (::getcwd(buf, size) == nullptr) err = errno;
  }
  if (err == 0) return QX_OK;
  buf[0] = '\0';
  return err == ERANGE ? QX_ENAMETOOLONG : QX_TRACE_ERRNO("qxpr/file", "getcwd", err);
}
