// Builders of terminal requests for the hub's tests and fuzz targets (no test framework).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirvak::teste {

// A terminal request of `tipo`/`subtipo` from terminal "TERM0001" (route "007", request
// number 9) of `empresa`, header bytes 01 02, with the body strings `campos`, each ended by a
// zero, and `extra` bytes after them.
inline std::string Pedido(std::uint8_t tipo, std::uint8_t subtipo, const std::string& empresa,
                   const std::vector<std::string>& campos = {}, const std::string& extra = "") {
  std::string corpo;
  for (const std::string& c : campos) corpo += c + '\0';
  corpo += extra;
  std::string m = "\x01\x02";
  m += static_cast<char>(tipo);
  m += static_cast<char>(subtipo);
  m += "TERM0001007";
  m += '\x09';
  m += std::string(4, '\0');
  m += empresa;
  m += static_cast<char>(corpo.size() & 0xFF);
  m += static_cast<char>(corpo.size() >> 8);
  return m + corpo;
}

// The body of a wallet request of type `tipo`: two leading strings, the type, one skipped,
// product, sixth string, amount and what follows.
inline std::vector<std::string> Carteira(const std::string& tipo, const std::string& valor,
                                  std::vector<std::string> resto = {}) {
  std::vector<std::string> c = {"1", "ADM:op1;op2;op3;op4;op5;op6;op7", tipo, "x", "60140046",
                                "42", valor};
  c.insert(c.end(), resto.begin(), resto.end());
  return c;
}

}  // namespace mirvak::teste
