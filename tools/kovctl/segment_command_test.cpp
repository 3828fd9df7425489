/*
 * Tests `kovctl segmento` through the CommandTest fixture, whose Run captures out_ and err_ and
 * whose At names files in the test folder. One test writes with the default key, then proves the
 * result with the hub's short-name reader, by decoding the raw bytes and by reading the value
 * back. The other test uses another key and runs each refusal case, checking only its exit status.
 */
#include "kovctl/segment_command.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "basico/scrambled_ini.h"
#include "basico/short_name.h"
#include "kovctl/command_test_fixture.h"

namespace kovctl {
namespace {

class SegmentCommandTest : public testing::CommandTest<RunSegmentCommand> {};

TEST_F(SegmentCommandTest, WrittenFileIsScrambledAndReadBack) {
  const std::string file = At("comuniccnf.bin");
  ASSERT_EQ(Run({"escrever", file, "nomecurtoimutavel", "329", "mirvak"}), kExitOk) << err_.str();
  ASSERT_EQ(Run({"escrever", file, "REDES", "001", "Rede Um"}), kExitOk) << err_.str();

  // The hub's short-name reader finds what the tool wrote.
  char name[16];
  // The reader is given only the folder, yet finds the value the tool wrote to comuniccnf.bin
  // under section nomecurtoimutavel, key 329.
  ASSERT_EQ(basico::LeNomeKovCurtoEm(dir_.c_str(), 329, "", name, sizeof name), QX_OK);
  EXPECT_STREQ(name, "mirvak");
  std::string stored = Read(file);
  // Decoded in place with the default key, the stored bytes hold the INI text, including its
  // section header.
  ASSERT_EQ(BK_IniCifradaDecodifica(reinterpret_cast<std::uint8_t*>(stored.data()), stored.size(),
                                    BK_INICIFRADA_CHAVE),
            QX_OK);
  EXPECT_NE(stored.find("[REDES]"), std::string::npos);

  // The lower-case section name still finds [REDES], because section and key names are compared
  // without case.
  EXPECT_EQ(Run({"ler", file, "redes", "001"}), kExitOk);
  EXPECT_EQ(out_.str(), "Rede Um\n");
}

TEST_F(SegmentCommandTest, OtherKeyAndRefusals) {
  const std::string file = At("outro.bin");
  const std::string missing = At("missing.bin");
  ASSERT_EQ(Run({"escrever", file, "a", "b", "c", "--chave", "ABCDEFGH"}), kExitOk);
  EXPECT_EQ(Run({"ler", file, "a", "b", "--chave", "ABCDEFGH"}), kExitOk);
  EXPECT_EQ(out_.str(), "c\n");

  struct Case {
    std::vector<std::string_view> args;
    int status;
  } cases[] = {
      {{"ler", file, "a", "falta", "--chave", "ABCDEFGH"}, kExitFailure},
      {{"ler", missing, "a", "b"}, kExitFailure},
      {{"escrever", file, "a", "b", "two\nlines", "--chave", "ABCDEFGH"}, kExitFailure},
      {{"ler", file, "a", "b", "--chave", "SHORT"}, kExitUsage},
      {{"ler", file, "a"}, kExitUsage},
      {{"escrever", file, "a", "b"}, kExitUsage},
      {{"ler", file, "a", "b", "--chave"}, kExitUsage},
      {{"ler", file, "a", "b", "--other"}, kExitUsage},
      {{"apagar", file, "a", "b"}, kExitUsage},
      {{}, kExitUsage},
      {{"--help"}, kExitOk},
  };
  for (const Case& c : cases) {
    // A failing case is named by its last argument, or by an empty string for the case with no
    // arguments.
    EXPECT_EQ(Run(c.args), c.status) << (c.args.empty() ? "" : c.args.back());
  }
}

}  // namespace
}  // namespace kovctl
