// Where event-log entries go: the system log, or a file named by KOVRA_EVENTLOG.
#pragma once

#include <string>
#include <string_view>

namespace ferlun {

// Severities of an entry, as the system log numbers them.
enum class Severidade { kErro = 3, kAviso = 4, kInformacao = 6 };

// Returns the name the system log gives `s` ("err", "warning", "info").
std::string_view NomeSeveridade(Severidade s);

// Sends entries under one identity with facility "user". With KOVRA_EVENTLOG set (and not
// empty) when it is created, every entry is appended to that file as one line
// "<identity> user.<severity>: <text>", a newline in the text written "\n" and a backslash
// "\\"; otherwise each entry is one datagram to the local system log (/dev/log), in the
// traditional format "<pri>Mmm dd hh:mm:ss identity[pid]: text". Failures to write are
// ignored: a missing daemon or an unwritable file loses the entry, nothing else.
class SaidaEventos {
 public:
  // Keeps `identidade` and reads KOVRA_EVENTLOG. Connects to the system log's socket
  // `socket_log` when there is no file (a failure is retried at the next entry).
  explicit SaidaEventos(std::string identidade, std::string socket_log = "/dev/log");
  ~SaidaEventos();

  SaidaEventos(const SaidaEventos&) = delete;
  SaidaEventos& operator=(const SaidaEventos&) = delete;

  // Writes one entry of severity `s` and text `texto` (the text is copied; the caller keeps
  // it). Returns true when the whole entry was handed to the file or the log, false when it was
  // lost (callers may ignore it).
  bool Envia(Severidade s, std::string_view texto);

 private:
  bool Conecta();
  bool EnviaArquivo(Severidade s, std::string_view texto);
  bool EnviaSyslog(Severidade s, std::string_view texto);

  std::string identidade_;
  std::string socket_log_;
  std::string arquivo_;  // empty: the system log
  int socket_ = -1;      // owned; -1 while not connected
};

}  // namespace ferlun
