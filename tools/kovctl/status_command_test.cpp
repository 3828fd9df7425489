/*
 * Tests RunStatusCommand on files written by basico::EscreveArquivoStatus, the same writer the
 * modules use. The expected output shows that the writer numbers files from 0 in the order they
 * are written, cuts the module name to 8 characters and the text to 256, and that the command
 * escapes CR and LF as "\x0d\x0a". Files with other names are ignored. A file of the wrong size is
 * reported while the other files are still printed.
 */
#include "kovctl/status_command.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/status_message.h"
#include "kovctl/command_test_fixture.h"

namespace {

class StatusCommandTest : public kovctl::testing::CommandTest<kovctl::RunStatusCommand> {
 protected:
  void Message(std::string_view name, std::string_view text) {
    ASSERT_EQ(basico::EscreveArquivoStatus(dir_.c_str(), name, text, nullptr), QX_OK);
  }
};

TEST_F(StatusCommandTest, ListsMessagesInNumberOrder) {
  EXPECT_EQ(Run({dir_}), kovctl::kExitOk);
  EXPECT_EQ(out_.str(), "no message files\n");

  Message("mirvak", "Falha na abertura");
  // The 300-character text comes back as 256 "x" characters, and "nomelongo" comes back as
  // "nomelong".
  Message("nomelongo", std::string(300, 'x'));
  Message("m", "linha\r\n");
  Put(At("arq_1.msg"), "not one of ours");  // other names are left alone
  Put(At("arq_0004.tmp"), "");
  ASSERT_EQ(Run({dir_}), kovctl::kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), "0000  mirvak    Falha na abertura\n"
                        "0001  nomelong  " + std::string(256, 'x') + "\n"
                        "0002  m         linha\\x0d\\x0a\n");
}

TEST_F(StatusCommandTest, ReportsFilesOfAnotherSize) {
  Message("mirvak", "ok");
  // "arq_0007.msg" has the right name but only 5 bytes, so it is reported on the error stream and
  // the exit code becomes a failure.
  Put(At("arq_0007.msg"), "short");
  EXPECT_EQ(Run({dir_}), kovctl::kExitFailure);
  EXPECT_EQ(out_.str(), "0000  mirvak    ok\n");
  EXPECT_NE(err_.str().find("'arq_0007.msg' has 5 bytes, not 264"), std::string::npos);

  // "nada" does not exist, so listing fails.
  EXPECT_EQ(Run({At("nada")}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("cannot list"), std::string::npos);
  EXPECT_EQ(Run({}), kovctl::kExitUsage);
  EXPECT_EQ(Run({"a", "b"}), kovctl::kExitUsage);
}

}  // namespace
