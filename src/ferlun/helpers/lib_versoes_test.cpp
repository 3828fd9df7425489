/*
 * Runs the version comparisons through a table checked in both argument orders. It then builds
 * module-information records in memory and ini files in a temporary folder to test
 * ComparaPrioridade and the screen switches. The record builder fills every byte with 0x5A, so a
 * read straying past the name or network fields would meet nonzero data.
 */
#include "ferlun/helpers/lib_versoes.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/byte_order.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

TEST(ComparaVersao, Fields) {
  struct Case {
    const char* a;
    const char* b;
    int str;      // ComparaVersaoStr(a, b)
    bool minima;  // ComparaVersaoMinima(a, b): b is at least a
  } const cases[] = {
      {"1.2", "1.2.0.0", 0, true},
      {"1.10", "1.9", 1, false},
      {"3.13", "3.2", 1, false},
      {"3.2", "3.13", -1, true},
      {"3.2.0", "3.2.0.9", -1, true},  // the fourth field counts only for the full compare
      {"3.2.0.9", "3.2.0", 1, true},
      {"1.2.3.4.5", "1.2.3.4.6", -1, true},
      {"1.2.3.4.5.9", "1.2.3.4.5.1", 0, true},  // a sixth field is ignored
      {"", "0.0", 0, true},
      {"1. .3", "1.0.3", 0, true},
      {"2.x", "2.0", 0, true},
      {"99999999999999999999999", "1", 1, false},
      {"1.0.10", "1.0.9", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComparaVersaoStr(c.a, c.b), c.str) << c.a << " " << c.b;
    // Swapping the arguments must negate the result, so an ordering that is not antisymmetric is
    // caught.
    EXPECT_EQ(ComparaVersaoStr(c.b, c.a), -c.str) << c.b << " " << c.a;
    EXPECT_EQ(ComparaVersaoMinima(c.a, c.b), c.minima) << c.a << " " << c.b;
  }
}

class LibVersoesTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Every test needs config/ under the root, since ArquivoConfig looks only there.
    fs::create_directories(At("config"));
  }
};

std::array<std::uint8_t, 400> Modulo(std::uint16_t rede, const char* nome) {
  std::array<std::uint8_t, 400> m{};
  m.fill(0x5A);
  qxpr::StoreLE16(m, kInfoModuloRede, rede);
  // The name field is zeroed before the copy, so a name shorter than 51 bytes ends with a NUL
  // inside the field.
  std::memset(m.data() + kInfoModuloNome, 0, kTamInfoModuloNome);
  std::memcpy(m.data() + kInfoModuloNome, nome, std::strlen(nome));
  return m;
}

TEST_F(LibVersoesTest, Priority) {
  struct Case {
    const char* versao;  // [Banrisul] Versao; nullptr: no file
    std::uint16_t rede;
    const char* nome;
    int prioridade;
  } const cases[] = {
      {nullptr, 21, "BANRISUL", 1}, {nullptr, 21, "banrisul", 1},  {nullptr, 21, "VERO", 255},
      {"500", 21, "Vero", 1},       {"500", 21, "BANRISUL", 255},  {"400", 21, "BANRISUL", 1},
      {"500", 22, "VERO", 0},       {nullptr, 229, "BANRISUL", 0},
  };
  for (const Case& c : cases) {
    // Deleting the file first keeps one case's Versao from carrying over into the next.
    fs::remove(At("config/kovracfg.ini"));
    if (c.versao != nullptr)
      Put(At("config/kovracfg.ini"), std::string("[Banrisul]\nVersao=") + c.versao + "\n");
    EXPECT_EQ(ComparaPrioridade(Modulo(c.rede, c.nome), dir_), c.prioridade)
        << (c.versao ? c.versao : "-") << " " << c.rede << " " << c.nome;
  }
  // A record too short to hold the network code is no module of network 21.
  const auto m = Modulo(21, "BANRISUL");
  // 322 bytes stop one short of the network code's second byte, so the record gives 0. At 323 it
  // is read, and with no kovracfg.ini left by the last case, BANRISUL gives 1.
  EXPECT_EQ(ComparaPrioridade(std::span(m).first(kTamInfoModuloMinimo - 1), dir_), 0);
  EXPECT_EQ(ComparaPrioridade(std::span(m).first(kTamInfoModuloMinimo), dir_), 1);
  // A name filling its 51 bytes without a NUL is read to the field's end only.
  auto cheio = Modulo(21, "");
  std::memset(cheio.data() + kInfoModuloNome, 'B', kTamInfoModuloNome);
  // The 51-byte name differs from "BANRISUL" in length alone.
  EXPECT_EQ(ComparaPrioridade(cheio, dir_), 255);
}

TEST_F(LibVersoesTest, ScreenSwitches) {
  // The mixed-case file name must still be found. ativo=sim is no number and reads as off, like
  // ativo=0 and the missing section 7.
  Put(At("config/KovraRty.ini"), "[229]\nativo=1\n[5]\nativo=0\n[6]\nativo=sim\n");
  Put(At("config/kovrarfs.ini"), "[229]\nATIVO=1\n");
  EXPECT_TRUE(MostraTelaRetry(dir_, 229));
  EXPECT_FALSE(MostraTelaRetry(dir_, 5));
  EXPECT_FALSE(MostraTelaRetry(dir_, 6));
  EXPECT_FALSE(MostraTelaRetry(dir_, 7));
  EXPECT_TRUE(MostraTelaRefreshConf(dir_, 229));
  EXPECT_FALSE(MostraTelaRefreshConf(dir_, 5));
  // A root without a config folder behaves as a missing file.
  EXPECT_FALSE(MostraTelaRefreshConf(At("nada"), 229));
}

}  // namespace
}  // namespace ferlun
