#include "ferlun/helpers/lib_documentos.h"

#include <algorithm>

#include "ferlun/helpers/lib_texto.h"

namespace ferlun {

namespace {

// The check digit over the first `n` digits with weights 2, 3, ... from the last one
// backwards, the weight going back to 2 after `peso_maximo`.
int DigitoModulo11(std::string_view digitos, std::size_t n, int peso_maximo) {
  n = std::min(n, digitos.size());
  int soma = 0;
  int peso = 2;
  for (std::size_t i = n; i-- > 0;) {
    const char c = digitos[i];
    soma += peso * (c >= '0' && c <= '9' ? c - '0' : 0);
    peso = peso == peso_maximo ? 2 : peso + 1;
  }
  const int r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

bool ConfereDigitos(std::string_view digitos, int peso_maximo) {
  const std::size_t n = digitos.size();
  return n >= 2 && DigitoModulo11(digitos, n - 2, peso_maximo) == digitos[n - 2] - '0' &&
         DigitoModulo11(digitos, n - 1, peso_maximo) == digitos[n - 1] - '0';
}

// `texto` formatting removed, padded with zeros to `largura` and laid out by `mascara`
// ('N' a digit); the text as it came when it is not 1..`largura` digits.
std::string Formata(std::string_view texto, std::size_t largura, std::string_view mascara) {
  const std::string digitos = RemoveFormato(texto);
  if (digitos.empty() || digitos.size() > largura || !IsNumeric(digitos)) {
    return std::string(texto);
  }
  const std::string completo = std::string(largura - digitos.size(), '0') + digitos;
  std::string out;
  std::size_t i = 0;
  for (const char m : mascara) out += m == 'N' ? completo[i++] : m;
  return out;
}

constexpr int kPesoMaximoCPF = 1 << 30;  // the weights never go back
constexpr int kPesoMaximoCNPJ = 9;

}  // namespace

int CalculaDigitoCPF(std::string_view digitos, std::size_t n) {
  return DigitoModulo11(digitos, n, kPesoMaximoCPF);
}

bool VerificaCPF(std::string_view texto) {
  const std::string digitos = RemoveFormato(texto);
  return !digitos.empty() && IsNumeric(digitos) && ConfereDigitos(digitos, kPesoMaximoCPF);
}

std::string FormataCPF(std::string_view texto) { return Formata(texto, 11, "NNN.NNN.NNN-NN"); }

int CalculaDigitoCNPJ(std::string_view digitos, std::size_t n) {
  return DigitoModulo11(digitos, n, kPesoMaximoCNPJ);
}

bool VerificaCNPJ(std::string_view texto) {
  const std::string digitos = RemoveFormato(texto);
  return digitos.size() == 14 && IsNumeric(digitos) && digitos != "00000000000000" &&
         ConfereDigitos(digitos, kPesoMaximoCNPJ);
}

std::string FormataCNPJ(std::string_view texto) {
  return Formata(texto, 14, "NN.NNN.NNN/NNNN-NN");
}

}  // namespace ferlun
