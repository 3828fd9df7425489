// Programs and libraries of the configuration screens: starting a program, ending processes by
// executable name, and giving back libraries the package loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qxpr/shared_lib.h"

namespace ferlun {

// Splits the command line `comando` into its arguments: separated by spaces and tabs, a part
// in double quotes kept whole (the quotes dropped). No shell expansion of any kind.
std::vector<std::string> ArgumentosComando(std::string_view comando);

// Starts the program of the command line `comando` (its first argument, looked up in PATH when
// it names no folder; '\' taken as '/') without a shell. `oculto` has no meaning here (no
// window is made). Waiting until the program is idle counts as done at once; with `espera_fim`
// the call returns when the program has ended. The program's input is closed and its output
// read and dropped; a program not waited for is reaped by a thread of its own when it ends.
// Returns true when the program was started.
bool FileExec(std::string_view comando, bool oculto, bool espera_ocioso, bool espera_fim);

// Ends (SIGKILL) every process of the user this process runs as whose executable's full path
// or file name equals `nome` ('\' taken as '/'), ignoring ASCII case. Never this process nor
// process 1; processes of other users are not touched. Returns true when at least one process
// was ended and none refused.
bool FileKill(std::string_view nome);

// The libraries the package loaded, each reference kept until given back. Not thread-safe.
class DllsPacote {
 public:
  DllsPacote() = default;
  DllsPacote(const DllsPacote&) = delete;
  DllsPacote& operator=(const DllsPacote&) = delete;

  // Loads `caminho` (QX_DllLoad with `flags`) and keeps the reference under that name.
  // Returns QX_DllLoad's result; nothing is kept on a failure.
  QX_RESULT Carrega(const std::string& caminho, std::uint32_t flags = 0);

  // Returns the number of references kept under `caminho`.
  int Referencias(std::string_view caminho) const;

  // Gives back every reference kept under `caminho`. Returns how many were given back.
  int Libera(std::string_view caminho);

 private:
  struct Referencia {
    std::string caminho;
    qxpr::SharedLibrary dll;
  };
  std::vector<Referencia> referencias_;
};

// Gives back every reference the package took to the library `nome` (as loaded through
// `dlls`); references other code holds stay, so the library may remain loaded. Returns true
// when the package holds no reference to it afterwards.
bool DllKill(DllsPacote& dlls, std::string_view nome);

}  // namespace ferlun
