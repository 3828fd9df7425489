/*
 * Checks two helpers of the stop. The first reads the stop time from INI files written into the
 * fixture's temporary directory. The second builds the final text with its singular and plural.
 */
#include "mirvak/shutdown.h"

#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace mirvak {
namespace {

class TempoParada : public qxpr::testing::TempDirTest {};

TEST_F(TempoParada, SecondsFromKovracfgWithADefaultAndNoNegativeWait) {
  struct Caso {
    const char* ini;  // null: no file
    int segundos;
  };
  // The cases cover a missing file and a missing key, valid values, a negative value clamped to 0,
  // and a non-numeric value or wrong section falling back to 10.
  const Caso casos[] = {
      {nullptr, 10},
      {"[Mirvak]\nContadores=1\n", 10},
      {"[Mirvak]\nTempoParadaSegundos=3\n", 3},
      {"[Mirvak]\nTempoParadaSegundos=0\n", 0},
      {"[Mirvak]\nTempoParadaSegundos=-5\n", 0},
      {"[Mirvak]\nTempoParadaSegundos=dez\n", 10},
      {"[Outra]\nTempoParadaSegundos=3\n", 10},
  };
  int n = 0;
  for (const Caso& c : casos) {
    // Each case gets its own file name, so a file written for one case never answers for a later
    // case that writes none.
    const std::string arquivo = At("kovracfg" + std::to_string(n++) + ".ini");
    if (c.ini != nullptr) Put(arquivo, c.ini);
    EXPECT_EQ(LeTempoParada(arquivo.c_str()), c.segundos) << (c.ini ? c.ini : "(no file)");
  }
}

TEST(TextoParada, CountsWhatIsLeftForRecovery) {
  // Both 0 and 12 take the plural; only 1 takes the singular.
  EXPECT_STREQ(TextoParadaConcluida(0).data(),
               "Parada concluida: 0 transacoes em voo deixadas para recuperacao");
  EXPECT_STREQ(TextoParadaConcluida(1).data(),
               "Parada concluida: 1 transacao em voo deixada para recuperacao");
  EXPECT_STREQ(TextoParadaConcluida(12).data(),
               "Parada concluida: 12 transacoes em voo deixadas para recuperacao");
}

}  // namespace
}  // namespace mirvak
