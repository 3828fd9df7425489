/*
 * Tests the daily reset sequence against a temporary root that holds a config folder, with a fixed
 * "today" supplied through a FonteDataHoje that reads dia_. The cases cover stepping the count on
 * the same day, restarting at 1 after another day, the first run with nothing stored, refusal of a
 * value whose hash no longer matches, and a root with no config folder.
 */
#include "ferlun/database/sequencial_reset.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ferlun/database/registro_maquina.h"
#include "ferlun/helpers/lib_embaralhamento.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The first day of a month, so the day before falls in the previous month, as the check at the end
// of NextNumberOfTheDay confirms.
constexpr sys_days kHoje{std::chrono::year{2026} / 3 / 1};

class SequencialResetTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // RegistroMaquina::Abre needs <root>/config to exist and be writable; without this folder
    // every call would fail.
    std::filesystem::create_directories(At("config"));
  }
  // The lambda reads dia_ each time it is called, so a test can move "today" after construction.
  FonteDataHoje hoje_ = [this] { return dia_; };
  sys_days dia_ = kHoje;
};

TEST_F(SequencialResetTest, NextNumberOfTheDay) {
  struct Caso {
    const char* nome;
    sys_days gravado;
    int n;
    int esperado;
  };
  // Stored 3 with today's date gives 4; any count stored under the day before gives 1, including
  // 0.
  const Caso casos[] = {
      {"today", kHoje, 3, 4},
      {"yesterday", kHoje - days{1}, 3, 1},
      {"across a month", kHoje - days{1}, 0, 1},
  };
  for (const Caso& c : casos) {
    ASSERT_TRUE(SetSequencialResetCfg(dir_, DataCurta(c.gravado), c.n)) << c.nome;
    std::string data;
    // Starting at -1 shows that the call really wrote n.
    int n = -1;
    ASSERT_TRUE(GetSequencialResetCfg(dir_, hoje_, data, n)) << c.nome;
    EXPECT_EQ(n, c.esperado) << c.nome;
    EXPECT_EQ(data, DataCurta(c.gravado)) << c.nome;
  }
  EXPECT_EQ(DataCurta(kHoje - days{1}), "28/02/2026");
}

TEST_F(SequencialResetTest, NothingStoredStartsTodayAtOne) {
  std::string data;
  int n = -1;
  // With nothing stored, Le gives empty text, so data becomes today and n goes from 0 to 1.
  ASSERT_TRUE(GetSequencialResetCfg(dir_, hoje_, data, n));
  EXPECT_EQ(data, "01/03/2026");
  EXPECT_EQ(n, 1);
  struct stat st{};
  // The first read creates the registry file through Abre, which uses mode 0600.
  ASSERT_EQ(::stat(ArquivoRegistro(dir_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SequencialResetTest, ChangedValueIsRefused) {
  const RegistroMaquina chave(dir_, std::string(kChaveRegistroPacote));
  ASSERT_TRUE(SetSequencialResetCfg(dir_, "01/03/2026", 3));
  const std::string claro = Desencripta(*chave.Le(kValorInfoConfig));
  // The stored hash is the text before the first ';'.
  const std::string hash = claro.substr(0, claro.find(';'));
  // Each value either keeps the old hash with changed data or lacks the second ';', so it fails
  // the hash check or the split.
  const std::string adulterados[] = {
      hash + ";01/03/2026;9",  // number raised without the hash
      hash + ";02/03/2026;3",  // date moved
      hash + ";01/03/2026",    // a part missing
      "lixo",
  };
  for (const std::string& valor : adulterados) {
    // Written with the same scrambling, so only the content check can reject it.
    ASSERT_TRUE(chave.Grava(kValorInfoConfig, Encripta(valor)));
    std::string data;
    int n = 0;
    EXPECT_FALSE(GetSequencialResetCfg(dir_, hoje_, data, n)) << valor;
  }
}

TEST_F(SequencialResetTest, KeyThatCannotBeOpenedFails) {
  std::filesystem::remove_all(At("config"));
  std::string data;
  int n = 0;
  EXPECT_FALSE(SetSequencialResetCfg(dir_, "01/03/2026", 3));
  EXPECT_FALSE(GetSequencialResetCfg(dir_, hoje_, data, n));
  // Abre checks the folder before creating anything, so failing calls leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(At("config")));
}

}  // namespace
}  // namespace ferlun
