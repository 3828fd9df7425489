#include "ferlun/helpers/lib_backup.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// An installation root with its comunic.cnf; copies named from a clock the test sets.
class BackupComunicTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(At("config"));
    Put(At("config/comunic.cnf"), "registros");
  }
  // The local time of 2026-03-01 10:20:<segundo>.
  static std::time_t Hora(int segundo) {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = segundo;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
  // The names in <root>/backup, sorted.
  std::vector<std::string> Copias() {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(At("backup"))) {
      nomes.push_back(e.path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
  std::time_t agora_ = Hora(5);
  BackupComunic backup_{[this] { return agora_; }};
};

// However many copies are there, the oldest go until 29 remain, then the new one is added.
TEST_F(BackupComunicTest, KeepsAtMost30Copies) {
  for (int existentes : {0, 1, 29, 30, 31, 40}) {
    SCOPED_TRACE(existentes);
    fs::remove_all(At("backup"));
    fs::create_directory(At("backup"));
    for (int i = 0; i < existentes; ++i) {  // made in name order: older names are older files
      Put(At("backup/comunic.cnf.2025010100" + std::to_string(1000 + i).substr(1)), "antiga");
    }
    BackupComunic backup([this] { return agora_; });
    ASSERT_TRUE(backup.BackUp(dir_));
    const std::vector<std::string> copias = Copias();
    const int esperadas = std::min(existentes + 1, 30);
    ASSERT_EQ(copias.size(), static_cast<std::size_t>(esperadas));
    EXPECT_EQ(copias.back(), "comunic.cnf.20260301102005");
    EXPECT_EQ(Read(At("backup/" + copias.back())), "registros");
    if (existentes >= 30) {  // the survivors are the newest ones
      EXPECT_EQ(copias.front(),
                "comunic.cnf.2025010100" + std::to_string(1000 + existentes - 29).substr(1));
    }
  }
}

// One copy per package life: a call while the mark is set clears it instead.
TEST_F(BackupComunicTest, OneCopyThenTheMarkIsCleared) {
  EXPECT_TRUE(backup_.BackUp(dir_));
  EXPECT_TRUE(backup_.Feito());
  agora_ = Hora(6);
  EXPECT_FALSE(backup_.BackUp(dir_));
  EXPECT_FALSE(backup_.Feito());
  EXPECT_EQ(Copias(), std::vector<std::string>{"comunic.cnf.20260301102005"});
  agora_ = Hora(7);
  EXPECT_TRUE(backup_.BackUp(dir_));
  EXPECT_EQ(Copias().size(), 2u);
}

// Two packages copying in the same second: the first copy stays as it was.
TEST_F(BackupComunicTest, ACopyOfTheSameSecondIsNeverReplaced) {
  EXPECT_TRUE(backup_.BackUp(dir_));
  Put(At("config/comunic.cnf"), "mudou");
  BackupComunic outro([this] { return agora_; });
  EXPECT_FALSE(outro.BackUp(dir_));
  EXPECT_FALSE(outro.Feito());
  EXPECT_EQ(Copias(), std::vector<std::string>{"comunic.cnf.20260301102005"});
  EXPECT_EQ(Read(At("backup/comunic.cnf.20260301102005")), "registros");
}

TEST_F(BackupComunicTest, NothingWithoutTheFileAndFoldersFoundInAnyCase) {
  BackupComunic vazio;
  EXPECT_FALSE(vazio.BackUp(At("outra")));
  fs::remove(At("config/comunic.cnf"));
  EXPECT_FALSE(backup_.BackUp(dir_));
  EXPECT_FALSE(fs::exists(At("backup")));

  Put(At("config/Comunic.CNF"), "registros");
  fs::create_directory(At("BackUp"));
  EXPECT_TRUE(backup_.BackUp(dir_));
  EXPECT_TRUE(fs::exists(At("BackUp/comunic.cnf.20260301102005")));
  EXPECT_FALSE(fs::exists(At("backup")));
}

}  // namespace
}  // namespace ferlun
