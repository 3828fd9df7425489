/*
 * Makes the installation root the working directory and, only after that succeeds, shortens paths
 * that start with the root prefix into paths relative to it. g_root_relative is the one state
 * shared by these functions. Until BK_KovraPathChdir succeeds, BK_KovraPath and BK_KovraPathAtivo
 * behave as if no root were entered, so BK_KovraPath returns every text unchanged.
 * BK_KovraRaizFalha builds the single operator message for a root that cannot be entered.
 */
#include "basico/kovra_path.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "qxpr/current_dir.h"

namespace {

// Written once by BK_KovraPathChdir before other threads start, read by every thread after.
std::atomic<bool> g_root_relative{false};

}  // namespace

QX_RESULT BK_KovraPathChdir(const char* path) {
  // A null or empty path falls back to the root BK_KovraRaiz reports.
  const std::string root = path != nullptr && *path != '\0' ? path : BK_KovraRaiz();
  const QX_RESULT rc = QX_DirSetCurrent(root.c_str());
  if (rc == QX_OK) g_root_relative.store(true, std::memory_order_release);
  return rc;
}

const char* BK_KovraPath(const char* text) {
  // A null text is returned as null.
  if (text == nullptr || !g_root_relative.load(std::memory_order_acquire)) return text;
  // The compare leaves out the prefix's terminating NUL, so only the leading characters of `text`
  // have to match.
  if (std::strncmp(text, BK_KOVRA_PREFIX, sizeof BK_KOVRA_PREFIX - 1) != 0) return text;
  return text + BK_KOVRA_PREFIX_DROP;
}

bool BK_KovraPathAtivo() { return g_root_relative.load(std::memory_order_acquire); }

std::string BK_KovraRaizFalha(const std::string& raiz, const char* origem, QX_RESULT rc) {
  // The user by name where the system knows it, else by number.
  std::string usuario = std::to_string(::geteuid());
  passwd entrada{};
  passwd* achado = nullptr;
  char buf[1024];
  // getpwuid_r fills only the caller's buffers. On a lookup error or a missing entry, the numeric
  // uid is kept as the user's name.
  if (::getpwuid_r(::geteuid(), &entrada, buf, sizeof buf, &achado) == 0 && achado != nullptr) {
    usuario = achado->pw_name;
  }
  // Result codes of the common errno values keep their numbers.
  const char* motivo = rc > 0 && QX_ErrorFromErrno(rc) == rc ? std::strerror(rc) : "failed";
  std::string remedio;
  // A missing root, a denied one and any other failure each get their own remedy text.
  if (rc == QX_ENOENT) {
    remedio = "lay it out with: kovctl instalacao criar " + raiz;
  } else if (rc == QX_EACCES || rc == QX_EPERM) {
    remedio = "hand it to the user: chown -R " + usuario + ": " + raiz +
              " (kovctl doctor --root " + raiz + ")";
  } else {
    remedio = "check it with: kovctl doctor --root " + raiz;
  }
  return "cannot enter the installation root " + raiz + " (" + (origem != nullptr ? origem : "") +
         ") as user " + usuario + ": " + motivo + " (" + QX_ErrorName(rc) + "); " + remedio;
}
