/*
 * Drives RunEstabCommand through the CommandTest fixture against a scratch installation root,
 * where SetUp gives company LOJA0001 a Dorn file and each test adds the folders it needs before
 * calling Run. The first test checks that the company code, folder and file name in any case all
 * lead to the same printed code. The second runs a table of bad inputs and checks each one's exit
 * status and the start of its error message, with nothing on out.
 */
#include "kovctl/estab_command.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "kovctl/command_test_fixture.h"

namespace kovctl {
namespace {

class EstabCommandTest : public testing::CommandTest<RunEstabCommand> {
 protected:
  // The fixture's own SetUp runs first; then every test starts with LOJA0001's folder and Dorn
  // file in place.
  void SetUp() override {
    CommandTest::SetUp();
    // The CRLF line endings must not end up in the printed code, and the TerminalVirtual line
    // after the key must not either.
    std::filesystem::create_directories(At("config/empresas/LOJA0001"));
    // As the configuration screen writes it: the section and key in their own spelling.
    Put(At("config/empresas/LOJA0001/dorn.ini"),
        "[Geral]\r\nCodigoEstabelecimento=1234567890ABC\r\nTerminalVirtual=T0000001\r\n");
  }
};

TEST_F(EstabCommandTest, PrintsTheCodeTheHubReads) {
  // The company's code in any case names the one company; its folder and file in any case too.
  std::filesystem::create_directories(At("config/empresas/loja0004"));
  // The folder and file are named in lower and mixed case, while the arguments below are LOJA0004
  // and Loja0004; this file uses LF endings, unlike the one from SetUp.
  Put(At("config/empresas/loja0004/Dorn.ini"), "[Geral]\nCodigoEstabelecimento=C4\n");
  // Each pair is the company argument and the whole expected output, including the newline the
  // command adds.
  for (const auto& [empresa, codigo] : {std::pair{"LOJA0001", "1234567890ABC\n"},
                                        std::pair{"loja0001", "1234567890ABC\n"},
                                        std::pair{"LOJA0004", "C4\n"},
                                        std::pair{"Loja0004", "C4\n"}}) {
    // ASSERT stops at the first wrong status and shows err_, so the reason is visible.
    ASSERT_EQ(Run({dir_, "229", empresa}), kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), codigo);
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(EstabCommandTest, FailuresAndUsage) {
  // LOJA0002 has no folder at all; LOJA0003 a Dorn file without the code.
  std::filesystem::create_directories(At("config/empresas/LOJA0003"));
  // The file has the [Geral] section but not the code key, which the command reports the same way
  // as LOJA0002's missing folder.
  Put(At("config/empresas/LOJA0003/dorn.ini"), "[Geral]\nTerminalVirtual=T0000001\n");
  // LOJA0005 has two folders and neither is spelled as the code.
  for (const char* pasta : {"config/empresas/loja0005", "config/empresas/Loja0005"}) {
    // Two folders whose names differ only in case, each with a valid code, so the lookup must
    // report them as not unique rather than print either C5.
    std::filesystem::create_directories(At(pasta));
    Put(At(std::string(pasta) + "/dorn.ini"), "[Geral]\nCodigoEstabelecimento=C5\n");
  }
  // A path under the scratch root that is never created, used for the missing-root case.
  const std::string sem_raiz = At("nada");
  struct Caso {
    std::vector<std::string_view> args;
    int status;
    std::string erro;
  };
  // The rows cover each check in RunEstabCommand: a missing code, a missing root, an unknown or
  // non-numeric network, too few arguments, an empty company, a code too short or too long, a
  // slash or a leading dot in the code, and duplicate folders.
  const Caso casos[] = {
      {{dir_, "229", "LOJA0002"}, kExitFailure,
       "kovctl estab: company 'LOJA0002' has no establishment code on network 229\n"},
      {{dir_, "229", "LOJA0003"}, kExitFailure,
       "kovctl estab: company 'LOJA0003' has no establishment code on network 229\n"},
      {{sem_raiz, "229", "LOJA0001"}, kExitFailure,
       "kovctl estab: no installation root at '" + sem_raiz + "'\n"},
      {{dir_, "230", "LOJA0001"}, kExitUsage,
       "kovctl estab: network '230' has no establishment code in the registry\n"},
      {{dir_, "22x", "LOJA0001"}, kExitUsage,
       "kovctl estab: network '22x' has no establishment code in the registry\n"},
      {{dir_, "229"}, kExitUsage,
       "kovctl estab: give the installation root, the network and the company\n"},
      {{dir_, "229", ""}, kExitUsage,
       "kovctl estab: give the installation root, the network and the company\n"},
      {{dir_, "229", "LOJA001"}, kExitUsage,
       "kovctl estab: company 'LOJA001' is not a company code (8 letters or digits)\n"},
      {{dir_, "229", "LOJA00011"}, kExitUsage,
       "kovctl estab: company 'LOJA00011' is not a company code (8 letters or digits)\n"},
      {{dir_, "229", "LOJA/001"}, kExitUsage,
       "kovctl estab: company 'LOJA/001' is not a company code (8 letters or digits)\n"},
      {{dir_, "229", "..LOJA01"}, kExitUsage,
       "kovctl estab: company '..LOJA01' is not a company code (8 letters or digits)\n"},
      {{dir_, "229", "LOJA0005"}, kExitFailure,
       "kovctl estab: company 'LOJA0005' has two folders or files on network 229 whose names "
       "differ only in case; keep one under " + dir_ + "/config\n"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Run(c.args), c.status) << c.erro;
    // The check uses starts_with because usage errors append the usage text after the message.
    EXPECT_TRUE(err_.str().starts_with(c.erro)) << err_.str();
    EXPECT_EQ(out_.str(), "");
  }
  // No arguments at all is a usage error, while --help succeeds and prints the usage on out.
  EXPECT_EQ(Run({}), kExitUsage);
  EXPECT_EQ(Run({"--help"}), kExitOk);
  EXPECT_TRUE(out_.str().starts_with("usage: kovctl estab <root> <network> <company>\n"));
}

}  // namespace
}  // namespace kovctl
