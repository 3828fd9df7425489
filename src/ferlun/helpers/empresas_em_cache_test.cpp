#include "ferlun/helpers/empresas_em_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

class EmpresasEmCacheTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(At("config"));
  }
  void Empresa(const std::string& codigo) {
    std::ofstream(At("config/" + codigo + ".cnf"), std::ios::binary) << std::string("\x10\x01", 2);
  }
};

TEST_F(EmpresasEmCacheTest, FollowsCompanyFilesCreatedDeletedAndRenamed) {
  EmpresasEmCache cache;
  Empresa("LOJA0001");
  EXPECT_EQ(cache.Empresas(dir_), std::vector<std::string>{"LOJA0001"});
  Empresa("LOJA0002");
  EXPECT_EQ(cache.Empresas(dir_).size(), 2u);
  std::filesystem::rename(At("config/LOJA0002.cnf"), At("config/LOJA0003.cnf"));
  std::vector<std::string> depois = cache.Empresas(dir_);
  std::sort(depois.begin(), depois.end());
  EXPECT_EQ(depois, (std::vector<std::string>{"LOJA0001", "LOJA0003"}));
  std::filesystem::remove(At("config/LOJA0001.cnf"));
  EXPECT_EQ(cache.Empresas(dir_), std::vector<std::string>{"LOJA0003"});
  EXPECT_TRUE(cache.Empresas(At("outra")).empty());  // another root, no folder
}

TEST_F(EmpresasEmCacheTest, AnUnchangedFolderIsNotListedAgain) {
  EmpresasEmCache cache;
  Empresa("LOJA0001");
  ASSERT_EQ(cache.Empresas(dir_).size(), 1u);
  // Rewritten in place: the folder does not change, so the list is the one already read.
  std::ofstream(At("config/LOJA0001.cnf"), std::ios::binary | std::ios::in) << "XX";
  EXPECT_EQ(cache.Empresas(dir_).size(), 1u);
  Empresa("LOJA0002");  // a change of the folder lists it again, the rewritten file now refused
  EXPECT_EQ(cache.Empresas(dir_), std::vector<std::string>{"LOJA0002"});
}

}  // namespace
}  // namespace ferlun
