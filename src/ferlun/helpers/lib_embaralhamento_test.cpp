#include "ferlun/helpers/lib_embaralhamento.h"

#include <array>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibEmbaralhamento, EncriptaAndDesencripta) {
  struct Case {
    std::string plain;
    std::string scrambled;
  };
  const Case cases[] = {
      {"", ""},
      {"A", "C0"},
      {"AB", "C001"},
      {std::string("\0\xFF", 2), "7F59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encripta(c.plain), c.scrambled);
    EXPECT_EQ(Desencripta(c.scrambled), c.plain) << c.scrambled;
  }
  EXPECT_EQ(Desencripta("c001"), "AB");
  EXPECT_EQ(Desencripta("C001F"), "AB");  // odd last digit ignored
  const std::string texto = "hash;dados;12 ÇÃO";
  EXPECT_EQ(Desencripta(Encripta(texto)), texto);
}

TEST(LibEmbaralhamento, WideChainUsesTheLowByteOfThePreviousResult) {
  // 'A' (0x41): (0x41 ^ 0x2C) + 0x53 = 0xC0. Then 0x0142: (0x0142 ^ 0x2C) + 0x53 = 0x01C1,
  // ^ 0xC0 = 0x0101.
  EXPECT_EQ(CodificaW(u"A\u0142"), u"\u00C0\u0101");
  EXPECT_EQ(DecodificaW(u"\u00C0\u0101"), u"A\u0142");
  const std::u16string texto = u"Configuração \uFFFF\u0000x";
  EXPECT_EQ(DecodificaW(CodificaW(texto)), texto);
  // Characters below 256 scramble as Encripta's bytes do.
  EXPECT_EQ(CodificaW(u"AB"), u"\u00C0\u0001");
}

TEST(LibEmbaralhamento, CodificaKovraScramblesAfterTheLengthByte) {
  // The company file carries "47205913" scrambled this way at offset 28.
  std::array<std::uint8_t, 10> buffer{8, '4', '7', '2', '0', '5', '9', '1', '3', 0xEE};
  ASSERT_TRUE(CodificaKovra(std::span(buffer).first(9), 8));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 10>{8, 0x2A, 0x01, 0x31, 0x1F, 0x36, 0x03, 0x2E,
                                                  0x01, 0xEE}));

  std::array<std::uint8_t, 4> pequeno{3, 'a', 'b', 'c'};
  EXPECT_FALSE(CodificaKovra(pequeno, 4));  // 1 + 4 bytes do not fit
  EXPECT_FALSE(CodificaKovra({}, 0));
  EXPECT_EQ(pequeno, (std::array<std::uint8_t, 4>{3, 'a', 'b', 'c'}));
  EXPECT_TRUE(CodificaKovra(pequeno, 0));
  EXPECT_EQ(pequeno, (std::array<std::uint8_t, 4>{3, 'a', 'b', 'c'}));
}

}  // namespace
}  // namespace ferlun
