/*
 * Runs both money formatters over one table, so each input shows how EditaValor's thousands dots
 * and Dollar's plain digits differ.
 */
#include "ferlun/helpers/lib_valores.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibValores, EditaValorAndDollar) {
  struct Case {
    std::string_view centavos;
    std::string edita;
    std::string dollar;
  };
  // Empty input is the one case that differs beyond the dots: EditaValor keeps "" while Dollar
  // pads to "0,00".
  const Case cases[] = {
      {"123456", "1.234,56", "1234,56"},
      {"5", "0,05", "0,05"},
      {"0", "0,00", "0,00"},
      {"", "", "0,00"},
      {"12", "0,12", "0,12"},
      {"123", "1,23", "1,23"},
      {"000123", "1,23", "1,23"},
      {"12345", "123,45", "123,45"},
      {"123456789", "1.234.567,89", "1234567,89"},
      {"1.234,56", "1.234,56", "1234,56"},   // formatting removed first
      {" 00 ", "0,00", "0,00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditaValor(c.centavos), c.edita) << c.centavos;
    EXPECT_EQ(Dollar(c.centavos), c.dollar) << c.centavos;
  }
}

}  // namespace
}  // namespace ferlun
