#include "ferlun/helpers/lib_documentos.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(LibDocumentos, CheckDigits) {
  // 111.444.777-35: 1,1,1,4,4,4,7,7,7 weighted 10..2 sum to 162, r = 8, digit 3; with the 3
  // appended, weights 11..2 give 204, r = 6, digit 5.
  EXPECT_EQ(CalculaDigitoCPF("111444777", 9), 3);
  EXPECT_EQ(CalculaDigitoCPF("1114447773", 10), 5);
  EXPECT_EQ(CalculaDigitoCPF("11144477735", 9), 3);  // only the first n digits count
  EXPECT_EQ(CalculaDigitoCPF("", 5), 0);
  // 11.222.333/0001-81: weights 5,4,3,2,9,...,2 (back to 2 after 9).
  EXPECT_EQ(CalculaDigitoCNPJ("112223330001", 12), 8);
  EXPECT_EQ(CalculaDigitoCNPJ("1122233300018", 13), 1);
}

TEST(LibDocumentos, Verification) {
  struct Case {
    std::string_view texto;
    bool cpf;
    bool cnpj;
  };
  const Case cases[] = {
      {"111.444.777-35", true, false},
      {"11144477735", true, false},
      {" 111.444.777-35 ", true, false},
      {"111.444.777-36", false, false},
      {"111.444.777-53", false, false},
      {"11.222.333/0001-81", false, true},
      {"11222333000181", false, true},
      {"11.222.333/0001-82", false, false},
      {"00000000000000", true, false},   // all zeros: never a CNPJ
      {"", false, false},
      {"111 444 777 35", false, false},   // inner spaces are not formatting
      {"1122233300018", false, false},    // 13 digits
      {"A11.444.777-35", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerificaCPF(c.texto), c.cpf) << c.texto;
    EXPECT_EQ(VerificaCNPJ(c.texto), c.cnpj) << c.texto;
  }
}

TEST(LibDocumentos, Formatting) {
  struct Case {
    std::string_view texto;
    std::string cpf;
    std::string cnpj;
  };
  const Case cases[] = {
      {"11144477735", "111.444.777-35", "00.011.144/4777-35"},
      {"111.444.777-35", "111.444.777-35", "00.011.144/4777-35"},
      {"11222333000181", "11222333000181", "11.222.333/0001-81"},  // too long for a CPF
      {"35", "000.000.000-35", "00.000.000/0000-35"},
      {"", "", ""},
      {"12A", "12A", "12A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormataCPF(c.texto), c.cpf) << c.texto;
    EXPECT_EQ(FormataCNPJ(c.texto), c.cnpj) << c.texto;
  }
}

}  // namespace
}  // namespace ferlun
