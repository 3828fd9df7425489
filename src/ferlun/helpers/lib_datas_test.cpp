/*
 * Checks each date and time arranger against a table of inputs, short ones included, and checks
 * that Delay waits at least the time asked.
 */
#include "ferlun/helpers/lib_datas.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibDatas, Arrangers) {
  enum Funcao { kDataHora, kMmdd, kDdmm };
  struct Case {
    Funcao funcao;
    std::string data, hora;
    std::string data_esperada, hora_esperada;
  };
  // The "2612" date takes the YYMMDD branch: characters 5-6 are absent, giving "/12/26"; the time
  // "9" becomes "09", then "09::".
  const Case cases[] = {
      {kDataHora, "20261213", "134500", "13/12/2026", "13:45:00"},
      {kDataHora, "261213", "94500", "13/12/26", "09:45:00"},
      {kDataHora, "", "", "", ""},
      {kDataHora, "2612", "9", "/12/26", "09::"},   // short texts never read past their end
      {kMmdd, "20261213", "134500", "13/12/2026", "13:45:00"},
      {kMmdd, "", "", "//", "::"},
      {kDdmm, "13122026", "134500", "13/12/2026", "13:45:00"},
      {kDdmm, "131", "1345", "13/1/", "13:45:"},
  };
  for (const Case& c : cases) {
    std::string data = c.data;
    std::string hora = c.hora;
    switch (c.funcao) {
      case kDataHora: ArrumaDataHora(data, hora); break;
      case kMmdd: ArrumaMMDDAAAAhhmmss(data, hora); break;
      case kDdmm: ArrumaDDMMAAAAhhmmss(data, hora); break;
    }
    EXPECT_EQ(data, c.data_esperada) << c.funcao << " " << c.data;
    EXPECT_EQ(hora, c.hora_esperada) << c.funcao << " " << c.hora;
  }
}

TEST(LibDatas, DelayWaitsAtLeastTheTimeAsked) {
  EXPECT_GE(Delay(20), 20);
  // Zero and negative waits only need to return promptly; the 1000 ms bound is deliberately loose.
  EXPECT_LT(Delay(0), 1000);
  EXPECT_LT(Delay(-5), 1000);
}

}  // namespace
}  // namespace ferlun
