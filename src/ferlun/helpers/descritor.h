// An owned file descriptor and the whole-buffer write the package's appenders share.
#pragma once

#include <string_view>

namespace ferlun {

// Owns a descriptor (-1: none) and closes it when it goes out of scope.
class Descritor {
 public:
  // Takes ownership of `fd`; -1 (or any negative value) owns nothing.
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() { Fecha(); }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;

  // The descriptor, still owned here; negative when none.
  int get() const { return fd_; }

  // Closes the descriptor now. Returns false when close() reported a failure (a write not
  // stored); true when it succeeded or there was nothing to close. Owns nothing afterwards.
  bool Fecha();

 private:
  int fd_;
};

// Writes all of `dados` to `fd` (still the caller's), retrying after signals and short writes.
// Returns false on a failure or a write that makes no progress.
bool EscreveTudo(int fd, std::string_view dados);

}  // namespace ferlun
