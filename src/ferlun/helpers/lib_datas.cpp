/*
 * Rewrites compact date and time digits into display form by taking fixed 1-based slices and
 * joining them with '/' or ':'. Delay polls a steady clock, sleeping 5 ms between polls.
 */
#include "ferlun/helpers/lib_datas.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace ferlun {

namespace {

// Characters `inicio`..`inicio` + `n` - 1 (1-based) of `texto`, as far as they exist.
std::string_view Trecho(std::string_view texto, std::size_t inicio, std::size_t n) {
  // A start past the end gives an empty slice, and substr shortens a slice that runs off the end,
  // so short texts never read out of range.
  if (inicio > texto.size()) return {};
  return texto.substr(inicio - 1, n);
}

// `a`, `b` and `c` joined by `separador`.
std::string Junta(std::string_view a, std::string_view b, std::string_view c, char separador) {
  std::string out(a);
  out += separador;
  out += b;
  out += separador;
  out += c;
  return out;
}

// hhmmss as hh:mm:ss.
std::string HoraHhmmss(std::string_view h) {
  return Junta(Trecho(h, 1, 2), Trecho(h, 3, 2), Trecho(h, 5, 2), ':');
}

// YYYYMMDD as DD/MM/YYYY.
std::string DataAaaammdd(std::string_view d) {
  return Junta(Trecho(d, 7, 2), Trecho(d, 5, 2), Trecho(d, 1, 4), '/');
}

}  // namespace

void ArrumaDataHora(std::string& data, std::string& hora) {
  if (data.size() == 8) {
    data = DataAaaammdd(data);
  } else if (!data.empty()) {
    // Any other non-empty length is read as YYMMDD: "261213" becomes "13/12/26".
    data = Junta(Trecho(data, 5, 2), Trecho(data, 3, 2), Trecho(data, 1, 2), '/');
  }
  if (hora.size() == 6) {
    hora = HoraHhmmss(hora);
  } else if (!hora.empty()) {
    // A five-digit time gets a leading zero: "94500" becomes "094500", then "09:45:00".
    hora = HoraHhmmss("0" + hora);
  }
}

void ArrumaMMDDAAAAhhmmss(std::string& data, std::string& hora) {
  data = DataAaaammdd(data);
  hora = HoraHhmmss(hora);
}

void ArrumaDDMMAAAAhhmmss(std::string& data, std::string& hora) {
  data = Junta(Trecho(data, 1, 2), Trecho(data, 3, 2), Trecho(data, 5, 4), '/');
  hora = HoraHhmmss(hora);
}

std::int64_t Delay(std::int64_t ms) {
  using Relogio = std::chrono::steady_clock;
  const Relogio::time_point inicio = Relogio::now();
  const auto passou = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio).count();
  };
  while (passou() < ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return passou();
}

}  // namespace ferlun
