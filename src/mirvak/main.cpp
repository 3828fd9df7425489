// kovmirvak: the transaction hub.
#include <cstdio>

#include "basico/bootstrap.h"
#include "mirvak/identity.h"

namespace {

int g_trace_console = 0;  // KOVTRACE, as the bootstrap found it

}  // namespace

int main(int argc, char** argv) {
  const QX_BASICO_META meta = mirvak::Identity(argc, argv, &g_trace_console);
  QX_BasicoInicializaInterno(&meta, sizeof meta);
  std::fputs("kovmirvak: the hub's start-up after the bootstrap is not built yet\n", stderr);
  return 2;
}
