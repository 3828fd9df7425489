// `kovctl audit`: prints the records of a module's audit file.
//
//   kovctl audit <file>
//
// One record per entry: its time, its kind and its data. Text kinds (0 framework text,
// 16 notice, 17 error, and the letters of other binary records) print as text, with control
// characters written "\xNN"; message dumps (kinds '1', '2', '5', '6') print in hex with their
// printable characters beside. Character kinds show quoted ('2'), the others as numbers.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl audit` with the arguments that follow "audit". Returns kExitOk when the whole
// file was read; kExitFailure when it cannot be read or holds a broken record (the records
// before it are printed); kExitUsage for a command line without exactly one file.
int RunAuditCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err);

// `bytes` as one line of text: control characters (and DEL) written "\xNN", the rest as is.
std::string PrintableText(std::string_view bytes);

}  // namespace kovctl
