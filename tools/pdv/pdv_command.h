// kovpdv: a point-of-sale terminal on the command line. Each sub-command builds one request,
// sends it to the hub and, when the hub answers that kind, waits for the answer and prints
// it. docs/pdv.md lists the sub-commands and options.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace pdv {

inline constexpr int kSaidaOk = 0;
inline constexpr int kSaidaFalha = 1;  // not sent, no answer in time, or a broken answer
inline constexpr int kSaidaUso = 2;    // the command line was not understood

// Runs the command line `args` (without the program name): the answer or the request sent on
// `out`, failures and usage on `err`. Returns the exit status.
int ExecutaPdv(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace pdv
