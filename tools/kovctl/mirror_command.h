// `kovctl mirror`: prints the records of a mirror export or temporary file.
//
//   kovctl mirror <file>
//
// One line per record: its operation, log type, the local time and date of writing, the
// transaction date, company (or group) code, NSU and data length. When the data begins with a
// main record of the hub (214 bytes, owner module 329 at offset 210), a second line gives its
// fields: terminal, route, NSU, state, sub-kind, response code, date, time, amount, request
// number, sub-state, company and transaction type. The card-number field stays as written
// (scrambled and sealed) and is not printed.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl mirror` with the arguments that follow "mirror". Returns kExitOk when the whole
// file was read; kExitFailure when it cannot be read or holds bytes that are not a whole mirror
// record (the records before them are printed, and the offset is named); kExitUsage for a
// command line without exactly one file.
int RunMirrorCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err);

}  // namespace kovctl
