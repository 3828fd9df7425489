// `kovctl kovrabase`: shows what the configuration package stored in an installation's
// configuration database <root>/config/kovrabase/kovrabase.db, opened read-only with the
// package's key.
//
//   kovctl kovrabase hashes <root>   the rows of Hash and HashExtra
//   kovctl kovrabase redes <root>    the rows of Rede
//
// The users' keys (table Usuario) are never shown.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl kovrabase` with the arguments that follow "kovrabase". Returns kExitOk when the
// rows were printed; kExitFailure when the database cannot be opened or read (missing, wrong
// key, damaged); kExitUsage for a command line not understood (the usage is printed).
int RunKovrabaseCommand(std::span<const std::string_view> args, std::ostream& out,
                        std::ostream& err);

}  // namespace kovctl
