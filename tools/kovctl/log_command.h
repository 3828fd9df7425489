// `kovctl log`: lists the hub's transactions of one day, decoded from its log files.
//
//   kovctl log [--root DIR] [--date MMDD] [--last N]
//
// Walks the day's LOG and EXT files of the hub (log type 329) for every company that has a
// company file under the root's "config" folder, through the log's own search (read-only
// handles, no locks, so a running hub is never held up), and prints one line per record in
// index order:
//
//   nsu=050001 state=2/approved substate=0 terminal=PDV00001 company=LOJA0001 amount=1.00
//   response=00 acqresponse=00 cardqx=1212000001ER acquirer=1212000002DL type=2 time=10:31:07
//
// (one line each; an empty field prints as "-"). The card-number field is never printed.
// `--root` defaults to KOVRA_DIR, else /Kovra; `--date` to today; `--last N` keeps the last N
// records. A last line counts the records listed and the records of the day.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl log` with the arguments that follow "log". Works from the root as its working
// directory for the length of the call and returns to the previous one. Returns kExitOk when
// the day was read (also when it holds no record); kExitFailure when the root cannot be
// entered, the log cannot be defined or a read fails (the records before it are printed);
// kExitUsage for options that are not understood.
int RunLogCommand(std::span<const std::string_view> args, std::ostream& out,
                  std::ostream& err);

}  // namespace kovctl
