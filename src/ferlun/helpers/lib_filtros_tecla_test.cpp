/*
 * Table-driven checks of the key filters and of FiltraCaracteres. Each filter case applies its
 * function to a copy of every key and expects the accepted keys to come back unchanged and the
 * refused keys to come back as 0.
 */
#include "ferlun/helpers/lib_filtros_tecla.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibFiltrosTecla, EachFilterKeepsOrZeroes) {
  struct Caso {
    const char* filtro;
    std::function<void(char32_t&)> aplica;
    std::u32string aceitas;
    std::u32string recusadas;
  };
  // These are the keys Controle lets through, so every Somente filter must keep all of them.
  const std::u32string controles = U"\b\t\n\r\x1B";
  const Caso casos[] = {
      {"SomenteNumeros", SomenteNumeros, U"059", U"a -.ç"},
      {"SomenteNumerosEx", [](char32_t& t) { SomenteNumerosEx(t, U','); }, U"09,", U".a "},
      {"SomenteHexadecimalEx", [](char32_t& t) { SomenteHexadecimalEx(t, U'-'); }, U"09afAF-",
       U"gG ."},
      {"SomenteLetras", SomenteLetras, U"azAZ ", U"09ç_"},
      {"SomenteLetrasNumeros", SomenteLetrasNumeros, U"azAZ09", U" ç-"},
      {"SomenteLetrasNumerosEspaco", SomenteLetrasNumerosEspaco, U"aZ0 ", U"ç-"},
      {"SomenteAZ09", SomenteAZ09, U"aZ9 ", U"ç/"},
      {"TamanhoMaximoCampo below", [](char32_t& t) { TamanhoMaximoCampo(3, 2, t); }, U"aç ", U""},
      {"TamanhoMaximoCampo reached", [](char32_t& t) { TamanhoMaximoCampo(3, 3, t); }, U"\b",
       U"a\t\r"},
  };
  for (const Caso& c : casos) {
    // The TamanhoMaximoCampo cases get no control keys added, because a full field refuses tab and
    // carriage return.
    const bool tamanho = std::string(c.filtro).starts_with("TamanhoMaximoCampo");
    for (char32_t k : c.aceitas + (tamanho ? U"" : controles)) {
      char32_t t = k;
      c.aplica(t);
      EXPECT_EQ(t, k) << c.filtro << " refused " << static_cast<unsigned>(k);
    }
    for (char32_t k : c.recusadas) {
      char32_t t = k;
      c.aplica(t);
      EXPECT_EQ(t, 0u) << c.filtro << " kept " << static_cast<unsigned>(k);
    }
  }
}

TEST(LibFiltrosTecla, FiltraCaracteres) {
  struct Caso {
    std::string texto;
    std::string conjunto;
    bool todos;
  };
  // The empty text matches any set. "c" does not match "ç", and a lone malformed byte is refused
  // because the set holds no such byte.
  const Caso casos[] = {
      {"", "", true},          {"123", "0123456789", true}, {"12a", "0123456789", false},
      {"ção", "çãoa", true},   {"c", "ç", false},           {"\xC3", "ç", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(FiltraCaracteres(c.texto, c.conjunto), c.todos) << c.texto;
}

}  // namespace
}  // namespace ferlun
