// What every kovctl command shares: its exit statuses and the handling of a missing or help
// sub-command.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace kovctl {

// Exit statuses of every kovctl command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the command was understood but did not succeed
inline constexpr int kExitUsage = 2;    // the command line was not understood

// Answers a command line without a sub-command (the usage on `err`, kExitUsage) or asking for
// help ("--help", "-h", "help": the usage on `out`, kExitOk). Returns that exit status, or
// nothing when `args` names a sub-command for the caller to run.
inline std::optional<int> AnswerHelp(std::span<const std::string_view> args,
                                     std::string_view usage, std::ostream& out,
                                     std::ostream& err) {
  if (args.empty()) {
    err << usage;
    return kExitUsage;
  }
  const std::string_view sub = args.front();
  if (sub == "--help" || sub == "-h" || sub == "help") {
    out << usage;
    return kExitOk;
  }
  return std::nullopt;
}

}  // namespace kovctl
