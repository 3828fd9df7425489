// What every kovctl command shares: its exit statuses and the handling of a missing or help
// sub-command.
#pragma once

#include <charconv>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <system_error>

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

// The value of the option at `args[*i]`: sets `*value` to the argument after it and moves `*i`
// onto that argument. False, with "kovctl <command>: <option> needs a value" on `err` and
// nothing changed, when the option is the last argument.
inline bool OptionValue(std::span<const std::string_view> args, std::size_t* i,
                        std::string_view command, std::ostream& err, std::string_view* value) {
  if (*i + 1 >= args.size()) {
    err << "kovctl " << command << ": " << args[*i] << " needs a value\n";
    return false;
  }
  *value = args[++*i];
  return true;
}

// `text` as a whole number above 0 (decimal digits only) into `*out`; false, leaving `*out`
// alone, for anything else or a number `*out` cannot hold.
template <typename Number>
bool PositiveNumber(std::string_view text, Number* out) {
  Number n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return false;
  *out = n;
  return true;
}

}  // namespace kovctl
