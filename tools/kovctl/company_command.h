// `kovctl company`: creates and shows per-company files ("<config dir>/<code>.cnf").
//
//   kovctl company create <config dir> <company code> [--slot N=<code>]...
//                         [--document <digits> --kind 0|1] [--phone <digits>]
//       writes the file of a new company: the defaults of a new file, with the establishment
//       code of slot N (0..9; slot 5 is network 5's) and the establishment document, its kind
//       and telephone when given. An existing file is never replaced.
//   kovctl company show <config dir> <company code>
//       reads the file as the hub does and prints what the hub uses of it.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl company` with the arguments that follow "company". Results go to `out`,
// complaints and usage mistakes to `err`. Returns kExitOk; kExitFailure when the file cannot be
// created (it exists, the folder is missing, the code is refused, ...) or read; kExitUsage for
// an unknown sub-command, a missing argument or an option that is unknown or malformed (the
// usage is printed).
int RunCompanyCommand(std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err);

}  // namespace kovctl
