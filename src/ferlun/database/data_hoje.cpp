// "Today" for the configuration database.
#include "ferlun/database/data_hoje.h"

#include <cstdio>
#include <ctime>

namespace ferlun {

// localtime_r (POSIX) fills `local` in the machine's time zone, so around midnight the day
// returned can differ from the UTC day.
std::chrono::sys_days HojeLocal() {
  const std::time_t agora = std::time(nullptr);
  std::tm local{};
  localtime_r(&agora, &local);
  // tm_year counts years from 1900 and tm_mon counts months from 0, hence the +1900 and +1.
  return std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string DataCurta(std::chrono::sys_days dia) {
  const std::chrono::year_month_day ymd{dia};
  char texto[16];
  // For example, day 5 of month 3 gives "05/03/" followed by the four-digit year, and the 16-byte
  // buffer holds those 10 characters plus the terminator.
  std::snprintf(texto, sizeof texto, "%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return texto;
}

}  // namespace ferlun
