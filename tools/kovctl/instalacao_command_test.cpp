/*
 * Exercises the `criar` sub-command of the installation command through the shared command
 * fixture, whose Run, At, out_ and err_ call it and read what it printed. One test lays out a
 * fresh root and checks the permission bits of each folder and secret file, the queue key's size
 * and two configuration lines. Another walks a table of refused command lines and checks what each
 * leaves on disk. The last damages an installed root and checks that --forcar restores only the
 * missing pieces. ModeOf and Content read results straight from disk, without going through the
 * command.
 */
#include "kovctl/instalacao_command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "biblkovra/queue_cipher.h"
#include "kovctl/command_test_fixture.h"

namespace {

namespace fs = std::filesystem;

using InstalacaoCommandTest = kovctl::testing::CommandTest<kovctl::RunInstalacaoCommand>;

// Keeps the setuid, setgid and sticky bits as well as the rwx bits, so 0750 matches only when none
// of them is set. A path that cannot be stat'ed gives 0, which fails every mode expectation below
// because each expected mode is nonzero.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Reads in binary mode so the text can be compared byte for byte with what the test wrote.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(InstalacaoCommandTest, LaysOutANewRootWithItsModes) {
  const std::string root = At("raiz");
  // --chave-cofre also creates the key-store key whose mode is checked further down.
  ASSERT_EQ(Run({"criar", root, "--chave-cofre"}), kovctl::kExitOk) << err_.str();
  // The empty entry checks the root folder itself.
  for (const char* folder : {"", "/config", "/config/empresas", "/config/prods", "/etc", "/srv",
                             "/log", "/tmp", "/audit", "/espelho.log", "/erro", "/backup",
                             "/aplic.win"}) {
    EXPECT_EQ(ModeOf(root + folder), 0750u) << folder;
  }
  EXPECT_EQ(ModeOf(root + "/config/queue.key"), 0600u);
  // The key must have exactly the library's key length, not merely exist.
  EXPECT_EQ(fs::file_size(root + "/config/queue.key"), BK_QUEUE_KEY_SIZE);
  EXPECT_EQ(ModeOf(root + "/keystore/Kovra.Dados.pem"), 0600u);
  EXPECT_NE(Content(root + "/config/kovracfg.ini").find("TipoConfKovra=monoempresa"),
            std::string::npos);
  EXPECT_NE(Content(root + "/config/conflog.ini").find("PathLogsKovra=/kovra/./log"),
            std::string::npos);
  // The queue key is the one every process of the installation reads.
  BK_QUEUECIPHER* cipher = nullptr;
  // Opening the cipher on the root proves that the library accepts the key file as written.
  EXPECT_EQ(BK_QueueCipherOpen(&cipher, root.c_str()), QX_OK);
  BK_QueueCipherFree(cipher);
}

// What is refused, with its exit status, and what it leaves behind.
TEST_F(InstalacaoCommandTest, RefusesUsageMistakesAndAnExistingInstallation) {
  // Each of the following roots holds only one piece of an installation, so each piece is shown to
  // be enough for a refusal on its own.
  fs::create_directories(At("com_log/log"));
  std::ofstream(At("com_log/log/LOG_0101.dat")) << "dados";
  fs::create_directories(At("com_cfg/config"));
  std::ofstream(At("com_cfg/config/kovracfg.ini")) << "[Config]\n";
  // com_chave holds nothing but an empty config folder and is still refused.
  fs::create_directories(At("com_chave/config"));
  fs::create_directories(At("com_cofre/keystore"));
  // A plain file where the root should go.
  std::ofstream(At("arquivo")) << "x";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string says;
  };
  // Each row gives the arguments, the expected exit status and a fragment that must appear on
  // err_.
  const std::vector<Case> cases = {
      {{}, kovctl::kExitUsage, "usage:"},
      {{"apagar", At("nova")}, kovctl::kExitUsage, "unknown sub-command"},
      {{"criar"}, kovctl::kExitUsage, "no root given"},
      {{"criar", At("nova"), "--sobrescrever"}, kovctl::kExitUsage, "unexpected argument"},
      {{"criar", At("nova"), At("outra")}, kovctl::kExitUsage, "unexpected argument"},
      {{"criar", At("com_log")}, kovctl::kExitFailure, "already holds an installation"},
      {{"criar", At("com_cfg")}, kovctl::kExitFailure, "already holds an installation"},
      {{"criar", At("com_chave")}, kovctl::kExitFailure, "already holds an installation"},
      {{"criar", At("com_cofre")}, kovctl::kExitFailure, "already holds an installation"},
      {{"criar", At("arquivo")}, kovctl::kExitFailure, "the name is taken by a file"},
      {{"criar", At("sem/pai")}, kovctl::kExitFailure, "cannot create the folder"},
  };
  for (const Case& c : cases) {
    // Run takes string_views, so views into c.args are built here; c.args outlives the call.
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.exit) << ::testing::PrintToString(c.args);
    EXPECT_NE(err_.str().find(c.says), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << err_.str();
  }
  // Several refused rows name "nova", and none of them may create it.
  EXPECT_FALSE(fs::exists(At("nova")));
  EXPECT_FALSE(fs::exists(At("com_log/config")));
  // The refused run leaves an existing configuration byte for byte as it was.
  EXPECT_EQ(Content(At("com_cfg/config/kovracfg.ini")), "[Config]\n");
}

// --forcar adds what is missing and leaves every existing file as it was, the transaction log
// among them.
TEST_F(InstalacaoCommandTest, ForcarAddsOnlyWhatIsMissing) {
  const std::string root = At("raiz");
  ASSERT_EQ(Run({"criar", root}), kovctl::kExitOk) << err_.str();
  const std::string edited = "[Config]\nTipoConfKovra=multiempresa\n";
  // Prepares a root that differs from a fresh one in every way --forcar must handle: an edited
  // file, a new log file, a missing file, a missing folder and a changed folder mode.
  std::ofstream(root + "/config/kovracfg.ini", std::ios::trunc) << edited;
  const std::string key = Content(root + "/config/queue.key");
  std::ofstream(root + "/log/LOG_0101.dat") << "dados";
  fs::remove(root + "/config/conflog.ini");
  fs::remove_all(root + "/audit");
  ASSERT_EQ(::chmod((root + "/tmp").c_str(), 0700), 0);

  // Without --forcar an existing root is refused.
  ASSERT_EQ(Run({"criar", root}), kovctl::kExitFailure);
  ASSERT_EQ(Run({"criar", root, "--forcar", "--chave-cofre"}), kovctl::kExitOk) << err_.str();
  EXPECT_EQ(Content(root + "/config/kovracfg.ini"), edited);
  EXPECT_EQ(Content(root + "/config/queue.key"), key);
  EXPECT_EQ(Content(root + "/log/LOG_0101.dat"), "dados");
  // An existing folder keeps its 0700 mode, while the recreated audit folder gets the default
  // 0750.
  EXPECT_EQ(ModeOf(root + "/tmp"), 0700u);
  EXPECT_EQ(ModeOf(root + "/audit"), 0750u);
  EXPECT_NE(Content(root + "/config/conflog.ini").find("PathLogsKovra"), std::string::npos);
  EXPECT_EQ(ModeOf(root + "/keystore/Kovra.Dados.pem"), 0600u);
  // out_ names each path as created or kept, padded so that the paths line up.
  EXPECT_NE(out_.str().find("created: " + root + "/config/conflog.ini"), std::string::npos);
  EXPECT_NE(out_.str().find("kept:    " + root + "/config/kovracfg.ini"), std::string::npos);

  // A queue key that is not usable is reported, never replaced.
  ASSERT_EQ(::chmod((root + "/config/queue.key").c_str(), 0644), 0);
  EXPECT_EQ(Run({"criar", root, "--forcar"}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("queue key"), std::string::npos) << err_.str();
  EXPECT_EQ(Content(root + "/config/queue.key"), key);
}

}  // namespace
