// Money texts of unit Lib: amounts in cents shown the Brazilian way.
#pragma once

#include <string>
#include <string_view>

namespace ferlun {

// The amount in cents `centavos` as a money text: "" stays ""; otherwise every character that
// is not a digit (formatting, spaces) and the leading zeros are dropped and the digits shown
// with a dot between thousands and a comma before the last two ("123456" gives "1.234,56",
// "5" gives "0,05", "0" gives "0,00").
std::string EditaValor(std::string_view centavos);

// The digits of `centavos` (other characters dropped) with a comma before the last two,
// padded to at least "0,0d" and without leading zeros before the comma ("123456" gives
// "1234,56", "" gives "0,00").
std::string Dollar(std::string_view centavos);

}  // namespace ferlun
