#include "qxpr/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qxpr/trace.h"

namespace {

// getenv and setenv are not safe against each other; every access goes through this lock.
std::mutex g_env_lock;

}  // namespace

QX_RESULT QX_EnvGet(const char* name, char* buf, std::size_t size) {
  if (name == nullptr || *name == '\0' || buf == nullptr || size == 0) return QX_EINVAL;
  std::lock_guard<std::mutex> hold(g_env_lock);
  const char* value = std::getenv(name);
  if (value == nullptr) {
    buf[0] = '\0';
    return QX_ENOENT;
  }
  const std::size_t len = std::strlen(value);
  const std::size_t n = len < size ? len : size - 1;
  std::memcpy(buf, value, n);
  buf[n] = '\0';
  return n == len ? QX_OK : QX_ERANGE;
}

QX_RESULT QX_EnvSet(const char* name, const char* value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return QX_EINVAL;
  int err = 0;
  {
    std::lock_guard<std::mutex> hold(g_env_lock);
    if ((value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) != 0) err = errno;
  }
  // Traced outside the lock: a sink may read the environment.
  return err == 0 ? QX_OK : QX_TRACE_ERRNO("qxpr/process", value ? "setenv" : "unsetenv", err);
}
