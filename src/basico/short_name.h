// Module short names: the short, unchangeable name of each module of the platform, used to
// name the module's files (its crash dump, for instance).
//
// The installation keeps them in the scrambled INI file "comuniccnf.bin" of the program folder
// "/kovra/./aplic.win", scrambled with the installation key (basico/scrambled_ini.h):
//
//   [nomecurtoimutavel]
//   329=mirvak
//
// one key per module, the module number written "%03d".
#pragma once

#include <cstddef>

#include "qxpr/result.h"

// Folder and name of the short-name file, and its section.
inline constexpr char BK_NOMECURTO_PASTA[] = "/kovra/./aplic.win";
inline constexpr char BK_NOMECURTO_ARQUIVO[] = "comuniccnf.bin";
inline constexpr char BK_NOMECURTO_SECAO[] = "nomecurtoimutavel";

// Writes the short name of module `module` into `out` (`size` bytes, NUL-terminated, cut to
// size - 1 characters). Whatever goes wrong (no file, no section or key, an empty value), the
// output receives `default_name` (null counts as ""), cut the same way; nothing is reported.
// The file is "/kovra/./aplic.win/comuniccnf.bin", mapped as every root-relative path.
// QX_OK; QX_EINVAL only for a null `out` or a size of 0 (nothing written).
QX_RESULT BK_LeNomeKovCurto(int module, const char* default_name, char* out, std::size_t size);

namespace basico {

// BK_LeNomeKovCurto with the short-name file looked for in the folder `folder` instead of the
// installation's program folder (null or "" means the current directory).
QX_RESULT LeNomeKovCurtoEm(const char* folder, int module, const char* default_name, char* out,
                           std::size_t size);

}  // namespace basico
