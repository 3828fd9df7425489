// kovmirvak: the transaction hub.
#include "basico/bootstrap.h"
#include "mirvak/identity.h"
#include "mirvak/startup.h"

namespace {

int g_trace_console = 0;  // KOVTRACE, as the bootstrap found it

}  // namespace

int main(int argc, char** argv) {
  const QX_BASICO_META meta = mirvak::Identity(argc, argv, &g_trace_console);
  QX_BasicoInicializaInterno(&meta, sizeof meta);
  mirvak::inicializa(meta, g_trace_console);
  mirvak::LacoPrincipal();  // runs until the operating system ends the process
}
