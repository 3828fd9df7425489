// kovmirvak: the transaction hub.
#include <cstdio>
#include <string_view>

#include "basico/audit.h"
#include "basico/bootstrap.h"
#include "basico/journal_line.h"
#include "basico/kovra_path.h"
#include "basico/status_message.h"
#include "basico/trace_sink.h"
#include "mirvak/identity.h"
#include "mirvak/startup.h"
#include "mirvak/stop_signals.h"
#include "qxpr/format.h"

namespace {

int g_trace_console = 0;  // KOVTRACE, as the bootstrap found it

constexpr char kUso[] =
    "usage: kovmirvak [--version | --help]\n"
    "  the Kovra transaction hub: takes the terminals' requests from its queues and runs them\n"
    "  through the central switch, under the installation root\n"
    "  --version   print the program's identity and exit\n"
    "  --help      print this text and exit\n"
    "environment:\n"
    "  KOVRA_DIR          installation root (default " KOVRA_DEFAULT_ROOT ")\n"
    "  KOVRA_MAILSLOT_NS  queue namespace shared by every peer of the installation\n"
    "  KOVTRACE=ON        console trace and status line\n"
    "  NOTIFY_SOCKET      a service manager's notification socket (set by systemd)\n";

// True when the command line asks for the usage; it is printed before anything else runs, so
// it needs no installation root.
bool PedeUso(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] != nullptr ? argv[i] : "";
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Starts the stop signals' watcher (`bloqueio`: the result of blocking the signals). Without
// it the hub runs on, and a stop signal ends it at once, as by default.
void IniciaParada(QX_RESULT bloqueio, mirvak::SinaisParada& parada) {
  const QX_RESULT rc = bloqueio != QX_OK ? bloqueio : parada.Inicia();
  if (rc == QX_OK) return;
  char texto[64];
  QX_StrPrintf(texto, sizeof texto, "Erro ao preparar a parada ordenada (%d)", rc);
  QX_MensagemStatus("", "main", __FILE__, __LINE__, texto);
  QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", "main", __FILE__, __LINE__);
}

}  // namespace

int main(int argc, char** argv) {
  if (PedeUso(argc, argv)) {
    std::fputs(kUso, stdout);
    return 0;
  }
  // Before any thread exists: every thread inherits the mask, and only the watcher takes them.
  const QX_RESULT bloqueio = mirvak::BloqueiaSinaisParada();
  const QX_BASICO_META meta = mirvak::Identity(argc, argv, &g_trace_console);
  // Under a service manager or into a pipe: notices and errors as journal lines too, from the
  // bootstrap's on (it installs the sink, which keeps this setting).
  if (!basico::SaidaEmTerminal(stdout)) QX_TraceSinkEcoJornal(stdout);
  QX_BasicoInicializaInterno(&meta, sizeof meta);
  mirvak::SinaisParada parada;  // lives as long as the process: main never returns
  IniciaParada(bloqueio, parada);
  mirvak::inicializa(meta, g_trace_console);
  parada.Ativa();
  mirvak::LacoPrincipal();  // runs until the process ends (mirvak/shutdown.h)
}
