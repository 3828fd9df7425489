// "Today" for the configuration database: a replaceable source of the current date, and the
// short date text the database and the reset sequence store ("dd/mm/yyyy").
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ferlun {

// Gives the current date. Tests hand their own so that day changes need no clock faking.
using FonteDataHoje = std::function<std::chrono::sys_days()>;

// Returns today's date in the machine's local time zone.
std::chrono::sys_days HojeLocal();

// Returns `dia` as "dd/mm/yyyy".
std::string DataCurta(std::chrono::sys_days dia);

}  // namespace ferlun
