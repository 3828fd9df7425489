/*
 * Tests the module bootstrap: the identity banner and its overflow result, the major-version parse
 * over edge inputs, and the three ways QX_BasicoInicializaInterno can end. Hub builds the one
 * metadata record every test shares. The death tests run each start inside EXPECT_EXIT's child
 * process and set KOVRA_DIR there, so the working directory, the environment and the exit that a
 * start changes stay out of the test runner. A wrong record size and a root that cannot be entered
 * end with status 1, while a full start returns and is then checked.
 */
#include "basico/bootstrap.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace {

// Value-initialized, so every pointer field not set here is null. The description's last " - "
// gives the short name "Mirvak", number 329 shows as "ID:329", and the major version 8 turns key
// storage on.
QX_BASICO_META Hub(int* trace = nullptr) {
  QX_BASICO_META m{};
  m.versao = "8.0.0.1";
  m.descricao = "Módulo Kovra - Mirvak";
  m.sabor = "simulado";
  m.hash = "f9d00498e4d4";
  // Read as year 2024, month 06 and day 06, which the banner prints as "06/06/2024".
  m.data = "20240606";
  m.arquitetura = "x86-32";
  m.sistema = "windows";
  m.compilador = "msvc9";
  m.tipo = 1;
  m.numero = 329;
  m.trace_console = trace;
  return m;
}

TEST(BootstrapTest, BannerOfTheHub) {
  char banner[251];
  // The "rs" after "x86-32" is the fixed 'r' followed by the first letter of the flavour
  // "simulado".
  ASSERT_EQ(basico::BuildBanner(Hub(), banner), QX_OK);
  EXPECT_STREQ(banner,
               "Description: Módulo Kovra - Mirvak (f9d00498e4d4; x86-32rs; msvc9; ID:329)\n"
               "Version: 8.0.0.1 - 06/06/2024");
  // Twenty bytes cannot hold the banner, so the text is cut and the result is QX_ERANGE.
  char small[20];
  EXPECT_EQ(basico::BuildBanner(Hub(), small), QX_ERANGE);
}

TEST(BootstrapTest, MajorVersion) {
  // At most four digits are read ("123456.1" gives 1234), a null version is read as "" and gives
  // 0, and a non-digit first character ("x.1") also gives 0.
  const struct {
    const char* version;
    int major;
  } cases[] = {{"8.0.0.1", 8}, {"10.1", 10}, {"7.9.9.9", 7}, {"  12.3", 12}, {"123456.1", 1234},
               {"", 0}, {nullptr, 0}, {"x.1", 0}};
  for (const auto& c : cases) EXPECT_EQ(basico::MajorVersion(c.version), c.major) << c.version;
}

class BootstrapDeathTest : public qxpr::testing::TempDirTest {};

TEST_F(BootstrapDeathTest, ARecordOfAnotherSizeEndsTheProcess) {
  const QX_BASICO_META meta = Hub();
  // The size check comes before anything else, so the start ends through Fatal with status 1.
  EXPECT_EXIT(QX_BasicoInicializaInterno(&meta, sizeof meta - 1), ::testing::ExitedWithCode(1), "");
}

// The "missing" folder is never created, so BK_KovraPathChdir fails and the start ends with status
// 1.
TEST_F(BootstrapDeathTest, ARootThatCannotBeEnteredEndsTheProcess) {
  const QX_BASICO_META meta = Hub();
  EXPECT_EXIT(
      {
        setenv("KOVRA_DIR", At("missing").c_str(), 1);
        QX_BasicoInicializaInterno(&meta, sizeof meta);
      },
      ::testing::ExitedWithCode(1), "");
}

// A whole start in a new installation root (its "etc" folder holds the data key files): the root
// becomes the working directory, the crash-report folder and the audit file appear, the kind and
// the trace switch are kept.
TEST_F(BootstrapDeathTest, AStartInAFreshRoot) {
  std::filesystem::create_directory(At("etc"));
  // Starts at -1, so the check below can only pass once the bootstrap has written 1 into it.
  int trace = -1;
  const QX_BASICO_META meta = Hub(&trace);
  EXPECT_EXIT(
      {
        setenv("KOVRA_DIR", dir_.c_str(), 1);
        setenv("KOVRA_KEYSTORE_DIR", At("keystore").c_str(), 1);
        setenv("KOVTRACE", "ON", 1);
        QX_BasicoInicializaInterno(&meta, sizeof meta);
        bool audit = false;
        for (const auto& f : std::filesystem::directory_iterator(At("audit"))) {
          // The audit file is named with the module number in three digits.
          audit = audit || f.path().string().ends_with(".329");
        }
        const bool ok = std::filesystem::current_path() == std::filesystem::path(dir_) &&
                        std::filesystem::is_directory(At("erro")) && audit &&
                        QX_BasicoTipoModulo() == 1 && trace == 1;
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
