/*
 * Tests where the configuration database lives, how the installation's CNPJ is read with its
 * fallbacks, and that the key is unmasked when it is used.
 */
#include "ferlun/database/instalacao_kovrabase.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ferlun/database/chave_kovrabase.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

class InstalacaoKovrabaseTest : public qxpr::testing::TempDirTest {};

TEST_F(InstalacaoKovrabaseTest, CnpjFromTheInstallationElseZeros) {
  struct Caso {
    const char* arquivo;  // name of the file under config/; null: none
    const char* conteudo;
    const char* esperado;
  };
  // The cases are: digits only, which are formatted; file, section and key in other letter cases
  // with a punctuated value; a wrong check digit; all zeros; the key missing; and no file.
  const Caso casos[] = {
      {"kovracfg.ini", "[Config]\nCnpjKovra=11222333000181\n", "11.222.333/0001-81"},
      {"KovraCfg.INI", "[config]\ncnpjkovra=11.222.333/0001-81\n", "11.222.333/0001-81"},
      {"kovracfg.ini", "[Config]\nCnpjKovra=11222333000182\n", kCnpjKovraPadrao},
      {"kovracfg.ini", "[Config]\nCnpjKovra=00000000000000\n", kCnpjKovraPadrao},
      {"kovracfg.ini", "[Config]\nMaxEmpresas=3\n", kCnpjKovraPadrao},
      {nullptr, "", kCnpjKovraPadrao},
  };
  int i = 0;
  for (const Caso& c : casos) {
    // Each case uses its own root, so a file written by one case cannot affect the next.
    const std::string raiz = At("r" + std::to_string(i++));
    std::filesystem::create_directories(raiz + "/config");
    if (c.arquivo) Put(raiz + "/config/" + c.arquivo, c.conteudo);
    EXPECT_EQ(LeCnpjKovra(raiz), c.esperado) << c.conteudo;
  }
}

TEST(ArquivoKovrabaseTest, UnderTheRootsConfigFolder) {
  EXPECT_EQ(ArquivoKovrabase("/srv/kovra"), "/srv/kovra/config/kovrabase/kovrabase.db");
}

TEST(ChaveCriptoDbTest, KeptMaskedUnmaskedAtUse) {
  const auto chave = ChaveCriptoDb();
  EXPECT_EQ(chave.size(), 13u);
  // Every byte differs from its stored form because the mask is nonzero.
  for (std::size_t i = 0; i < chave.size(); ++i) EXPECT_NE(chave[i], CHAVE_CRIPTO_DB[i]);
}

}  // namespace
}  // namespace ferlun
