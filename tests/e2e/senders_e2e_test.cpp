// Who may talk to the hub: a valid terminal request from a process of another user is dropped
// unanswered, counted and reported, and the hub goes on serving its own terminals.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "basico/queue_channel.h"
#include "biblkovra/msg_queue_address.h"
#include "biblkovra/queue_cipher.h"
#include "e2e/hub_e2e.h"
#include "mirvak/hub_counters.h"

namespace e2e {
namespace {

class Remetentes : public HubE2E {};

// Sends `unit` as one datagram to the queue at `to` from a child process that has become
// `uid`/`gid`; the child's exit status (0: sent). Only system calls run in the child.
int EnviaComo(uid_t uid, gid_t gid, const biblkovra::QueueAddress& to, const pdv::Bytes& unit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length)) {
      ::_exit(3);
    }
    ::_exit(::send(fd, unit.data(), unit.size(), 0) == static_cast<ssize_t>(unit.size()) ? 0 : 4);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Remetentes, ARequestOfAnotherUserGetsNoAnswerIsReportedAndTheHubServesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "sending as another user needs root (setuid)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody";
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();

  // The stranger's request is valid and enciphered with the installation's key (read here:
  // the key file is not the stranger's to read), in one whole queue unit.
  pdv::Bytes estranho;
  ASSERT_EQ(pdv::MontaTerminal(Terminal(), 1, 9, {}, &estranho), QX_OK);
  BK_QUEUECIPHER* cifra = nullptr;
  ASSERT_EQ(BK_QueueCipherOpen(&cifra, raiz_.c_str()), QX_OK);
  pdv::Bytes cifrado = estranho;
  BK_QueueCipherEncipher(cifra, cifrado.data(), cifrado.size());
  BK_QueueCipherFree(cifra);
  pdv::Bytes unidade(4 + cifrado.size());
  const std::uint8_t cabecalho[4] = {0xFE, 0xFF, 0xFD, 0xFA};
  std::copy(std::begin(cabecalho), std::end(cabecalho), unidade.begin());
  std::copy(cifrado.begin(), cifrado.end(), unidade.begin() + 4);
  biblkovra::PlatformName platform{};
  biblkovra::QueueAddress pedidos{};
  ASSERT_EQ(biblkovra::QueueAddressFor(fila_->NomePedidos().c_str(), &platform, &pedidos), QX_OK);

  ASSERT_EQ(EnviaComo(nobody_uid, nobody_gid, pedidos, unidade), 0);
  const std::string texto = "Remetente recusado: 1 recusas, ultimo uid " +
                            std::to_string(nobody_uid) + " gid " + std::to_string(nobody_gid);
  EXPECT_TRUE(AguardaAudit(texto)) << Audit();
  EXPECT_TRUE(Aguarda(10000, [&] { return MensagensStatus().find(texto) != std::string::npos; }))
      << MensagensStatus();
  // The live counters say it too (the stats file is written once a second).
  EXPECT_TRUE(Aguarda(10000, [&] {
    const auto p = mirvak::LeEstatisticas(Le("tmp/kovmirvak.stats"));
    const auto it = p.find("senders_refused");
    return it != p.end() && it->second == "1";
  })) << Le("tmp/kovmirvak.stats");

  // The hub handles what it reads in order: the first answer after the stranger's request is
  // the answer to the next request of our own.
  pdv::Bytes proprio;
  ASSERT_EQ(pdv::MontaTerminal(Terminal(), 1, 1, {}, &proprio), QX_OK);
  ASSERT_EQ(fila_->Envia(proprio), QX_OK);
  pdv::Recebida r;
  QX_RESULT rc = QX_OK;
  {
    // Should no answer come, the read is woken after 20 s by a control message of our own.
    std::mutex m;
    std::condition_variable cv;
    bool lido = false;
    std::atomic<bool> acordou{false};
    std::thread vigia([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return lido; })) {
        acordou = true;
        basico::AcordaLeitorFila(fila_->NomeRespostas().c_str());
      }
    });
    // The hub's own announcements are skipped.
    while ((rc = fila_->Recebe(&r)) == QX_NEGREQUEST && !acordou) {
    }
    {
      std::lock_guard lock(m);
      lido = true;
    }
    cv.notify_all();
    vigia.join();
  }
  ASSERT_EQ(rc, QX_OK) << "no answer";
  ASSERT_GT(r.mensagem.size(), 15u);
  EXPECT_EQ(r.mensagem[15], 1) << "the stranger's request was answered";
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_EQ(Audit().find("Remetente recusado: 2"), std::string::npos);
}

}  // namespace
}  // namespace e2e
