/*
 * Tests the notification sender from the receiving end. A Receptor binds a datagram socket where
 * the service manager would listen, and VariavelNotificacao points NOTIFY_SOCKET at it for one
 * scope. Each test then calls NotificaServico or NotificaServicoEm and reads back what arrived.
 * Inside each loop pass the variable is declared after the receiver, so it is removed before the
 * receiver's socket closes.
 */
#include "mirvak/service_notify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/environment.h"

namespace mirvak {
namespace {

// A datagram socket bound to `endereco` (a path, or '@' and an abstract name): the service
// manager's end. Removes its path when it goes.
class Receptor {
 public:
  explicit Receptor(const std::string& endereco) : endereco_(endereco) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, endereco.data(), endereco.size());
    // For '@', the copied '@' is overwritten with the leading zero byte and the length counts no
    // terminator; a path's length counts its NUL as well.
    const bool abstrato = endereco.front() == '@';
    if (abstrato) a.sun_path[0] = '\0';
    const auto tam = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endereco.size() +
                                            (abstrato ? 0 : 1));
    ligado_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), tam) == 0;
  }
  ~Receptor() {
    if (fd_ >= 0) ::close(fd_);
    // Abstract names leave no file behind, so only a bound path is unlinked; the temporary
    // directory is removed by the test itself.
    if (ligado_ && endereco_.front() != '@') ::unlink(endereco_.c_str());
  }

  bool Ligado() const { return ligado_; }

  // The next datagram, waiting up to 30 s for it; "" when none came.
  std::string Recebe(int espera_ms = 30'000) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a poll failure both give "", so a caller cannot tell them apart from an empty
    // datagram.
    if (::poll(&p, 1, espera_ms) != 1) return "";
    char buf[256];
    // Each recv takes exactly one datagram, so two states sent in a row never merge into one
    // string.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

 private:
  std::string endereco_;
  int fd_ = -1;
  bool ligado_ = false;
};

// Sets NOTIFY_SOCKET for one test and removes it again.
class VariavelNotificacao {
 public:
  explicit VariavelNotificacao(const char* valor) { QX_EnvSet("NOTIFY_SOCKET", valor); }
  // Passing null removes the variable, so the next test starts with it unset.
  ~VariavelNotificacao() { QX_EnvSet("NOTIFY_SOCKET", nullptr); }
};

std::string PastaTemporaria() {
  // mkdtemp rewrites the six X's in place, which is why the template is a writable array.
  char modelo[] = "/tmp/notify_XXXXXX";
  const char* pasta = ::mkdtemp(modelo);
  return pasta != nullptr ? pasta : "";
}

TEST(ServiceNotify, TheSocketNamedByTheVariableReceivesEachStateAsOneDatagram) {
  const std::string pasta = PastaTemporaria();
  ASSERT_FALSE(pasta.empty());
  const std::string caminho = pasta + "/notify";
  // The process id keeps the abstract name apart between runs of the test binary at the same time.
  const std::string abstrato = "@kovra-notify-test-" + std::to_string(::getpid());
  for (const std::string& endereco : {caminho, abstrato}) {
    SCOPED_TRACE(endereco);
    Receptor receptor(endereco);
    ASSERT_TRUE(receptor.Ligado());
    const VariavelNotificacao variavel(endereco.c_str());
    ASSERT_EQ(NotificaServico(kServicoPronto), QX_OK);
    EXPECT_EQ(receptor.Recebe(), "READY=1");
    ASSERT_EQ(NotificaServico(kServicoParando), QX_OK);
    EXPECT_EQ(receptor.Recebe(), "STOPPING=1");
  }
  ::rmdir(pasta.c_str());
}

TEST(ServiceNotify, WithoutTheVariableNothingIsSent) {
  const std::string abstrato = "@kovra-notify-none-" + std::to_string(::getpid());
  Receptor receptor(abstrato);
  ASSERT_TRUE(receptor.Ligado());
  // Both an unset and an empty variable must return QX_OK without sending.
  QX_EnvSet("NOTIFY_SOCKET", nullptr);
  EXPECT_EQ(NotificaServico(kServicoPronto), QX_OK);
  {
    const VariavelNotificacao vazia("");
    EXPECT_EQ(NotificaServico(kServicoPronto), QX_OK);
  }
  // A send is complete when the call returns: a datagram would be queued already.
  EXPECT_EQ(receptor.Recebe(0), "");
}

TEST(ServiceNotify, AnAddressNobodyListensOnOrThatCannotBeOneFails) {
  const std::string pasta = PastaTemporaria();
  ASSERT_FALSE(pasta.empty());
  // Nothing is bound at this path, so the send fails; only "not QX_OK" is checked, since the code
  // comes from the socket layer.
  EXPECT_NE(NotificaServicoEm(pasta + "/ninguem", kServicoPronto), QX_OK);
  EXPECT_EQ(NotificaServicoEm("", kServicoPronto), QX_EINVAL);
  // A name as long as sun_path leaves no room for a path's terminating NUL, so it is refused.
  EXPECT_EQ(NotificaServicoEm(std::string(sizeof(sockaddr_un::sun_path), 'x'), kServicoPronto),
            QX_ENAMETOOLONG);
  // The same limit reached through the environment: 200 characters do not fit sun_path.
  const VariavelNotificacao longa(std::string(200, 'x').c_str());
  EXPECT_EQ(NotificaServico(kServicoPronto), QX_ENAMETOOLONG);
  ::rmdir(pasta.c_str());
}

}  // namespace
}  // namespace mirvak
