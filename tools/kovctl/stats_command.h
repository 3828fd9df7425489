// `kovctl stats`: shows the hub's live counters.
//
//   kovctl stats [--root DIR] [--watch] [--times N]
//
// Reads "tmp/kovmirvak.stats" under the installation root (the hub rewrites it once a second)
// and prints the figures grouped for a person: requests by kind, outcomes, what is in flight,
// alarms and the handling latency of the last minute. A file older than five seconds is
// flagged (the hub is stopped or stuck). With --watch the screen is redrawn once a second
// until the command is interrupted (or N times with --times).
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl stats` with the arguments that follow "stats". Returns kExitOk; kExitFailure
// when the counters file cannot be read; kExitUsage for a command line not understood.
int RunStatsCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace kovctl
