// `kovctl sqlcrip`: looks at an SQLite database as the file layer "qx_sqlcrip" stores it.
//
//   kovctl sqlcrip info <db> [--textkey T | --hexkey H]
//
// Prints the page size and reserved bytes the file's header states (kept in clear in a keyed
// database), whether the pages are encrypted, and the result of "PRAGMA integrity_check" on the
// database opened read-only with the key given (none: plain).
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl sqlcrip` with the arguments that follow "sqlcrip". Returns kExitOk when the
// database reads whole ("ok" from the integrity check); kExitFailure when it cannot be opened
// or read (missing, not a database, wrong or missing key, damaged); kExitUsage for a command
// line not understood (the usage is printed).
int RunSqlcripCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace kovctl
