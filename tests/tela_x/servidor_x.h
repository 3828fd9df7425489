// A virtual X server of the test's own: Xvfb on a display it picks itself (-displayfd), so that
// tests running at the same time never share a display.
#pragma once

#include <sys/types.h>

#include <string>

namespace tela_x {

class ServidorX {
 public:
  // Starts Xvfb with one 24-bit screen of `largura` x `altura` and waits until it has said
  // which display it serves (it writes the number once it accepts connections). Throws
  // std::runtime_error when it cannot be started or ends before it is ready.
  ServidorX(int largura, int altura);
  // Ends the server (SIGTERM) and waits for it.
  ~ServidorX();
  ServidorX(const ServidorX&) = delete;
  ServidorX& operator=(const ServidorX&) = delete;

  // The display's name, ":<n>".
  const std::string& Tela() const { return tela_; }

 private:
  pid_t pid_ = -1;
  std::string tela_;
};

}  // namespace tela_x
