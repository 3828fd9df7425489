#include "ferlun/host/grava_registro_ew.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// Entries go to a file of the test's folder; the process's KOVRA_EVENTLOG comes back after.
class GravaRegistroEWTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* v = std::getenv("KOVRA_EVENTLOG")) antigo_ = v;
    setenv("KOVRA_EVENTLOG", At("eventos.log").c_str(), 1);
  }
  void TearDown() override {
    if (antigo_) {
      setenv("KOVRA_EVENTLOG", antigo_->c_str(), 1);
    } else {
      unsetenv("KOVRA_EVENTLOG");
    }
    TempDirTest::TearDown();
  }
  std::optional<std::string> antigo_;
};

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
    EXPECT_TRUE(GravaRegistroEW("Instalador", "texto", c.tipo));
    esperado += c.linha;
  }
  EXPECT_EQ(Read(At("eventos.log")), esperado);
}

}  // namespace
}  // namespace ferlun
