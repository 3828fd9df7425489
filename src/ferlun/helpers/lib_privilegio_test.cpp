/*
 * Checks VerPrivilegio against a table of levels. VerPrivilegioEx must give the same answer and
 * show exactly one error box, with messages 16 and 30, only when refused. EstaExecutandoComoAdm is
 * compared with geteuid.
 */
#include "ferlun/helpers/lib_privilegio.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(VerPrivilegio, Levels) {
  // Level 2 refuses any operation other than 0, including -1. Level 4 refuses only operation 1.
  struct Case {
    int operacao;
    int nivel;
    bool permitido;
  } const cases[] = {
      {0, 2, true},  {1, 2, false}, {2, 2, false}, {1, 4, false}, {2, 4, true},
      {0, 4, true},  {1, 1, true},  {1, 3, true},  {-1, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerPrivilegio(c.operacao, c.nivel), c.permitido) << c.operacao << " " << c.nivel;
    // A new dialog service is made for each case, so boxes shown by an earlier case are not
    // counted.
    ServicoDialogoRoteiro dialogo;
    const TextoCatalogo texto = [](int n) { return "msg" + std::to_string(n); };
    EXPECT_EQ(VerPrivilegioEx(dialogo, texto, 7, c.operacao, c.nivel), c.permitido);
    if (c.permitido) {
      EXPECT_TRUE(dialogo.mostrados.empty());
    } else {
      ASSERT_EQ(dialogo.mostrados.size(), 1u);
      EXPECT_EQ(dialogo.mostrados[0].titulo, "msg16");
      EXPECT_EQ(dialogo.mostrados[0].texto, "msg30");
      EXPECT_EQ(dialogo.mostrados[0].icone, IconeDialogo::kErro);
    }
  }
}

TEST(EstaExecutandoComoAdm, EffectiveUser) { EXPECT_EQ(EstaExecutandoComoAdm(), ::geteuid() == 0); }

}  // namespace
}  // namespace ferlun
