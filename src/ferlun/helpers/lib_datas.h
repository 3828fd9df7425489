// Date and time display of unit Lib, and its busy wait.
#pragma once

#include <cstdint>
#include <string>

namespace ferlun {

// Rewrites `data` and `hora` in place: an 8-character date YYYYMMDD becomes DD/MM/YYYY and any
// other non-empty date YYMMDD becomes DD/MM/YY; a 6-character time hhmmss becomes hh:mm:ss and
// any other non-empty time hmmss becomes 0h:mm:ss. Empty texts stay empty; characters missing
// from a short text are taken as empty.
void ArrumaDataHora(std::string& data, std::string& hora);

// Rewrites `data` in place as its characters 7-8, "/", 5-6, "/", 1-4 and `hora` hhmmss as
// hh:mm:ss (characters missing from a short text taken as empty).
void ArrumaMMDDAAAAhhmmss(std::string& data, std::string& hora);

// Rewrites `data` DDMMAAAA in place as DD/MM/AAAA and `hora` hhmmss as hh:mm:ss.
void ArrumaDDMMAAAAhhmmss(std::string& data, std::string& hora);

// Waits in steps of 5 ms until at least `ms` milliseconds have passed (on a steady clock).
// Returns the milliseconds that passed; a `ms` of 0 or less returns at once.
std::int64_t Delay(std::int64_t ms);

}  // namespace ferlun
