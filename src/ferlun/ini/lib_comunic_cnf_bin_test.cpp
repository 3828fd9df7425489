/*
 * Checks the comuniccnf.bin look-ups against a file that SetUp scrambles and stores as
 * ComunicCnf.bin, so every look-up also depends on finding the name in any case. Tests either pass
 * an open TIniSeg or let each call open the file from pasta_. A folder without the file gives the
 * empty results.
 */
#include "ferlun/ini/lib_comunic_cnf_bin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "basico/scrambled_ini.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

class ComunicCnfBinTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pasta_ = PastaComunicCnfBin(dir_);
    std::filesystem::create_directories(pasta_);
    // Entry 005 of [REDES] lies above MaximoRedes=4. [IFS] holds only 001, and [LABEL] skips 002.
    std::string plain =
        "[GERAL]\r\nMaximoRedes=4\r\nMaximoIFS=3\r\n"
        "[REDES]\r\n001=Crédito (Teste)\r\n002=#\r\n003=Ticket Accor Service\r\n"
        "004=BANRISUL\r\n005=Alem do maximo\r\n"
        "[IFS]\r\n001=Banco-Um\r\n"
        "[LABEL]\r\n001=Banco Um\r\n003=Banco Três\r\n";
    // The text is scrambled in place before Put writes it.
    ASSERT_EQ(BK_IniCifradaCodifica(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(),
                                    BK_INICIFRADA_CHAVE),
              QX_OK);
    // Written the way an older installation spells it: found in any case.
    Put(pasta_ + "/ComunicCnf.bin", plain);
  }
  std::string pasta_;
};

TEST_F(ComunicCnfBinTest, NetworkAndInstitutionNames) {
  struct Caso {
    int n;
    bool instituicao;
    const char* nome;
  } casos[] = {
      {1, false, "Credito Teste"},
      {2, false, ""},
      {3, false, "Edenred"},
      {4, false, "Vero"},
      {5, false, ""},  // above MaximoRedes
      {9, false, ""},
      {1, true, "BancoUm"},
      {2, true, ""},
      {4, true, ""},  // above MaximoIFS
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(PegaNome_REDES_IFS(c.n, c.instituicao, nullptr, pasta_), c.nome) << c.n;
  }
  EXPECT_EQ(Retorna_Quantidade_IFS(nullptr, pasta_), 3);
}

TEST_F(ComunicCnfBinTest, LabelsAndTheirNumbers) {
  TIniSeg seg(pasta_ + "/ComunicCnf.bin", kChaveComunicCnfBin);
  EXPECT_EQ(PegaNome_Label_IFS(0, "dado", &seg), "dado");
  EXPECT_EQ(PegaNome_Label_IFS(1, "dado", &seg), "Banco Um");
  // Label 2 is missing, so its default comes back.
  EXPECT_EQ(PegaNome_Label_IFS(2, "dado", &seg), "dado");
  // 4 exceeds MaximoIFS=3, which gives "" rather than the default.
  EXPECT_EQ(PegaNome_Label_IFS(4, "dado", &seg), "");
  // The accented capital Ê matches ê in "Banco Três".
  EXPECT_EQ(Pega_IF("BANCO TRÊS", &seg), 3);
  EXPECT_EQ(Pega_IF("banco um", nullptr, pasta_), 1);
  EXPECT_EQ(Pega_IF("Nenhum", &seg), 0);
}

TEST_F(ComunicCnfBinTest, MissingFileGivesNothing) {
  const std::string vazia = At("vazia");
  EXPECT_EQ(Retorna_Quantidade_IFS(nullptr, vazia), 0);
  EXPECT_EQ(PegaNome_REDES_IFS(1, false, nullptr, vazia), "");
  EXPECT_EQ(PegaNome_Label_IFS(1, "dado", nullptr, vazia), "");
  EXPECT_EQ(Pega_IF("Banco Um", nullptr, vazia), 0);
  EXPECT_EQ(PastaComunicCnfBin("/r"), "/r/aplic.win");
}

}  // namespace
}  // namespace ferlun
