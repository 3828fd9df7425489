#include "basico/kovra_path.h"

#include <atomic>
#include <cstring>
#include <string>

#include "qxpr/current_dir.h"

namespace {

// Written once by BK_KovraPathChdir before other threads start, read by every thread after.
std::atomic<bool> g_root_relative{false};

}  // namespace

QX_RESULT BK_KovraPathChdir(const char* path) {
  const std::string root = path != nullptr && *path != '\0' ? path : BK_KovraRaiz();
  const QX_RESULT rc = QX_DirSetCurrent(root.c_str());
  if (rc == QX_OK) g_root_relative.store(true, std::memory_order_release);
  return rc;
}

const char* BK_KovraPath(const char* text) {
  if (text == nullptr || !g_root_relative.load(std::memory_order_acquire)) return text;
  if (std::strncmp(text, BK_KOVRA_PREFIX, sizeof BK_KOVRA_PREFIX - 1) != 0) return text;
  return text + BK_KOVRA_PREFIX_DROP;
}

bool BK_KovraPathAtivo() { return g_root_relative.load(std::memory_order_acquire); }
