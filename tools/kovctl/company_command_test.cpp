/*
 * Tests `kovctl company` through the CommandTest fixture, which runs RunCompanyCommand with the
 * given arguments. It checks three things. A file written by `create` reads back through the
 * company-file library and through `show`. Each malformed command line gives kExitUsage with the
 * usage text. Failures reported by the company-file library reach the error stream with that
 * library's own messages.
 */
#include "kovctl/company_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kovctl/keystore_command.h"
#include "kovctl/command_test_fixture.h"
#include "siteconf/company_file.h"

namespace {

using CompanyCommandTest = kovctl::testing::CommandTest<kovctl::RunCompanyCommand>;

TEST_F(CompanyCommandTest, CreateWritesAFileTheHubReads) {
  // Both option spellings are exercised: a value as the next argument (`--slot 5=...`) and a value
  // after '=' (`--slot=0=...`, `--kind=1`).
  ASSERT_EQ(Run({"create", dir_, "LOJA0001", "--slot", "5=000000000000001", "--slot=0=ABC123",
                 "--document", "12345678000195", "--kind=1", "--phone", "11987654321"}),
            kovctl::kExitOk)
      << err_.str();
  EXPECT_EQ(Line("created:"), "created:     " + At("LOJA0001.cnf"));

  // The file is read back with the library rather than through `show`, so the test shows `create`
  // wrote the format that library expects.
  BK_InfoEmpresa info{};
  ASSERT_EQ(BK_EmpresaCnfLer(dir_.c_str(), "LOJA0001", &info), 0);
  char text[32];
  ASSERT_EQ(BK_InfoEmpresaCodigoEstab(&info, 5, text, sizeof text), QX_OK);
  EXPECT_STREQ(text, "000000000000001");
  ASSERT_EQ(BK_InfoEmpresaCodigoEstab(&info, 0, text, sizeof text), QX_OK);
  EXPECT_STREQ(text, "ABC123");
  // The document is read back under kind 1, the kind given with `--kind=1`.
  ASSERT_EQ(BK_InfoEmpresaDocumento(&info, 1, text, sizeof text), QX_OK);
  EXPECT_STREQ(text, "12345678000195");

  ASSERT_EQ(Run({"show", dir_, "LOJA0001"}), kovctl::kExitOk) << err_.str();
  EXPECT_EQ(Line("document:"), "document:    12345678000195 (kind 1)");
  EXPECT_EQ(Line("telephone:"), "telephone:   11987654321");
  EXPECT_EQ(Line("slot 5:"), "slot 5:      000000000000001   (network 5)");
  // Slot 9 was never given, yet `show` prints it as zeros, so unset slots are listed too.
  EXPECT_EQ(Line("slot 9:"), "slot 9:      000000000000000");
  // 272 is the format version `show` is expected to print for a freshly created file.
  EXPECT_EQ(Line("version:"), "version:     272");

  // An existing file is kept.
  EXPECT_EQ(Run({"create", dir_, "LOJA0001"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("never replaced"), std::string::npos);
  // Reading the file again and finding the original telephone shows the refused `create` left it
  // untouched.
  ASSERT_EQ(BK_EmpresaCnfLer(dir_.c_str(), "LOJA0001", &info), 0);
  ASSERT_EQ(BK_InfoEmpresaTelefone(&info, text, sizeof text), QX_OK);
  EXPECT_STREQ(text, "11987654321");
}

TEST_F(CompanyCommandTest, UsageMistakes) {
  // Each case is one mistake. Slot 10 is out of range while 9 is not. A 16-digit code is too long
  // while 15 digits pass. A slot is repeated. --document and --kind each appear without the other.
  // A document is not all digits. Kind 2 is given. A phone has 12 digits while 11 pass. --phone
  // has no value. An option is unknown. `show` gets an extra argument.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"remove", "x", "LOJA0001"},
      {"create", "x"},
      {"create", "x", "LOJA0001", "--slot", "10=1"},
      {"create", "x", "LOJA0001", "--slot", "5=1234567890123456"},
      {"create", "x", "LOJA0001", "--slot", "5=1", "--slot", "5=2"},
      {"create", "x", "LOJA0001", "--document", "123"},             // without --kind
      {"create", "x", "LOJA0001", "--kind", "1"},                   // without --document
      {"create", "x", "LOJA0001", "--document", "12a", "--kind", "0"},
      {"create", "x", "LOJA0001", "--document", "1", "--kind", "2"},
      {"create", "x", "LOJA0001", "--phone", "119876543210"},
      {"create", "x", "LOJA0001", "--phone"},
      {"create", "x", "LOJA0001", "--color", "red"},
      {"show", "x", "LOJA0001", "extra"},
  };
  for (const auto& args : cases) {
    // The first argument is streamed so a failing case can be told apart; the empty case prints
    // nothing.
    EXPECT_EQ(Run(args), kovctl::kExitUsage) << (args.empty() ? "" : args.front());
    EXPECT_NE(err_.str().find("usage:"), std::string::npos);
  }
  // None of the mistaken commands may leave a company file in the test folder.
  EXPECT_FALSE(std::filesystem::exists(At("LOJA0001.cnf")));
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
  EXPECT_NE(out_.str().find("usage:"), std::string::npos);
}

TEST_F(CompanyCommandTest, FailuresTellWhy) {
  // A seven-character code is refused with the company-file library's message about the 8-byte
  // code length.
  EXPECT_EQ(Run({"create", dir_, "LOJA001"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("Codigo da empresa com tamanho diferente de 8 bytes."),
            std::string::npos)
      << err_.str();
  // A folder that does not exist surfaces as the library's QX_ENOENT result name.
  EXPECT_EQ(Run({"create", At("missing"), "LOJA0001"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("QX_ENOENT"), std::string::npos) << err_.str();

  EXPECT_EQ(Run({"show", dir_, "LOJA0002"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("Erro ao abrir arquivo: RC = 2"), std::string::npos) << err_.str();
  // A file of 100 zero bytes exists but has the wrong size, so `show` reports the library's size
  // error instead of reading it.
  Put(At("LOJA0003.cnf"), std::string(100, '\0'));
  EXPECT_EQ(Run({"show", dir_, "LOJA0003"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("Arquivo com tamanho incorreto."), std::string::npos) << err_.str();
}

}  // namespace
