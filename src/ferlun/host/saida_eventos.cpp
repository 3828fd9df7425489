/*
 * Writes event-log entries either as escaped lines appended to a file or as datagrams to the local
 * syslog socket. The choice is fixed once, in the constructor, by whether the environment variable
 * names a file. Envia dispatches on arquivo_. The syslog path keeps one connected socket in
 * socket_: Conecta opens it lazily, EnviaSyslog reopens it after a failed send, and the destructor
 * closes it. The file path opens the file anew for each entry.
 */
#include "ferlun/host/saida_eventos.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ferlun/helpers/descritor.h"

namespace ferlun {

namespace {

// Facility bits sit above the three severity bits, so the priority is this value ORed with the
// severity: user (8) with kErro (3) gives <11>.
constexpr int kFacilidadeUsuario = 1 << 3;  // LOG_USER

}  // namespace

std::string_view NomeSeveridade(Severidade s) {
  switch (s) {
    case Severidade::kErro:
      return "err";
    case Severidade::kAviso:
      return "warning";
    case Severidade::kInformacao:
      return "info";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer; such
  // a value is named as info.
  return "info";
}

SaidaEventos::SaidaEventos(std::string identidade, std::string socket_log)
    : identidade_(std::move(identidade)), socket_log_(std::move(socket_log)) {
  // Read only here, so setting or clearing the variable after construction does not change where
  // this instance writes; an empty value counts as unset.
  if (const char* v = std::getenv("KOVRA_EVENTLOG"); v != nullptr && v[0] != '\0') arquivo_ = v;
  // A failed connect is not reported here, because EnviaSyslog calls Conecta again for each entry.
  if (arquivo_.empty()) Conecta();
}

SaidaEventos::~SaidaEventos() {
  if (socket_ >= 0) ::close(socket_);
}

bool SaidaEventos::Envia(Severidade s, std::string_view texto) {
  return arquivo_.empty() ? EnviaSyslog(s, texto) : EnviaArquivo(s, texto);
}

bool SaidaEventos::Conecta() {
  // An open socket is kept, so every entry after the first reuses one connection.
  if (socket_ >= 0) return true;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un end{};
  // sun_path needs room for the terminating NUL copied below, so a path of exactly
  // sizeof(sun_path) bytes is rejected.
  if (socket_log_.size() >= sizeof(end.sun_path)) {
    ::close(fd);
    return false;
  }
  end.sun_family = AF_UNIX;
  std::memcpy(end.sun_path, socket_log_.c_str(), socket_log_.size() + 1);
  // Connecting a datagram socket fixes its destination, so send needs no address. The connect
  // fails when nothing is bound at the path.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&end), sizeof(end)) != 0) {
    ::close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

bool SaidaEventos::EnviaArquivo(Severidade s, std::string_view texto) {
  std::string linha = identidade_;
  linha += " user.";
  linha += NomeSeveridade(s);
  linha += ": ";
  // Escaping keeps each entry on one line: a text a, newline, b is written as a\nb. A backslash is
  // doubled, so an escaped newline and a literal backslash-n stay distinct.
  for (char c : texto) {
    if (c == '\n') {
      linha += "\\n";
    } else if (c == '\r') {
      linha += "\\r";
    } else if (c == '\\') {
      linha += "\\\\";
    } else {
      linha += c;
    }
  }
  linha += '\n';
  // Opened anew for each entry, so a file removed between entries is created again by the next
  // one, with mode 0644 less the umask.
  const Descritor fd(::open(arquivo_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  // One write per line: appends of several writers do not interleave within a line.
  return EscreveTudo(fd.get(), linha);
}

bool SaidaEventos::EnviaSyslog(Severidade s, std::string_view texto) {
  if (!Conecta()) return false;
  static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Local time, with the day padded by a space as in the traditional header: 5 March at 09:04:07
  // gives "Mar  5 09:04:07 ".
  const std::time_t agora = std::time(nullptr);
  std::tm t{};
  localtime_r(&agora, &t);
  char cabecalho[96];
  std::snprintf(cabecalho, sizeof(cabecalho), "<%d>%s %2d %02d:%02d:%02d ",
                kFacilidadeUsuario | static_cast<int>(s), kMeses[t.tm_mon % 12], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string msg = cabecalho;
  msg += identidade_;
  msg += '[' + std::to_string(::getpid()) + "]: ";
  msg.append(texto);
  // At most two sends. A short or failed send closes the socket and reconnects. After a second
  // failure the socket is reconnected for the next entry and false is returned.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    ssize_t n;
    do {
      // MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE. An EINTR is retried
      // without counting as an attempt.
      n = ::send(socket_, msg.data(), msg.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(msg.size())) return true;
    // The daemon may have been restarted: connect once more and try again.
    ::close(socket_);
    socket_ = -1;
    if (!Conecta()) return false;
  }
  return false;
}

}  // namespace ferlun
