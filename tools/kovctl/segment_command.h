// `kovctl segmento`: reads and writes one value of a segment file (a scrambled INI file such as
// the installation's comuniccnf.bin; see basico/scrambled_ini.h).
//
//   kovctl segmento ler <file> <section> <key> [--chave K]
//       prints the value (names compare without case).
//   kovctl segmento escrever <file> <section> <key> <value> [--chave K]
//       sets the value, creating the file when it is missing; other lines stay as they were.
//
// K is the file's key, at least 8 characters of which the first 8 are used; "47205913" (the
// installation key) when not given.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl segmento` with the arguments that follow "segmento". The value goes to `out`,
// complaints and usage mistakes to `err`. Returns kExitOk; kExitFailure when the file cannot be
// read, the section or key is missing, or the value cannot be written (a CR or LF in it, a
// folder that cannot be written, ...); kExitUsage for an unknown sub-command, a wrong number of
// arguments, an unknown option or a key shorter than 8 characters (the usage is printed).
int RunSegmentCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace kovctl
