/*
 * Drives RunKeystoreCommand through the command fixture. It creates a key in a given folder, then
 * shows it again through --dir, through --dir= and through the directory environment variable. It
 * also checks that a second create is refused, that missing or malformed keys are reported and
 * that unknown command lines are rejected. TearDown clears the variable before the base teardown,
 * so a value set by one test does not steer the next.
 */
#include "kovctl/keystore_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "protection/os_key_store.h"
#include "qxpr/environment.h"
#include "kovctl/command_test_fixture.h"

namespace {

namespace fs = std::filesystem;

class KeystoreCommandTest : public kovctl::testing::CommandTest<kovctl::RunKeystoreCommand> {
 protected:
  void TearDown() override {
    QX_EnvSet(QX_KEYSTORE_DIR_ENV, nullptr);
    CommandTest::TearDown();
  }
};

TEST_F(KeystoreCommandTest, CreateThenShowTheSameKey) {
  const std::string dir = At("ks");
  ASSERT_EQ(Run({"create", "--dir", dir}), kovctl::kExitOk) << err_.str();
  EXPECT_NE(out_.str().find(dir + "/Kovra.Dados.pem"), std::string::npos);
  // The fingerprint line is kept to prove that later runs describe the same key.
  const std::string fingerprint = Line("fingerprint:");
  ASSERT_FALSE(fingerprint.empty());

  ASSERT_EQ(Run({"show", "--dir=" + dir}), kovctl::kExitOk);
  EXPECT_NE(Line("state:").find("RSA 3072 bits"), std::string::npos);
  EXPECT_EQ(Line("fingerprint:"), fingerprint);

  // Without --dir the directory in effect is used.
  QX_EnvSet(QX_KEYSTORE_DIR_ENV, dir.c_str());
  ASSERT_EQ(Run({"show"}), kovctl::kExitOk);
  EXPECT_EQ(Line("fingerprint:"), fingerprint);

  // A second create refuses and leaves the key alone.
  const std::string key = Read(dir + "/Kovra.Dados.pem");
  // Without --dir this create resolves to the same folder through the variable set above.
  EXPECT_EQ(Run({"create"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("exists"), std::string::npos);
  EXPECT_EQ(Read(dir + "/Kovra.Dados.pem"), key);
}

TEST_F(KeystoreCommandTest, ShowFailsWithoutAUsableKey) {
  const std::string dir = At("ks");
  // The folder does not exist yet, which counts as a missing key.
  EXPECT_EQ(Run({"show", "--dir", dir}), kovctl::kExitFailure);
  EXPECT_NE(Line("state:").find("missing"), std::string::npos);

  fs::create_directories(dir);
  Put(dir + "/Kovra.Dados.pem", "not a key");
  EXPECT_EQ(Run({"show", "--dir", dir}), kovctl::kExitFailure);
  // A file that is not a key is reported by its error name on the state line.
  EXPECT_NE(Line("state:").find("QX_EBADMSG"), std::string::npos);
}

TEST_F(KeystoreCommandTest, CreateReportsADirectoryItCannotMake) {
  // A plain file named "file" makes "file/ks" impossible to create.
  Put(At("file"), "");
  const std::string dir = At("file/ks");
  EXPECT_EQ(Run({"create", "--dir", dir}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("cannot create"), std::string::npos);
}

TEST_F(KeystoreCommandTest, CommandLinesItDoesNotUnderstand) {
  struct Case {
    std::vector<std::string_view> args;
    int expected;
  };
  const std::vector<Case> cases = {
      {{}, kovctl::kExitUsage},
      {{"remove"}, kovctl::kExitUsage},
      {{"show", "--dir"}, kovctl::kExitUsage},
      {{"show", "--dir="}, kovctl::kExitUsage},
      {{"show", "--force"}, kovctl::kExitUsage},
      {{"create", "extra"}, kovctl::kExitUsage},
      {{"--help"}, kovctl::kExitOk},
  };
  for (const Case& c : cases) {
    const int status = Run(c.args);
    // A failure is labelled with the last argument of its row.
    EXPECT_EQ(status, c.expected) << (c.args.empty() ? "" : c.args.back());
    // Every one of them shows the usage, on the error stream unless it was asked for.
    EXPECT_NE((status == kovctl::kExitOk ? out_ : err_).str().find("usage:"), std::string::npos);
  }
}

}  // namespace
