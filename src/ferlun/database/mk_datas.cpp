/*
 * Converts TMkDateTime, a day count whose whole part counts days from 1899-12-30 and whose
 * fraction is the time of day, to and from the text "yyyy/mm/dd hh:nn:ss.zzz". mkDateToStr splits
 * the count into whole days, which CivilDeDias turns into a civil date after the shift by
 * kDiasOrigem, and a fraction rounded to milliseconds. mkStrToDate trims the text and parses
 * either a time alone or a date with an optional time through Digitos and LeHora. It checks the
 * ranges and rebuilds the count with DiasDeCivil. For negative days both functions keep the time
 * as a magnitude added away from zero.
 */
#include "ferlun/database/mk_datas.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ferlun {

namespace {

constexpr std::int64_t kMsPorDia = 86400000;
// Days from 1970-01-01 back to the day count's origin 1899-12-30.
constexpr std::int64_t kDiasOrigem = 25569;

// Days since 1970-01-01 of the civil date y/m/d (proleptic Gregorian).
std::int64_t DiasDeCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the year before, so the leap day falls at
  // the end of the shifted year. The era is a floor division, so negative years land in the right
  // 400-year block of 146097 days.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // doy is the day within the March-based year: March 1 gives 0 and January 1 gives (153*10+2)/5 =
  // 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The civil date of `z` days since 1970-01-01.
void CivilDeDias(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Adds back the year taken away for January and February.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool Bissexto(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DiasNoMes(std::int64_t y, unsigned m) {
  static constexpr unsigned kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // kDias is indexed by m-1, so m must be 1 to 12; mkStrToDate checks the month before it calls
  // this.
  return m == 2 && Bissexto(y) ? 29 : kDias[m - 1];
}

// Reads 1..`max` digits at `pos` of `t` into `n`; false when there is none.
bool Digitos(std::string_view t, std::size_t& pos, std::size_t max, int& n) {
  std::size_t lidos = 0;
  n = 0;
  // At most max digits are read, so n stays at most 9999. A longer run leaves digits behind for
  // the caller's next check: "02024/..." reads 0202 and then fails on '4'.
  while (pos < t.size() && lidos < max && t[pos] >= '0' && t[pos] <= '9') {
    n = n * 10 + (t[pos] - '0');
    ++pos;
    ++lidos;
  }
  return lidos > 0;
}

// Parses "hh:nn[:ss[.zzz]]" from `pos` to the end of `t` into milliseconds of the day.
bool LeHora(std::string_view t, std::size_t pos, std::int64_t& ms) {
  int h = 0, n = 0, s = 0, z = 0;
  // Hours and minutes take one or two digits each, so "9:5" is read as 09:05.
  if (!Digitos(t, pos, 2, h) || pos >= t.size() || t[pos++] != ':' || !Digitos(t, pos, 2, n)) {
    return false;
  }
  if (pos < t.size()) {
    if (t[pos++] != ':' || !Digitos(t, pos, 2, s)) return false;
    if (pos < t.size()) {
      if (t[pos++] != '.') return false;
      const std::size_t inicio = pos;
      if (!Digitos(t, pos, 3, z)) return false;
      // This pads the fraction to milliseconds: ".5" gives 500 and ".05" gives 50.
      for (std::size_t k = pos - inicio; k < 3; ++k) z *= 10;
    }
  }
  // Anything left over, such as a fourth fraction digit or trailing text, rejects the input, so ms
  // never exceeds 86399999.
  if (pos != t.size() || h > 23 || n > 59 || s > 59) return false;
  ms = ((static_cast<std::int64_t>(h) * 60 + n) * 60 + s) * 1000 + z;
  return true;
}

std::string_view Apara(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

}  // namespace

std::string mkDateToStr(TMkDateTime data) {
  double dias = data.dias;
  // Non-finite counts and counts beyond ±1e9 days become 0.0, which prints as "1899/12/30
  // 00:00:00.000".
  if (!std::isfinite(dias) || std::fabs(dias) > 1e9) dias = 0.0;
  const double inteiro = std::trunc(dias);
  // For example, 25569.5 gives day 0 since 1970-01-01 and 43200000 ms, so "1970/01/01
  // 12:00:00.000". The value -1.25 gives 1899/12/29 at 06:00:00.000.
  std::int64_t ms = std::llround(std::fabs(dias - inteiro) * static_cast<double>(kMsPorDia));
  // A fraction just below 1 can round to a full day, which would print 24:00:00.000, so it is
  // clamped to 23:59:59.999.
  if (ms >= kMsPorDia) ms = kMsPorDia - 1;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilDeDias(static_cast<std::int64_t>(inteiro) - kDiasOrigem, y, m, d);
  char texto[64];
  std::snprintf(texto, sizeof texto, "%04lld/%02u/%02u %02d:%02d:%02d.%03d",
                static_cast<long long>(y), m, d, static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000));
  return texto;
}

std::optional<TMkDateTime> mkStrToDate(std::string_view texto) {
  const std::string_view t = Apara(texto);
  std::size_t pos = 0;
  int y = 0, m = 0, d = 0;
  std::int64_t ms = 0;
  // Without a slash the text is a time alone, and only the fraction is returned: "12:00" gives
  // 0.5, on day 0.
  if (t.find('/') == std::string_view::npos) {
    if (!LeHora(t, 0, ms)) return std::nullopt;
    return TMkDateTime{static_cast<double>(ms) / kMsPorDia};
  }
  // The year takes up to four digits, and the month and day one or two each.
  if (!Digitos(t, pos, 4, y) || pos >= t.size() || t[pos++] != '/' || !Digitos(t, pos, 2, m) ||
      pos >= t.size() || t[pos++] != '/' || !Digitos(t, pos, 2, d)) {
    return std::nullopt;
  }
  // Year 0 and below are refused. The month is checked before DiasNoMes indexes with it, and 1900
  // is not a leap year, so its day 29 of month 2 is refused.
  if (y < 1 || m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DiasNoMes(y, m)) {
    return std::nullopt;
  }
  if (pos < t.size()) {
    // The date and the time must be separated by one or more spaces; a tab there is refused.
    if (t[pos] != ' ') return std::nullopt;
    while (pos < t.size() && t[pos] == ' ') ++pos;
    if (!LeHora(t, pos, ms)) return std::nullopt;
  }
  const double dia =
      static_cast<double>(DiasDeCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) +
                          kDiasOrigem);
  const double fracao = static_cast<double>(ms) / kMsPorDia;
  // For negative days the fraction is subtracted, mirroring the fabs in mkDateToStr, so day -1 at
  // 06:00 gives -1.25.
  return TMkDateTime{dia >= 0 ? dia + fracao : dia - fracao};
}

}  // namespace ferlun
