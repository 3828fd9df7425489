// The installation root and root-relative paths.
//
// Every file of the platform is named by a literal that begins with "/kovra/." (for example
// "/kovra/./config/audit.ini"). Once the process works from the installation root those
// literals are mapped to paths relative to the working directory ("./config/audit.ini");
// before that they are used as written.
#pragma once

#include <string>

#include "qxpr/environment.h"
#include "qxpr/result.h"

// The prefix every root-relative literal begins with, and the part the mapping drops.
inline constexpr char BK_KOVRA_PREFIX[] = "/kovra/.";
inline constexpr int BK_KOVRA_PREFIX_DROP = 7;  // "/kovra/" — the "." stays

// The root used when KOVRA_DIR is unset or longer than 259 characters.
inline constexpr char BK_KOVRA_DEFAULT_ROOT[] = "/Kovra";

// The installation root by the platform's rule: KOVRA_DIR when it is set, not empty and at most
// 259 characters long, else BK_KOVRA_DEFAULT_ROOT. Header-only, so that programs and packages
// that do not link this library (tools, the configuration package) share the one rule.
inline std::string BK_KovraRaiz() {
  char raiz[260];
  if (QX_EnvGet("KOVRA_DIR", raiz, sizeof raiz) == QX_OK && raiz[0] != '\0') return raiz;
  return BK_KOVRA_DEFAULT_ROOT;
}

// Makes the installation root the working directory: `path` when non-empty, otherwise the value
// of KOVRA_DIR, otherwise "/Kovra". On success root-relative mapping is switched on for the rest
// of the process. Returns the result of the change (QX_ENOENT for a missing folder, ...); on
// failure the mapping stays off. Called once, on the main thread, before other threads exist.
QX_RESULT BK_KovraPathChdir(const char* path);

// Maps a root-relative literal: with the mapping on, `text` without its first seven characters;
// otherwise `text` itself. Never copies: the result points into `text` (null stays null). Texts
// shorter than the prefix, or not carrying it, are returned unchanged.
const char* BK_KovraPath(const char* text);

// True once BK_KovraPathChdir has succeeded.
bool BK_KovraPathAtivo();
