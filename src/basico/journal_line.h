// Console lines a system journal can read. When a module's standard output is not a terminal
// (a service manager's journal stream, a pipe, a file), its console lines are plain text lines,
// never drawn with control characters, and a line of an audit text carries the syslog priority
// prefix the journal reads: "<3>" (error) for level-17 texts, "<5>" (notice) for level 16.
#pragma once

#include <cstdio>
#include <string_view>

namespace basico {

// The priority prefix of a text of audit level `nivel`: "<3>" for 17, "<5>" for 16, "" for
// any other level.
std::string_view PrefixoJornal(int nivel);

// True when `out` (not null) is a terminal, where lines may be drawn.
bool SaidaEmTerminal(std::FILE* out);

// Writes `texto` on `out` (not null) as one line: the prefix of `nivel`, the text without its
// trailing line breaks and with any other control character turned into a blank, and a line
// feed; then flushes. Write failures are not reported (there is nowhere left to report them).
// Nothing of `texto` is kept.
void EscreveLinhaJornal(std::FILE* out, int nivel, std::string_view texto);

}  // namespace basico
