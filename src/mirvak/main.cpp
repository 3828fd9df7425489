// kovmirvak: the transaction hub.
#include "basico/audit.h"
#include "basico/bootstrap.h"
#include "basico/journal_line.h"
#include "basico/status_message.h"
#include "basico/trace_sink.h"
#include "mirvak/identity.h"
#include "mirvak/startup.h"
#include "mirvak/stop_signals.h"
#include "qxpr/format.h"

namespace {

int g_trace_console = 0;  // KOVTRACE, as the bootstrap found it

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
