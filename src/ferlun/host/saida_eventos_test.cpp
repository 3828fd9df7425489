/*
 * Tests the syslog output by binding a datagram socket at a path in the test's temporary folder,
 * passing that path to SaidaEventos and reading what arrives there. The file output is tested
 * through a separate fixture, with the variable set before each instance is built. SetUp clears
 * the environment variable so that every instance here chooses the socket. TearDown closes the
 * socket before the folder is removed.
 */
#include "ferlun/host/saida_eventos.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/host/arquivo_eventos_fixture.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

// A datagram socket in the test's folder standing in for the system log's.
class SaidaEventosTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Cleared before each test so that an inherited value cannot switch the output to a file.
    unsetenv("KOVRA_EVENTLOG");
    caminho_ = At("log");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un end{};
    end.sun_family = AF_UNIX;
    // The temporary path must fit in sun_path together with its NUL, the same limit
    // SaidaEventos::Conecta applies.
    ASSERT_LT(caminho_.size(), sizeof(end.sun_path));
    std::memcpy(end.sun_path, caminho_.c_str(), caminho_.size() + 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&end), sizeof(end)), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    TempDirTest::TearDown();
  }
  // The next datagram the stand-in received (waits for it).
  std::string Recebe() {
    std::string buf(65536, '\0');
    // Blocks until a datagram arrives; the buffer holds any entry these tests send. A failed recv
    // yields an empty string, which then fails the regex.
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    return n < 0 ? std::string() : buf.substr(0, static_cast<std::size_t>(n));
  }
  std::string caminho_;
  int fd_ = -1;
};

TEST_F(SaidaEventosTest, DatagramsCarryFacilityUserSeverityAndIdentity) {
  struct Case {
    Severidade severidade;
    const char* prioridade;
  };
  // Each expected priority is the user facility 8 plus the severity: 8+3, 8+4 and 8+6.
  const Case cases[] = {
      {Severidade::kErro, "<11>"},
      {Severidade::kAviso, "<12>"},
      {Severidade::kInformacao, "<14>"},
  };
  SaidaEventos saida("Kovra", caminho_);
  for (const Case& c : cases) {
    ASSERT_TRUE(saida.Envia(c.severidade, "linha 1\nlinha 2"));
    const std::string msg = Recebe();
    // The newline in the text passes through the datagram unescaped, because only the file output
    // escapes it. The regex checks only the shape of the header, since the time varies.
    const std::regex forma(std::string(c.prioridade) +
                           "[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] Kovra\\[" +
                           std::to_string(::getpid()) + "\\]: linha 1\nlinha 2");
    EXPECT_TRUE(std::regex_match(msg, forma)) << msg;
  }
}

TEST_F(SaidaEventosTest, NoListenerLosesTheEntryOnly) {
  ::close(fd_);
  fd_ = -1;
  SaidaEventos saida("Kovra", caminho_);
  EXPECT_FALSE(saida.Envia(Severidade::kErro, "perdida"));
  EXPECT_FALSE(SaidaEventos("Kovra", At("nenhum")).Envia(Severidade::kAviso, "perdida"));
}

// Entries going to a file (KOVRA_EVENTLOG) rather than to the system log.
class SaidaArquivoTest : public testing::ArquivoEventosTest {};

// KOVRA_EVENTLOG naming a file that cannot be opened or written: the entry is reported lost.
TEST_F(SaidaArquivoTest, AFileThatFailsLosesTheEntry) {
  std::vector<std::string> arquivos{At("nao_ha/eventos.log")};
  // A path under a missing folder fails at open. /dev/full, where present, opens but fails every
  // write with ENOSPC, so both the open failure and the write failure are covered.
  if (std::filesystem::exists("/dev/full")) arquivos.push_back("/dev/full");
  for (const std::string& arquivo : arquivos) {
    // Set before each construction, since the instance reads the variable only then.
    setenv("KOVRA_EVENTLOG", arquivo.c_str(), 1);
    EXPECT_FALSE(SaidaEventos("Kovra", At("log")).Envia(Severidade::kErro, "perdida")) << arquivo;
  }
}

}  // namespace
}  // namespace ferlun
