// nvpiaux: the stand-in protector's auxiliary program.
//
//   nvpiaux --pipe <library file>
//
// The hub starts it with the path of libnvpidyn.so and talks to it over its standard input and
// output (see "nvpi/pipe_server.h"). The protector is linked into this program, so the library
// file is only checked for presence, never loaded: the pair is installed and shipped together.
// Standard output carries the channel alone; messages go to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "nvpi/pipe_server.h"
#include "qxpr/file_status.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--pipe") {
    std::fprintf(stderr, "usage: nvpiaux --pipe <library file>\n");
    return nvpi_standin::kExitUsage;
  }
  QX_FILE_STATUS status{};
  if (QX_FileStatus(argv[2], QX_STATUS_TYPE, &status) != QX_OK ||
      status.type != QX_FILE_TYPE_REGULAR) {
    std::fprintf(stderr, "nvpiaux: library file '%s' not found\n", argv[2]);
    return nvpi_standin::kExitUsage;
  }
  // A hub that goes away must end the writes with an error to report, not with a signal.
  ::signal(SIGPIPE, SIG_IGN);
  nvpi_standin::Protector protector;
  return nvpi_standin::ServePipe(STDIN_FILENO, STDOUT_FILENO, protector);
}
