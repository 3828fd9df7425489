/*
 * Table-driven checks of the hexadecimal helpers: HexToInt and ConvBin2Hex, ConvZonado2Binario
 * writing into a bounded span, the wide zoned conversions in both directions, and Base32Decode.
 * Each case prints its input on failure.
 */
#include "ferlun/helpers/lib_hexadecimal.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibHexadecimal, HexToIntAndConvBin2Hex) {
  struct Case {
    std::string_view texto;
    std::int32_t valor;
  };
  // HexToInt keeps the low 32 bits as a signed value. "FFFFFFFF" therefore wraps to -1, and
  // "123456789" loses its leading '1'. A character that is not a hexadecimal digit adds 0, so "G1"
  // gives 1.
  const Case cases[] = {
      {"", 0},
      {"1F", 31},
      {"1f", 31},
      {"G1", 1},                   // not a hexadecimal digit: counts as 0
      {"7FFFFFFF", 0x7FFFFFFF},
      {"FFFFFFFF", -1},
      {"123456789", 0x23456789},   // low 32 bits kept
      {"FFFFFFFFFFFFFFFFFF", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexToInt(c.texto), c.valor) << c.texto;
  EXPECT_EQ(ConvBin2Hex(0), "00");
  EXPECT_EQ(ConvBin2Hex(0xAB), "AB");
  EXPECT_EQ(ConvBin2Hex(0x0F), "0F");
}

TEST(LibHexadecimal, ZonedToBinaryStaysInsideItsBuffer) {
  struct Case {
    std::string_view texto;
    std::size_t n;
    std::size_t tamanho;
    bool ok;
    std::vector<std::uint8_t> bytes;  // the whole buffer afterwards (0xEE untouched)
  };
  // Pairs land in reverse order: "1234" puts 0x12 in byte 1 and 0x34 in byte 0. In "ABCDE" the two
  // whole pairs fill bytes 1 and 0, and byte 2 keeps 0xEE. A failing case leaves every byte as it
  // was.
  const Case cases[] = {
      {"1234", 4, 2, true, {0x34, 0x12}},              // first pair in the last byte
      {"ABCDE", 5, 3, true, {0xCD, 0xAB, 0xEE}},       // odd last character ignored
      {"ab", 2, 1, true, {0x12}},                      // lower case: low four bits
      {"123456", 6, 2, false, {0xEE, 0xEE}},           // buffer too small
      {"12", 4, 2, false, {0xEE, 0xEE}},               // text shorter than n
      {"", 0, 0, true, {}},
  };
  for (const Case& c : cases) {
    // The buffer has one byte more than the span handed over, and every byte starts as 0xEE. A
    // write past the span shows up in buffer.back().
    std::vector<std::uint8_t> buffer(c.tamanho + 1, 0xEE);
    EXPECT_EQ(ConvZonado2Binario(c.texto, c.n, std::span(buffer).first(c.tamanho)), c.ok)
        << c.texto;
    EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + static_cast<long>(c.tamanho)),
              c.bytes)
        << c.texto;
    EXPECT_EQ(buffer.back(), 0xEE) << c.texto << ": wrote past the buffer";
  }
}

TEST(LibHexadecimal, WideZonedRoundTrip) {
  // Only the low byte of each wide character is written, so U+01FF becomes "FF". The reverse
  // accepts lower case and drops a trailing odd digit: "41ff4" gives 'A' and U+00FF.
  EXPECT_EQ(conv_binario_zonadoW(u"A\u01FF"), u"41FF");
  EXPECT_EQ(conv_zonado_binarioW(u"41ff4"), u"A\u00FF");
  EXPECT_EQ(conv_zonado_binarioW(conv_binario_zonadoW(u"Kovra")), u"Kovra");
}

TEST(LibHexadecimal, Base32Decode) {
  struct Case {
    std::string_view texto;
    std::string bytes;
  };
  // Every character carries 5 bits, and only whole bytes are kept. "MZXW6YQ" has 35 bits and gives
  // 4 bytes, while "M" has 5 bits and gives none. "MZXW6===" has 40 bits and gives 5 bytes.
  const Case cases[] = {
      {"MZXW6", "foo"},
      {"mzxw6", "foo"},
      {"MZXW6YQ", "foob"},
      {"MZXW6YTBOI", "foobar"},
      {"", ""},
      {"M", ""},                               // 5 bits: dropped
      {"MZXW6===", std::string("foo\0\0", 5)},  // padding counts as 0
  };
  for (const Case& c : cases) EXPECT_EQ(Base32Decode(c.texto), c.bytes) << c.texto;
}

}  // namespace
}  // namespace ferlun
