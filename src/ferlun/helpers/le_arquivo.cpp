#include "ferlun/helpers/le_arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "qxpr/file_syscalls.h"

namespace ferlun {

namespace {

// A descriptor opened read-only through the runtime's table and closed through it; negative
// when the open failed.
class DescritorLeitura {
 public:
  explicit DescritorLeitura(const std::string& caminho)
      : fd_(qxpr::RetryIntr(
            [&] { return qxpr::Sys().open(caminho.c_str(), O_RDONLY | O_CLOEXEC, 0); })) {}
  ~DescritorLeitura() {
    if (fd_ >= 0) qxpr::Sys().close(fd_);
  }
  DescritorLeitura(const DescritorLeitura&) = delete;
  DescritorLeitura& operator=(const DescritorLeitura&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// LeArquivoInteiro's work: appends the file's bytes to `conteudo`; false on any failure (what
// was appended is then the caller's to drop). May throw on allocation.
bool Le(const std::string& caminho, std::string& conteudo) {
  DescritorLeitura fd(caminho);
  if (fd.get() < 0) return false;
  struct stat st{};
  if (qxpr::Sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (st.st_size > 0) conteudo.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 64 * 1024> bloco;
  for (;;) {
    const ssize_t n =
        qxpr::RetryIntr([&] { return qxpr::Sys().read(fd.get(), bloco.data(), bloco.size()); });
    if (n < 0) return false;
    if (n == 0) return true;
    conteudo.append(bloco.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

bool LeArquivoInteiro(const std::string& caminho, std::string& conteudo) noexcept {
  conteudo.clear();
  try {
    if (Le(caminho, conteudo)) return true;
  } catch (...) {  // no memory for the content
  }
  conteudo.clear();
  conteudo.shrink_to_fit();
  return false;
}

}  // namespace ferlun
