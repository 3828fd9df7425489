/*
 * Checks that each kind lands in the file as one line under the given source, with kinds 0 and 7
 * falling back to info.
 */
#include "ferlun/host/grava_registro_ew.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/host/arquivo_eventos_fixture.h"

namespace ferlun {
namespace {

// Entries go to a file of the test's folder.
using GravaRegistroEWTest = testing::ArquivoEventosTest;

TEST_F(GravaRegistroEWTest, KindsGiveSeveritiesUnderTheSource) {
  struct Case {
    int tipo;
    const char* linha;
  } const cases[] = {
      {0, "Instalador user.info: texto\n"},
      {1, "Instalador user.warning: texto\n"},
      {2, "Instalador user.err: texto\n"},
      {7, "Instalador user.info: texto\n"},
  };
  std::string esperado;
  for (const Case& c : cases) {
    // Every write must report success, and the lines build up in call order.
    EXPECT_TRUE(GravaRegistroEW("Instalador", "texto", c.tipo));
    esperado += c.linha;
  }
  EXPECT_EQ(Read(At("eventos.log")), esperado);
}

}  // namespace
}  // namespace ferlun
