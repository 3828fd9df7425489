// The package loaded by path the way a host loads it, driven through looked-up symbols.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/ferlun.h"
#include "qxpr/shared_lib.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

class PacoteTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(pacote_.Load(FERLUN_SO, QX_DLL_SEARCH_OWN_DIR), QX_OK);
    ASSERT_EQ(pacote_.Function("LeMensagens", &le_), QX_OK);
    ASSERT_EQ(pacote_.Function("CarregaMsg", &carrega_), QX_OK);
  }

  // Message `numero` read through the package into a buffer of `tamanho` bytes.
  std::string Le(int32_t numero, uint32_t tamanho = FERLUN_TAM_TEXTO_MSG) {
    std::string buf(tamanho, '#');
    const int32_t n = le_(buf.data(), tamanho, numero);
    EXPECT_GE(n, 0);
    return std::string(buf.c_str());
  }

  qxpr::SharedLibrary pacote_;
  int32_t (*le_)(char*, uint32_t, int32_t) = nullptr;
  int32_t (*carrega_)() = nullptr;
};

TEST_F(PacoteTest, ExportsOnlyTheEntryPoints) {
  for (const char* name : {"CarregaPacote", "DescarregaPacote"}) {
    void* address = nullptr;
    EXPECT_EQ(QX_DllSymbol(pacote_.get(), name, &address), QX_OK) << name;
  }
  // The runtime linked into the package stays inside it.
  void* address = nullptr;
  EXPECT_EQ(QX_DllSymbol(pacote_.get(), "QX_InifileGetString", &address), QX_ENOENT);
}

TEST_F(PacoteTest, LeMensagensServesTheCatalogueWithinTheBuffer) {
  EXPECT_EQ(Le(8), "ATENÇÃO");
  EXPECT_EQ(Le(220, 3), "N");  // "ã" is never split
  EXPECT_EQ(Le(0), "");
  EXPECT_EQ(Le(755), "");
  EXPECT_EQ(le_(nullptr, 10, 8), 0);
}

TEST_F(PacoteTest, CarregaMsgAppliesTheInstallationsTranslation) {
  std::filesystem::create_directories(At("config"));
  Put(At("config/tabtraducao.ini"), "[CfKovra]\nNomeArqTraducao=\\kovra\\config\\en.ini\n");
  Put(At("config/en.ini"), "[TabTraducao]\nMsgSim=Yes\n");
  ASSERT_EQ(setenv("KOVRA_DIR", dir_.c_str(), 1), 0);
  const int32_t tomadas = carrega_();
  unsetenv("KOVRA_DIR");
  EXPECT_EQ(tomadas, 1);
  EXPECT_EQ(Le(219), "Yes");
}

}  // namespace
