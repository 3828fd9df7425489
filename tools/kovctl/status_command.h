// `kovctl status`: prints the status message files waiting in a folder.
//
//   kovctl status <folder>
//
// One line per "arq_NNNN.msg", in number order: the number, the module's short name and the
// message text (control characters written "\xNN"). A file that is not 264 bytes long is
// named on the error stream.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl status` with the arguments that follow "status". Returns kExitOk; kExitFailure
// when the folder cannot be listed or a message file cannot be read or has another size;
// kExitUsage for a command line without exactly one folder.
int RunStatusCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err);

}  // namespace kovctl
