#include "basico/kovra_path.h"

#include <atomic>
#include <cstring>

#include "qxpr/current_dir.h"
#include "qxpr/environment.h"

namespace {

// Written once by BK_KovraPathChdir before other threads start, read by every thread after.
std::atomic<bool> g_root_relative{false};

// KOVRA_DIR is read into a buffer of this size; a longer value means the default root.
constexpr std::size_t kRootBufSize = 260;

}  // namespace

QX_RESULT BK_KovraPathChdir(const char* path) {
  char root[kRootBufSize];
  const char* target = path;
  if (target == nullptr || *target == '\0') {
    target = QX_EnvGet("KOVRA_DIR", root, sizeof root) == QX_OK && root[0] != '\0'
                 ? root
                 : BK_KOVRA_DEFAULT_ROOT;
  }
  const QX_RESULT rc = QX_DirSetCurrent(target);
  if (rc == QX_OK) g_root_relative.store(true, std::memory_order_release);
  return rc;
}

const char* BK_KovraPath(const char* text) {
  if (text == nullptr || !g_root_relative.load(std::memory_order_acquire)) return text;
  if (std::strncmp(text, BK_KOVRA_PREFIX, sizeof BK_KOVRA_PREFIX - 1) != 0) return text;
  return text + BK_KOVRA_PREFIX_DROP;
}

bool BK_KovraPathAtivo() { return g_root_relative.load(std::memory_order_acquire); }
