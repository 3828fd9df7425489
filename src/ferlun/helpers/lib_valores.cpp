#include "ferlun/helpers/lib_valores.h"

namespace ferlun {

namespace {

// The digits of `texto` without leading zeros, at least three of them (zeros added on the
// left), so that the last two are the cents.
std::string DigitosCentavos(std::string_view texto) {
  std::string digitos;
  for (const char c : texto) {
    if (c >= '0' && c <= '9' && !(c == '0' && digitos.empty())) digitos += c;
  }
  if (digitos.size() < 3) digitos.insert(0, 3 - digitos.size(), '0');
  return digitos;
}

}  // namespace

std::string EditaValor(std::string_view centavos) {
  if (centavos.empty()) return {};
  const std::string digitos = DigitosCentavos(centavos);
  const std::size_t inteiros = digitos.size() - 2;
  std::string out;
  for (std::size_t i = 0; i < inteiros; ++i) {
    if (i > 0 && (inteiros - i) % 3 == 0) out += '.';
    out += digitos[i];
  }
  return out + ',' + digitos.substr(inteiros);
}

std::string Dollar(std::string_view centavos) {
  std::string digitos = DigitosCentavos(centavos);
  digitos.insert(digitos.size() - 2, 1, ',');
  return digitos;
}

}  // namespace ferlun
