/*
 * Table-driven tests of the signatures DiretivasFormato builds and of MesmasDiretivas deciding
 * whether a translation may stand for a formatted original. They show that flags, widths and "%%"
 * do not count, while the order, the number and the conversion of the directives do.
 */
#include "ferlun/messages/diretivas_formato.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(DiretivasFormato, Signatures) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"Sim", ""},
      {"100%% certo", ""},
      {"[%s] [CÓDIGO ERRO:%d]", "s|d"},
      {"%-10.2f %5s %ld %*d %.*s %hhu %zu %llx", "f|s|ld|*d|*s|hhu|zu|llx"},
      {"fim %", nullptr},
      {"%n", nullptr},
      {"%1$s", nullptr},
      {"%q", nullptr},
      {"100% de", "d"},  // a space flag: this is a directive
  };
  for (const Case& c : cases) {
    const auto got = DiretivasFormato(c.text);
    // A null expected value means the text must be refused. ASSERT_TRUE ends the test before *got
    // is read from an empty optional.
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST(DiretivasFormato, TranslationMustAskForTheSameValues) {
  struct Case {
    const char* original;
    const char* translation;
    bool same;
  };
  // "%-20s" and "%04d" reduce to "s|d" like the original's "%s" and "%d", so padding in a
  // translation is accepted.
  const Case cases[] = {
      {"ERRO: [%s] [CÓDIGO ERRO:%d]", "ERROR: [%s] [ERROR CODE:%d]", true},
      {"ERRO: [%s] [CÓDIGO ERRO:%d]", "ERROR: [%-20s] [ERROR CODE:%04d]", true},
      {"ERRO: [%s] [CÓDIGO ERRO:%d]", "ERROR CODE:%d [%s]", false},  // order swapped
      {"ERRO: [%s] [CÓDIGO ERRO:%d]", "ERROR: [%s]", false},
      {"ERRO: [%s] [CÓDIGO ERRO:%d]", "ERROR: [%s] [%d] %s", false},
      {"Sim", "Yes", true},
      {"Sim", "Yes %s", false},
      {"Sim", "Yes %n", false},
      {"[%s]", "[%s] 100%%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MesmasDiretivas(c.original, c.translation), c.same) << c.translation;
  }
}

}  // namespace
}  // namespace ferlun
