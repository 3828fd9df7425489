#include "ferlun/helpers/lib_range_bins.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ferlun/helpers/lib_texto.h"

namespace ferlun {

namespace {

constexpr std::size_t kDigitosBin = 9;
constexpr std::size_t kMinimoInicio = 6;

// The first 9 characters of `parte`, each "?" read as `coringa` and padded with `coringa` to 9,
// as a number; nothing when a character is not a digit.
std::optional<long> Limite(std::string_view parte, char coringa) {
  std::string digitos(parte.substr(0, kDigitosBin));
  std::replace(digitos.begin(), digitos.end(), '?', coringa);
  digitos.resize(kDigitosBin, coringa);
  long valor = 0;
  for (const char c : digitos) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

}  // namespace

bool VerificaRangeBins(std::string_view texto) {
  const std::size_t traco = texto.find('-');
  const std::string_view inicio = Trim(texto.substr(0, traco));
  std::string_view fim =
      traco == std::string_view::npos ? std::string_view() : Trim(texto.substr(traco + 1));
  if (fim.empty()) fim = inicio;
  if (std::min(inicio.size(), kDigitosBin) < kMinimoInicio) return false;
  const std::optional<long> de = Limite(inicio, '0');
  const std::optional<long> ate = Limite(fim, '9');
  return de && ate && *ate != 0 && *ate >= *de;
}

}  // namespace ferlun
