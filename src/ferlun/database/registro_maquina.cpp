// The machine's small registry of the configuration package.
#include "ferlun/database/registro_maquina.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "qxpr/inifile.h"

namespace ferlun {

// Longest value read back, in bytes.
constexpr std::size_t kMaxValorRegistro = 4096;

std::filesystem::path ArquivoRegistro(const std::filesystem::path& raiz) {
  return raiz / "config" / "registro.ini";
}

RegistroMaquina::RegistroMaquina(std::filesystem::path raiz, std::string chave)
    : raiz_(std::move(raiz)), chave_(std::move(chave)) {}

// Every read and write calls this first, so a missing or read-only config folder fails before the
// INI file is touched, and the file always exists before it is read.
bool RegistroMaquina::Abre() const {
  const std::filesystem::path pasta = raiz_ / "config";
  struct stat st{};
  if (::stat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (::access(pasta.c_str(), W_OK) != 0) return false;
  // O_CREAT without O_TRUNC keeps any existing content, and mode 0600 applies only when the file
  // is created; the descriptor is closed at once because only its creation matters.
  const int fd = ::open(ArquivoRegistro(raiz_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::string> RegistroMaquina::Le(std::string_view nome) const {
  if (!Abre()) return std::nullopt;
  const std::string n(nome);
  // One byte beyond kMaxValorRegistro is left for the terminator, and the default "" makes an
  // absent name read back as empty text.
  std::vector<char> buf(kMaxValorRegistro + 1);
  const std::size_t lidos = QX_InifileGetString(chave_.c_str(), n.c_str(), "", buf.data(),
                                                buf.size(), ArquivoRegistro(raiz_).c_str());
  // The count the INI reader returns is used as the length, so the value is not cut at an embedded
  // zero.
  return std::string(buf.data(), lidos);
}

bool RegistroMaquina::Grava(std::string_view nome, std::string_view valor) const {
  if (!Abre()) return false;
  const std::string n(nome);
  const std::string v(valor);
  // The write counts as stored only when the INI writer returns exactly 1.
  return QX_InifileWriteString(chave_.c_str(), n.c_str(), v.c_str(),
                               ArquivoRegistro(raiz_).c_str()) == 1;
}

}  // namespace ferlun
