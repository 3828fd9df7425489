#include "basico/short_name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"
#include "basico/scrambled_ini.h"

namespace {

class ShortNameTest : public qxpr::testing::TempDirTest {
 protected:
  // Writes the short-name file of the test folder, scrambled with the installation key.
  void Names(std::string plain) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    ASSERT_EQ(BK_IniCifradaCodifica(bytes.data(), bytes.size(), BK_INICIFRADA_CHAVE), QX_OK);
    Put(At(BK_NOMECURTO_ARQUIVO), std::string(bytes.begin(), bytes.end()));
  }

  std::string Name(int module, const char* def, std::size_t size = 32) {
    std::vector<char> out(size, '#');
    EXPECT_EQ(basico::LeNomeKovCurtoEm(dir_.c_str(), module, def, out.data(), out.size()),
              QX_OK);
    return out.data();
  }
};

TEST_F(ShortNameTest, NameOfTheModuleOrTheDefault) {
  Names("[NomeCurtoImutavel]\r\n329=mirvak\r\n007=sete\r\n1234=milhar\r\n010=\r\n"
        "[outra]\r\n005=errado\r\n");
  struct Case {
    int module;
    const char* def;
    std::size_t size;
    const char* expected;
  } cases[] = {
      {329, "kovmirvak", 32, "mirvak"},
      {7, "x", 32, "sete"},             // the key is "%03d"
      {1234, "x", 32, "milhar"},        // longer numbers keep all their digits
      {5, "padrao", 32, "padrao"},      // no key 005 in the section
      {10, "vazio", 32, "vazio"},       // an empty value
      {329, "kovmirvak", 4, "mir"},     // cut to the output
      {5, "padrao", 3, "pa"},           // so is the default
      {5, nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(c.module, c.def, c.size), c.expected) << c.module << " size " << c.size;
  }
}

TEST_F(ShortNameTest, MissingOrPlainFileGivesTheDefault) {
  EXPECT_EQ(Name(329, "kovmirvak"), "kovmirvak");
  // A file stored without scrambling does not read as INI text.
  Put(At(BK_NOMECURTO_ARQUIVO), "[nomecurtoimutavel]\r\n329=mirvak\r\n");
  EXPECT_EQ(Name(329, "kovmirvak"), "kovmirvak");
}

TEST_F(ShortNameTest, RefusesNoOutput) {
  char one = '#';
  EXPECT_EQ(BK_LeNomeKovCurto(329, "x", nullptr, 8), QX_EINVAL);
  EXPECT_EQ(BK_LeNomeKovCurto(329, "x", &one, 0), QX_EINVAL);
  EXPECT_EQ(one, '#');
}

}  // namespace
