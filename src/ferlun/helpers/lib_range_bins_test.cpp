#include "ferlun/helpers/lib_range_bins.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibRangeBins, VerificaRangeBins) {
  struct Case {
    std::string_view texto;
    bool valido;
  };
  const Case cases[] = {
      {"4?????", true},            // 400000000..499999999
      {"55555", false},            // start shorter than 6
      {"510000-500000", false},    // end below the start
      {"500000-510000", true},
      {"510000-510000", true},     // 510000000..510000999
      {"510000999-510000", true},
      {"5100009991-510000", true},  // only 9 characters of the start count
      {"000000-000000000", false},  // end zero
      {"000000", true},            // end read from the start: 000000999
      {"412345-", true},           // blank end: read from the start
      {" 412345 - 4124 ", true},
      {"4123?5-41240", true},
      {"", false},
      {"-499999", false},
      {"4A2345-499999", false},    // not digits
      {"412345-49X", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VerificaRangeBins(c.texto), c.valido) << c.texto;
}

}  // namespace
}  // namespace ferlun
