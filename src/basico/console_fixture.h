// Consoles for tests: a pipe and a pseudo-terminal whose writing end is a stdio stream, and
// whose reading end gives back what was written.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace basico::testing {

class Console {
 public:
  // A pipe (terminal false) or a pseudo-terminal in raw mode (terminal true).
  explicit Console(bool terminal) {
    int fds[2] = {-1, -1};
    if (terminal) {
      if (::openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) return;
      termios modo{};
      ::tcgetattr(fds[1], &modo);
      ::cfmakeraw(&modo);
      ::tcsetattr(fds[1], TCSANOW, &modo);
    } else if (::pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    leitura_ = fds[0];
    escrita_ = ::fdopen(fds[1], "w");
  }
  ~Console() {
    Fecha();
    if (leitura_ >= 0) ::close(leitura_);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The writing end (null when the console could not be made).
  std::FILE* out() const { return escrita_; }

  // Closes the writing end; the reading end still holds what was written.
  void Fecha() {
    if (escrita_ != nullptr) std::fclose(escrita_);
    escrita_ = nullptr;
  }

  // What was written, read until `bytes` have come or for up to 10 s without any.
  std::string Le(std::size_t bytes) {
    std::string lido;
    char buf[512];
    while (lido.size() < bytes) {
      pollfd p{leitura_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) break;
      const ssize_t n = ::read(leitura_, buf, sizeof buf);
      if (n <= 0) break;
      lido.append(buf, static_cast<std::size_t>(n));
    }
    return lido;
  }

 private:
  int leitura_ = -1;
  std::FILE* escrita_ = nullptr;
};

}  // namespace basico::testing
