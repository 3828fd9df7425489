// Paths of the installation: the root, names written the Windows way, and files whose name
// may differ in case from the spelling the package uses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ferlun {

// Returns the installation root by the hub's rule: KOVRA_DIR when set, not empty and at most
// 259 characters, else "/Kovra".
std::string RaizKovraPadrao();

// Returns `texto`, a path as written in the configuration files, with '\' turned to '/' and a
// drive prefix ("C:") dropped; nothing else changes.
std::string NomeLinux(std::string_view texto);

// Turns a path as written in the configuration files into one on this machine: '\' becomes
// '/', a drive prefix ("C:") is dropped, a path whose first component is "kovra" (any case)
// resolves under `raiz`, another absolute path stays as it is and a relative one resolves
// against `base`. An empty `texto` gives an empty path.
std::filesystem::path CaminhoLocal(std::string_view texto, const std::filesystem::path& raiz,
                                   const std::filesystem::path& base);

// Finds the file `caminho` names by the one rule of names (qxpr/path_find.h): the exact path
// when it exists, else the one entry of its folder whose name equals the last component
// ignoring ASCII case. Returns an empty path when there is none, when it is not a regular
// file, when several entries match and none exactly (traced, naming both), or when the folder
// cannot be read.
std::filesystem::path LocalizaArquivo(const std::filesystem::path& caminho);

// As LocalizaArquivo for a folder: the entry found by the same rule, when it is a folder;
// empty otherwise.
std::filesystem::path LocalizaPasta(const std::filesystem::path& caminho);

}  // namespace ferlun
