/*
 * Checks UTF-8 validation on each kind of malformed sequence, counting of characters rather than
 * bytes, and CopiaTextoC's cuts at buffer sizes around multi-byte characters.
 */
#include "ferlun/helpers/texto_utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(TextoUtf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ATENÇÃO", true},
      {"\xE2\x82\xAC", true},          // €
      {"\xF0\x9F\x98\x80", true},      // 4-byte character
      {"\xC3", false},                 // cut off
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong, 3 bytes
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"abc\x80", false},              // stray continuation byte
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Valido(c.text), c.valid) << c.text;
}

TEST(TextoUtf8, CharactersAreCountedNotBytes) {
  EXPECT_EQ(CaracteresUtf8(""), 0u);
  EXPECT_EQ(CaracteresUtf8("abc"), 3u);
  // Each accented letter takes two bytes, so these 15 bytes count as 9 characters.
  EXPECT_EQ(CaracteresUtf8("ÁÉÍÓÚÇ123"), 9u);
  EXPECT_EQ(CaracteresUtf8("\xE2\x82\xAC\xF0\x9F\x98\x80"), 2u);  // three and four bytes
}

TEST(TextoUtf8, CopyCutsOnCharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string expected;
  };
  // Size 3 allows two bytes, which would split "ã" (C3 A3), so only "N" stays. The 4-byte
  // character needs size 5.
  const Case cases[] = {
      {"Não", 5, "Não"},   // 4 bytes + NUL fit
      {"Não", 4, "Nã"},
      {"Não", 3, "N"},     // "ã" would not fit whole
      {"Não", 2, "N"},
      {"Não", 1, ""},
      {"SEGURANÇA", 100, "SEGURANÇA"},
      {"\xF0\x9F\x98\x80x", 4, ""},
      {"\xF0\x9F\x98\x80x", 5, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // Four '#' bytes past `size` reveal any write beyond the allowed bytes, checked through
    // out[c.size].
    std::string out(c.size + 4, '#');
    const std::size_t n = CopiaTextoC(c.text, out.data(), c.size);
    EXPECT_EQ(n, c.expected.size()) << c.text << " in " << c.size;
    EXPECT_EQ(std::string(out.c_str()), c.expected) << c.text << " in " << c.size;
    EXPECT_EQ(out[c.size], '#') << "wrote past the buffer";
  }
  EXPECT_EQ(CopiaTextoC("abc", nullptr, 10), 0u);
  char untouched = '#';
  // Size 0 leaves no room even for the NUL, so the single byte must stay untouched.
  EXPECT_EQ(CopiaTextoC("abc", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace ferlun
