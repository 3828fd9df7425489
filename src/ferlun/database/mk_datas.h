// Date-times as the database layer stores them: text "yyyy/mm/dd hh:nn:ss.zzz".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferlun {

// A date-time as a day count: days since 1899-12-30 in the whole part, the time of day as the
// fraction. Kept apart from a plain double so a value says what it holds.
struct TMkDateTime {
  double dias = 0.0;
  friend bool operator==(const TMkDateTime&, const TMkDateTime&) = default;
};

// Returns `data` as "yyyy/mm/dd hh:nn:ss.zzz" (milliseconds rounded to the nearest).
std::string mkDateToStr(TMkDateTime data);

// Parses `texto` as "yyyy/mm/dd", "yyyy/mm/dd hh:nn", "yyyy/mm/dd hh:nn:ss" or
// "yyyy/mm/dd hh:nn:ss.zzz" (one or two digits for month, day, hour, minute and second, one to
// three for the milliseconds; surrounding blanks ignored), or a time alone "hh:nn[:ss[.zzz]]"
// (day 0). Returns nothing for any other text or an impossible date or time.
std::optional<TMkDateTime> mkStrToDate(std::string_view texto);

}  // namespace ferlun
