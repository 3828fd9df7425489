// The installation root and root-relative paths.
//
// Every file of the platform is named by a literal that begins with "/kovra/." (for example
// "/kovra/./config/audit.ini"). Once the process works from the installation root those
// literals are mapped to paths relative to the working directory ("./config/audit.ini");
// before that they are used as written.
#pragma once

#include <string>

#include "qxpr/default_root.h"
#include "qxpr/environment.h"
#include "qxpr/result.h"

// The prefix every root-relative literal begins with, and the part the mapping drops.
inline constexpr char BK_KOVRA_PREFIX[] = "/kovra/.";
inline constexpr int BK_KOVRA_PREFIX_DROP = 7;  // "/kovra/" — the "." stays

// The root used when KOVRA_DIR is unset or longer than 259 characters: the build's choice
// (CMake option KOVRA_DEFAULT_ROOT; "/Kovra", and "/var/lib/kovra" in the packaged builds,
// where the packages lay the root out).
inline constexpr char BK_KOVRA_DEFAULT_ROOT[] = KOVRA_DEFAULT_ROOT;

// The installation root by the platform's rule: KOVRA_DIR when it is set, not empty and at most
// 259 characters long, else BK_KOVRA_DEFAULT_ROOT. Header-only, so that programs and packages
// that do not link this library (tools, the configuration package) share the one rule.
// `origem` (may be null) gets how it was chosen: "KOVRA_DIR" or "the built-in default"; a
// static text.
inline std::string BK_KovraRaiz(const char** origem = nullptr) {
  char raiz[260];
  const bool ambiente = QX_EnvGet("KOVRA_DIR", raiz, sizeof raiz) == QX_OK && raiz[0] != '\0';
  if (origem != nullptr) *origem = ambiente ? "KOVRA_DIR" : "the built-in default";
  return ambiente ? std::string(raiz) : std::string(BK_KOVRA_DEFAULT_ROOT);
}

// The one line that says a root could not be entered: "cannot enter the installation root
// <raiz> (<origem>) as user <name>: <reason> (<result name>); <remedy>", the remedy by the
// reason (a missing root is laid out with `kovctl instalacao criar`, a refused one is handed
// to the user, anything else is checked with `kovctl doctor`). `origem` says how the root was
// chosen ("KOVRA_DIR", "--root", ...). Nothing is kept.
std::string BK_KovraRaizFalha(const std::string& raiz, const char* origem, QX_RESULT rc);

// Makes the installation root the working directory: `path` when non-empty, otherwise the value
// of KOVRA_DIR, otherwise BK_KOVRA_DEFAULT_ROOT. On success root-relative mapping is switched on for the rest
// of the process. Returns the result of the change (QX_ENOENT for a missing folder, ...); on
// failure the mapping stays off. Called once, on the main thread, before other threads exist.
QX_RESULT BK_KovraPathChdir(const char* path);

// Maps a root-relative literal: with the mapping on, `text` without its first seven characters;
// otherwise `text` itself. Never copies: the result points into `text` (null stays null). Texts
// shorter than the prefix, or not carrying it, are returned unchanged.
const char* BK_KovraPath(const char* text);

// True once BK_KovraPathChdir has succeeded.
bool BK_KovraPathAtivo();
