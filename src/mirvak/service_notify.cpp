/*
 * Sends a service state line as one datagram to the Unix socket named in the NOTIFY_SOCKET
 * environment variable. NotificaServico reads that variable at each call. It does nothing when the
 * variable is unset or empty. Otherwise it passes the address to NotificaServicoEm, which builds
 * the socket address, opens a datagram socket and sends the state. Soquete closes that socket on
 * every return path. LinhaStatusAtivo builds a STATUS= line from a counters snapshot, for use as
 * such a state.
 */
#include "mirvak/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "qxpr/environment.h"
#include "qxpr/format.h"
#include "qxpr/trace.h"

namespace mirvak {
namespace {

constexpr char kCategoria[] = "mirvak/service_notify";

// Closes the socket it holds when it goes.
class Soquete {
 public:
  // Takes ownership of the descriptor; a negative one, from a failed socket call, is never closed.
  explicit Soquete(int fd) : fd_(fd) {}
  ~Soquete() {
    if (fd_ >= 0) ::close(fd_);
  }
  Soquete(const Soquete&) = delete;
  Soquete& operator=(const Soquete&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Traces the failing libc call with its errno, then turns the traced error into a QX_RESULT.
QX_RESULT Falha(const char* chamada, int erro) {
  return QX_ErrorFromErrno(QX_TraceLibc(QX_TRACE_FAILURE, kCategoria, chamada, erro, __FILE__,
                                        __LINE__));
}

}  // namespace

QX_RESULT NotificaServicoEm(std::string_view endereco, std::string_view estado) {
  // An empty address has no first character for the abstract-name test.
  if (endereco.empty()) return QX_EINVAL;
  sockaddr_un destino{};
  destino.sun_family = AF_UNIX;
  // A path needs its terminating zero byte inside the address; an abstract name does not.
  const bool abstrato = endereco.front() == '@';
  // With Linux's 108-byte sun_path, a 108-character path fails because its zero byte has no room;
  // a 108-character abstract name fits.
  if (endereco.size() + (abstrato ? 0 : 1) > sizeof destino.sun_path) return QX_ENAMETOOLONG;
  std::memcpy(destino.sun_path, endereco.data(), endereco.size());
  // The leading '@' becomes a zero byte, which marks an abstract socket name.
  if (abstrato) destino.sun_path[0] = '\0';
  // The length covers only the bytes used, so an abstract name does not take in the trailing zero
  // bytes of sun_path.
  const socklen_t tamanho =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endereco.size() + (abstrato ? 0 : 1));

  const Soquete soquete(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (soquete.fd() < 0) return Falha("socket", errno);
  ssize_t enviados;
  do {
    // A send interrupted by a signal is retried; MSG_NOSIGNAL keeps a failed send from raising
    // SIGPIPE.
    enviados = ::sendto(soquete.fd(), estado.data(), estado.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&destino), tamanho);
  } while (enviados < 0 && errno == EINTR);
  if (enviados < 0) return Falha("sendto", errno);
  // A datagram sent only in part is reported as too long.
  if (static_cast<std::size_t>(enviados) != estado.size()) return Falha("sendto", EMSGSIZE);
  return QX_OK;
}

std::string LinhaStatusAtivo(const RetratoContadores& r) {
  unsigned long long pedidos = 0;
  // Requests of every kind are summed into one total.
  for (const std::uint64_t n : r.pedidos) pedidos += n;
  char linha[160];
  QX_StrPrintf(linha, sizeof linha, "STATUS=Ativo: %llu pedidos, %llu aprovadas, %lld em voo, p99 %llu us",
               pedidos,
               static_cast<unsigned long long>(r.desfechos[static_cast<int>(Desfecho::kAprovada)]),
               static_cast<long long>(r.em_voo), static_cast<unsigned long long>(r.latencia_p99_us));
  return linha;
}

QX_RESULT NotificaServico(std::string_view estado) {
  // Read afresh at each call; one byte more than an address holds tells a name too long.
  std::array<char, sizeof(sockaddr_un::sun_path) + 2> endereco{};
  const QX_RESULT rc = QX_EnvGet("NOTIFY_SOCKET", endereco.data(), endereco.size());
  // A process with no notification socket set gets success, and nothing is sent.
  if (rc == QX_ENOENT || (rc == QX_OK && endereco[0] == '\0')) return QX_OK;
  if (rc == QX_ERANGE) return QX_ENAMETOOLONG;
  if (rc != QX_OK) return rc;
  return NotificaServicoEm(endereco.data(), estado);
}

}  // namespace mirvak
