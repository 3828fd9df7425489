/*
 * Closes an owned descriptor at most once and writes a buffer in full through raw POSIX calls.
 */
#include "ferlun/helpers/descritor.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ferlun {

bool Descritor::Fecha() {
  if (fd_ < 0) return true;
  const int r = ::close(fd_);
  // The descriptor is forgotten even when close fails, so the destructor never closes it a second
  // time.
  fd_ = -1;
  return r == 0;
}

bool EscreveTudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    const ssize_t n = ::write(fd, dados.data(), dados.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so a stalled descriptor cannot loop forever.
    if (n <= 0) return false;
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace ferlun
