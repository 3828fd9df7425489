/*
 * Checks the text form of TMkDateTime in both directions. The first table writes day counts with
 * mkDateToStr and reads each text back within 1e-9 day. The second feeds shorter or malformed
 * texts to mkStrToDate and, for those it accepts, compares the rewritten text.
 */
#include "ferlun/database/mk_datas.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(MkDatas, WritesAndReadsTheStoredText) {
  struct Caso {
    double dias;
    const char* texto;
  };
  // The last case is a negative count: day -1 is 1899/12/29, and its 0.25 fraction still reads as
  // 06:00 rather than being counted backwards from the day.
  const Caso casos[] = {
      {0.0, "1899/12/30 00:00:00.000"},
      {2.0, "1900/01/01 00:00:00.000"},
      {45000.5, "2023/03/15 12:00:00.000"},
      {45351.0 + (13 * 3600 + 5 * 60 + 7.25) / 86400.0, "2024/02/29 13:05:07.250"},
      {-1.25, "1899/12/29 06:00:00.000"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(mkDateToStr(TMkDateTime{c.dias}), c.texto) << c.dias;
    const auto lida = mkStrToDate(c.texto);
    ASSERT_TRUE(lida) << c.texto;
    // 1e-9 day is about 86 microseconds, which is finer than the written milliseconds.
    EXPECT_NEAR(lida->dias, c.dias, 1e-9) << c.texto;
  }
}

TEST(MkDatas, ParsesShorterFormsAndRefusesOthers) {
  struct Caso {
    const char* texto;
    bool valida;
    const char* escrita;  // mkDateToStr of what was read
  };
  const Caso casos[] = {
      {"2023/3/5", true, "2023/03/05 00:00:00.000"},
      {" 2023/03/15 08:30 ", true, "2023/03/15 08:30:00.000"},
      {"2023/03/15 08:30:01.5", true, "2023/03/15 08:30:01.500"},
      {"12:00", true, "1899/12/30 12:00:00.000"},
      {"2023/02/29", false, ""},
      {"2023/13/01", false, ""},
      {"2023/03/15 24:00", false, ""},
      {"2023-03-15", false, ""},
      {"15/03/2023x", false, ""},
      {"", false, ""},
      {"abc", false, ""},
  };
  for (const Caso& c : casos) {
    const auto lida = mkStrToDate(c.texto);
    ASSERT_EQ(lida.has_value(), c.valida) << c.texto;
    if (lida) {
      EXPECT_EQ(mkDateToStr(*lida), c.escrita) << c.texto;
    }
  }
}

}  // namespace
}  // namespace ferlun
