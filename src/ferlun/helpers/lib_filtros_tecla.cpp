/*
 * Key filters built on Filtra, which lets the five control keys pass before it asks the filter's
 * own test, so every Somente filter keeps them and zeroes anything else it refuses.
 * TamanhoMaximoCampo does not use Filtra and, once the field is full, keeps only backspace.
 * FiltraCaracteres decodes both UTF-8 strings with ProximoCaractere and checks each character
 * against the set.
 */
#include "ferlun/helpers/lib_filtros_tecla.h"

#include <string>

#include "ferlun/helpers/lib_texto.h"

namespace ferlun {

namespace {

bool Controle(char32_t c) {
  return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x1B;
}
bool Digito(char32_t c) { return c >= U'0' && c <= U'9'; }
bool Letra(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool Hexa(char32_t c) { return Digito(c) || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f'); }

// Zeroes `tecla` unless it is a control key always accepted or `aceita` holds for it.
template <typename Pred>
void Filtra(char32_t& tecla, Pred aceita) {
  // A zero key stays zero, because it is not a control key and no filter's test accepts it.
  if (!Controle(tecla) && !aceita(tecla)) tecla = 0;
}

}  // namespace

void SomenteNumeros(char32_t& tecla) { Filtra(tecla, Digito); }

void SomenteNumerosEx(char32_t& tecla, char32_t extra) {
  Filtra(tecla, [extra](char32_t c) { return Digito(c) || c == extra; });
}

void SomenteHexadecimalEx(char32_t& tecla, char32_t extra) {
  Filtra(tecla, [extra](char32_t c) { return Hexa(c) || c == extra; });
}

void SomenteLetras(char32_t& tecla) {
  Filtra(tecla, [](char32_t c) { return c == U' ' || Letra(c); });
}

void SomenteLetrasNumeros(char32_t& tecla) {
  Filtra(tecla, [](char32_t c) { return Letra(c) || Digito(c); });
}

void SomenteLetrasNumerosEspaco(char32_t& tecla) {
  Filtra(tecla, [](char32_t c) { return c == U' ' || Letra(c) || Digito(c); });
}

void SomenteAZ09(char32_t& tecla) { SomenteLetrasNumerosEspaco(tecla); }

void TamanhoMaximoCampo(std::size_t maximo, std::size_t atual, char32_t& tecla) {
  // Example: with maximo 3 and atual 3, both 'a' and tab become 0; with atual 2, both are kept.
  if (atual >= maximo && tecla != 0x08) tecla = 0;
}

bool FiltraCaracteres(std::string_view texto, std::string_view conjunto) {
  std::u32string aceitos;
  for (std::size_t pos = 0; pos < conjunto.size();) aceitos.push_back(ProximoCaractere(conjunto, pos));
  for (std::size_t pos = 0; pos < texto.size();) {
    // An empty texto skips the loop and returns true, and repeated characters in conjunto change
    // nothing.
    if (aceitos.find(ProximoCaractere(texto, pos)) == std::u32string::npos) return false;
  }
  return true;
}

}  // namespace ferlun
