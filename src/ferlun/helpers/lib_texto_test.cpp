/*
 * Table tests for the text helpers, each row naming the call it makes so a failing EXPECT points
 * to it. The rows centre on the UTF-8 rules (cuts stopping before a two-byte ã or ç, starts moved
 * past one, case folding of accented capitals) and on buffer limits. The buffer tests pass a span
 * one byte shorter than their string and check that the trailing guard byte is never overwritten,
 * so any write past the span shows up.
 */
#include "ferlun/helpers/lib_texto.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

// One row: a call described by its name and arguments, and the text it must give.
struct CasoTexto {
  const char* chamada;
  // A lambda per row lets rows call functions with different argument lists while the loop
  // compares every result in one way.
  std::function<std::string()> resultado;
  std::string esperado;
};

TEST(LibTexto, TextFunctions) {
  // In the cut rows ã and ç take two bytes each, so a width ending inside one keeps only the
  // letters before it; the RemoveAcento row with è, ñ, € and a lone 0xFF checks that characters
  // outside the table, malformed bytes included, come back unchanged.
  const CasoTexto casos[] = {
      {"LPad(ab,5)", [] { return LPad("ab", 5); }, "   ab"},
      {"LPad cut", [] { return LPad("abcdef", 3); }, "abc"},
      {"LPad cut before ã", [] { return LPad("Nã", 2); }, " N"},
      {"RPad(ab,4)", [] { return RPad("ab", 4); }, "ab  "},
      {"RPad cut before ç", [] { return RPad("aç", 2); }, "a "},
      {"CompletaZero", [] { return CompletaZero("123"); }, "000000000000123"},
      {"CompletaZero long", [] { return CompletaZero("1234567890123456"); }, "1234567890123456"},
      {"CompletaZeroX", [] { return CompletaZeroX("7", 3); }, "007"},
      {"StrZero", [] { return StrZero(42, 5); }, "00042"},
      {"StrZero negative", [] { return StrZero(-5, 4); }, "00-5"},
      {"StrZero long", [] { return StrZero(12345, 3); }, "12345"},
      {"Replicate", [] { return Replicate('*', 3); }, "***"},
      {"Space", [] { return Space(2); }, "  "},
      {"LeftString", [] { return LeftString("abc", 2); }, "ab"},
      {"LeftString inside ã", [] { return LeftString("Não", 2); }, "N"},
      {"RightString", [] { return RightString("abcd", 2); }, "cd"},
      {"RightString inside ã", [] { return RightString("Não", 2); }, "o"},
      {"RightString all", [] { return RightString("ab", 9); }, "ab"},
      {"MidString", [] { return MidString("abcdef", 2, 3); }, "bcd"},
      {"MidString start 0", [] { return MidString("abc", 0, 2); }, "ab"},
      {"MidString past end", [] { return MidString("abc", 4, 2); }, ""},
      {"MidString start inside ã", [] { return MidString("Não!", 3, 5); }, "o!"},
      {"RemoveEspaco", [] { return RemoveEspaco(" a b  c "); }, "abc"},
      {"RemoveFormato", [] { return RemoveFormato("  (11) 2.3/4-5:6,7\\8  "); }, "11 2345678"},
      {"RemoveAcento", [] { return RemoveAcento("àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ"); },
       "aaeouaoaeioucuAAEOUAOAEIOUCU"},
      {"RemoveAcento keeps others", [] { return RemoveAcento("Ação è ñ €\xFF"); },
       "Acao è ñ €\xFF"},
      {"CopyStrChar stop", [] { return CopyStrChar(std::string_view("ab;cd"), ';', 10); }, "ab"},
      {"CopyStrChar NUL", [] { return CopyStrChar(std::string_view("ab\0cd", 5), ';', 10); }, "ab"},
      {"CopyStrChar n", [] { return CopyStrChar(std::string_view("abcd"), ';', 3); }, "abc"},
      {"CopyStrChar n inside ç", [] { return CopyStrChar(std::string_view("aç"), ';', 2); }, "a"},
      {"CopyStrChar buffer end", [] { return CopyStrChar(std::string_view("ab"), ';', 10); }, "ab"},
      {"CopyStrFixo", [] { return CopyStrFixo(std::string_view("a\0bc", 4), 3); },
       std::string("a\0b", 3)},
      {"CopyStrFixo short buffer", [] { return CopyStrFixo(std::string_view("ab"), 5); }, "ab"},
      {"CopyPrefixo", [] { return CopyPrefixo("X=1;PORTA=3000;Y", "PORTA=", 10); }, "3000"},
      {"CopyPrefixo n", [] { return CopyPrefixo("PORTA=3000", "PORTA=", 2); }, "30"},
      {"CopyPrefixo absent", [] { return CopyPrefixo("X=1", "PORTA=", 10); }, ""},
  };
  for (const CasoTexto& c : casos) EXPECT_EQ(c.resultado(), c.esperado) << c.chamada;
}

TEST(LibTexto, Predicates) {
  struct Caso {
    const char* chamada;
    bool resultado;
    bool esperado;
  };
  // The empty element serves the "none" row: "master" matches no item only because the empty one
  // is skipped.
  const std::vector<std::string> lista = {"VISA", "", "Cartão"};
  // The Like rows trace the pattern rules: "ab*x" succeeds at '*' before x is reached, "AB?*"
  // skips '?' past the text's end then stops at '*', and "?" matches ç as one decoded character,
  // not one byte.
  const Caso casos[] = {
      {"IsNumeric digits", IsNumeric("0123"), true},
      {"IsNumeric empty", IsNumeric(""), true},
      {"IsNumeric sign", IsNumeric("-1"), false},
      {"IsNumeric space", IsNumeric("1 2"), false},
      {"IsTextPChar", IsTextPChar(std::string_view("ab1;"), 3), true},
      {"IsTextPChar ;", IsTextPChar(std::string_view("ab1;"), 4), false},
      {"IsTextPChar past buffer", IsTextPChar(std::string_view("ab"), 3), false},
      {"Like ?", Like("ABC", "a?c"), true},
      {"Like *", Like("ABCDEF", "ab*x"), true},
      {"Like shorter pattern", Like("ABC", "AB"), false},
      {"Like longer ? and *", Like("AB", "AB?*"), true},
      {"Like longer letter", Like("AB", "ABC"), false},
      {"Like mismatch", Like("ABC", "ABD"), false},
      {"Like accents ignore case", Like("AÇÃO", "aç?o"), true},
      {"Like multibyte ?", Like("ç", "?"), true},
      {"Like empty", Like("", ""), true},
      {"ContemStringNoVetor", ContemStringNoVetor("Cartao visa credito", lista), true},
      {"ContemStringNoVetor accents", ContemStringNoVetor("CARTÃO", lista), true},
      {"ContemStringNoVetor none", ContemStringNoVetor("master", lista), false},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.resultado, c.esperado) << c.chamada;
}

TEST(LibTexto, StrToIntZero) {
  struct Caso {
    std::string texto;
    int valor;
  };
  // The boundary rows check that INT_MAX and INT_MIN pass while one past INT_MAX gives 0, and that
  // '+' followed by nothing or by '-' is rejected.
  const Caso casos[] = {
      {"123", 123},           {"-45", -45},         {"+7", 7},
      {"", 0},                {"12a", 0},           {" 1", 0},
      {"+", 0},               {"+-1", 0},           {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN}, {"2147483648", 0}, {"99999999999999999999", 0},
  };
  for (const Caso& c : casos) EXPECT_EQ(StrToIntZero(c.texto), c.valor) << c.texto;
}

TEST(LibTexto, StringAsPCharStaysInsideItsBuffer) {
  struct Caso {
    std::string curta;  // length byte, then the text, the whole buffer
    std::string texto;
  };
  // A 5-byte buffer holds at most 4 text bytes, so a full text drops to 3 to leave room for the
  // NUL; in the ç row the last two bytes are one character, so both go and "ab" remains.
  const Caso casos[] = {
      {std::string("\x02" "ab##", 5), "ab"},
      {std::string("\x04" "abcd", 5), "abc"},       // full: one byte shorter
      {std::string("\x09" "abcd", 5), "abc"},       // length past capacity taken as full
      {std::string("\x04" "ab\xC3\xA7", 5), "ab"},  // full, ends in ç: the whole ç goes
      {std::string("\x00", 1), ""},
  };
  for (const Caso& c : casos) {
    // The span excludes the '#', so any write past the buffer would change buffer.back().
    std::string buffer = c.curta + "#";  // a guard byte past the buffer
    const std::string_view r = StringAsPChar(std::span<char>(buffer.data(), c.curta.size()));
    EXPECT_EQ(r, c.texto);
    // Buffers under 2 bytes are left untouched, so the length byte and the NUL are checked only
    // for larger ones.
    if (c.curta.size() >= 2) {
      EXPECT_EQ(static_cast<unsigned char>(buffer[0]), c.texto.size());
      EXPECT_EQ(buffer[c.texto.size() + 1], '\0');
    }
    EXPECT_EQ(buffer.back(), '#');
  }
}

TEST(LibTexto, ParseStrAndParsePV) {
  // ParseStr consumes the leading field and its separator; a separator that is absent hands over
  // the whole rest and empties the text.
  std::string texto = "a--b--c";
  EXPECT_EQ(ParseStr(texto, "--"), "a");
  EXPECT_EQ(texto, "b--c");
  EXPECT_EQ(ParseStr(texto, ";"), "b--c");
  EXPECT_EQ(texto, "");

  struct Caso {
    std::string buffer;  // the whole buffer
    std::string campo;
    std::string resto;
  };
  // The first row shows trimming happens before the split while the rest keeps its inner space,
  // and that the bytes after the NUL are ignored.
  const Caso casos[] = {
      {std::string("  12;ab ;c\0xyz", 14), "12", "ab ;c"},
      {std::string("solo \0", 6), "solo", ""},
      {"a;b", "a", "b"},          // no NUL: the buffer ends at its size
      {"sem fim", "sem fim", ""},  // no NUL, no ';'
      {";", "", ""},
  };
  for (const Caso& c : casos) {
    std::string buffer = c.buffer + "#";
    EXPECT_EQ(ParsePV(std::span<char>(buffer.data(), c.buffer.size())), c.campo) << c.buffer;
    // c_str reads the buffer up to the NUL ParsePV wrote, which is the rest left for the next
    // call.
    EXPECT_EQ(std::string(buffer.c_str()), c.resto) << c.buffer;
    EXPECT_EQ(buffer.back(), '#');
  }
}

}  // namespace
}  // namespace ferlun
