// `kovctl estab`: the establishment code (merchant number) the hub reads for a company on an
// acquirer network, through the hub's own acquirer establishment registry
// (siteconf/establishment_registry.h), from an installation root given on the command line.
//
//   kovctl estab <root> <network> <company>   prints the code on one line
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl estab` with the arguments that follow "estab". Returns kExitOk when the code
// was printed on `out`; kExitFailure, with the reason on `err`, when the root is not a folder,
// the company has no code on the network or its place cannot be read; kExitUsage for a
// command line not understood or a network the registry does not know (the usage is printed).
int RunEstabCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err);

}  // namespace kovctl
