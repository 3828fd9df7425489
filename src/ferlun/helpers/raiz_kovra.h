// The installation root as the host program sees it: the one its own configuration names, else
// the hub's.
#pragma once

#include <string>
#include <string_view>

namespace ferlun {

// Returns the installation root for the host executable at `executavel`: the value of key
// `raiz` of section [config] of cfkovra.ini in the executable's folder (the file found in any
// case of its name) when the file gives one that is not empty, with '\' turned to '/', a drive
// prefix ("C:") dropped and trailing separators removed (a root of only separators stays "/");
// else RaizKovraPadrao(). An unreadable file counts as missing.
std::string LerRaizPathKovra(std::string_view executavel);

}  // namespace ferlun
