// The hub as a service: the socket NOTIFY_SOCKET names receives "READY=1" once the hub takes
// requests, a status line saying what it waits for, then its figures, and "STOPPING=1" when
// SIGTERM starts the orderly stop; an output that is not a
// terminal gets the notices and errors as journal lines.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/hub_e2e.h"
#include "kovctl/command.h"
#include "kovctl/prods_command.h"

namespace e2e {
namespace {

// A datagram socket in the abstract namespace standing for the service manager.
class Gerente {
 public:
  explicit Gerente(const std::string& nome) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, nome.data(), nome.size());
    const auto tam = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nome.size());
    ligado_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), tam) == 0;
  }
  ~Gerente() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ligado() const { return ligado_; }

  // The next datagram, waiting up to 30 s for it; "" when none came.
  std::string Recebe() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30'000) != 1) return "";
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_;
  bool ligado_ = false;
};

// The next datagram that is not a running hub's status line ("STATUS=Ativo: ...", sent every
// few seconds); "" when none came.
std::string RecebeEstado(Gerente& gerente) {
  for (;;) {
    std::string d = gerente.Recebe();
    if (!d.starts_with("STATUS=Ativo: ")) return d;
  }
}

using Servico = HubE2E;

// Neither the switch nor a terminal is there: the hub is ready as soon as its own queues exist
// and says it waits for the switch; once the switch comes it is active, and a terminal that
// comes later is served.
TEST_F(Servico, ReadyWithoutSwitchOrTerminalThenActiveOnceTheSwitchIsThere) {
  const std::string nome = "kovra-e2e-notify-" + std::to_string(::getpid());
  Gerente gerente(nome);
  ASSERT_TRUE(gerente.Ligado());
  const VariavelAmbiente variavel("NOTIFY_SOCKET", "@" + nome);
  IniciaHub();
  EXPECT_EQ(gerente.Recebe(), "READY=1\nSTATUS=Aguardando a central…") << Le("kovmirvak.out");
  // Without the switch the start-up cannot be over.
  EXPECT_EQ(Audit().find("ativado corretamente"), std::string::npos);
  IniciaKovsim();
  EXPECT_EQ(gerente.Recebe(), "STATUS=Ativo: 0 pedidos, 0 aprovadas, 0 em voo, p99 0 us");
  EXPECT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
  AbreTerminais();
  EXPECT_EQ(Pergunta(TransacaoCarteira(Terminal(), 7, "5.00")).resposta.status, 0);
  ASSERT_EQ(::kill(hub_.Pid(), SIGTERM), 0);
  EXPECT_EQ(RecebeEstado(gerente), "STOPPING=1");
  int status = 0;
  ASSERT_TRUE(hub_.Espera(30'000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The fixture's hub writes its output into a file: no terminal. The installation is whole
// (prods.db made, as the administrator's first steps make it).
TEST_F(Servico, NoticesAndErrorsGoToAnOutputThatIsNotATerminalAsJournalLines) {
  std::ostringstream saida_kovctl;
  const std::vector<std::string_view> criar{"criar", raiz_};
  ASSERT_EQ(kovctl::RunProdsCommand(criar, saida_kovctl, saida_kovctl), kovctl::kExitOk)
      << saida_kovctl.str();
  IniciaKovsim();
  IniciaHub();
  ASSERT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
  ASSERT_EQ(::kill(hub_.Pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(hub_.Espera(30'000, &status));
  const std::string saida = Le("kovmirvak.out");
  for (const char* linha : {"<5>Versao 8.0.0.1 ativado corretamente...\n",
                            "<5>Parada solicitada (sinal 15)\n",
                            "<5>Parada concluida: 0 transacoes em voo deixadas para recuperacao\n"}) {
    EXPECT_NE(saida.find(linha), std::string::npos) << linha << saida;
  }
  EXPECT_EQ(saida.find('\033'), std::string::npos) << saida;
  // A good start and stop is no error, and no path of the build machine reaches a message.
  EXPECT_EQ(saida.find("<3>"), std::string::npos) << saida;
  EXPECT_EQ(saida.find(KOVRA_SOURCE_DIR), std::string::npos) << saida;
  EXPECT_EQ(Audit().find(KOVRA_SOURCE_DIR), std::string::npos);
}

// Without prods.db the merchant descriptions cannot be read: an error, and it says why.
TEST_F(Servico, AMissingProdsDbIsSaidAsSuch) {
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  EXPECT_EQ(Pergunta(TransacaoCarteira(Terminal(), 7, "5.00")).resposta.status, 0);
  EXPECT_TRUE(AguardaAudit("Erro BK_EmprSdInit: config/prods/prods.db nao existe"));
}

}  // namespace
}  // namespace e2e
