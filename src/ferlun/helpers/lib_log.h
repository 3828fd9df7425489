// Text log files of the configuration screens: LogMsg's files and the debug log.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ferlun {

// Returns the local date and time `quando` as "DD/MM/YYYY hh:mm:ss".
std::string DataHoraLog(std::time_t quando);

// Appends one line to the text file `arquivo` ('\' taken as '/'), creating it: with `carimbo`
// the current date-time + " - " + `texto`, otherwise `texto`. A file this call creates first
// gets the line date-time + " - LogMsg() - Inicializalização...". Lines end in "\n"; each is
// written with one append, so lines of concurrent writers do not mix. Returns false when the
// file cannot be opened or written (a line may then be missing).
bool LogMsg(std::string_view arquivo, std::string_view texto, bool carimbo);

// Appends `texto` as one line to "debug.log" in the folder `pasta` (the current folder by
// default), a file this call creates first getting the line "Debug()". Returns false when the
// file cannot be opened or written.
bool Debug(std::string_view texto, std::string_view pasta = ".");

}  // namespace ferlun
