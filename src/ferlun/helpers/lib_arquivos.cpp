#include "ferlun/helpers/lib_arquivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/descritor.h"
#include "ferlun/helpers/le_arquivo.h"
#include "qxpr/file_replace.h"
#include "qxpr/text.h"

namespace ferlun {
namespace {

// One entry of a folder.
struct Entrada {
  std::string nome;
  bool pasta = false;    // a folder (never a link to one)
  bool arquivo = false;  // a regular file (never a link to one)
  bool link = false;
};

// Opens the folder `nome` relative to `base` (AT_FDCWD: the current folder) without following
// a link in its last component. Returns the descriptor (the caller owns it) or -1 with errno.
int AbrePasta(int base, const char* nome) {
  return ::openat(base, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads the entries of the open folder `fd` (still the caller's) without "." and "..", each
// typed without following links. Returns false when the folder cannot be read.
bool LePasta(int fd, std::vector<Entrada>& entradas) {
  const int copia = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copia < 0) return false;
  DIR* dir = ::fdopendir(copia);
  if (dir == nullptr) {
    ::close(copia);
    return false;
  }
  ::rewinddir(dir);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st{};
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    Entrada e;
    e.nome = d->d_name;
    e.pasta = S_ISDIR(st.st_mode);
    e.arquivo = S_ISREG(st.st_mode);
    e.link = S_ISLNK(st.st_mode);
    entradas.push_back(std::move(e));
  }
  ::closedir(dir);
  return ok;
}

bool RemoveEntrada(int base, const Entrada& e);

// Deletes the entries of the open folder `fd` whose names match `mascara` (every entry when it
// is empty): subfolders only with `com_pastas`. Returns true when all of them were deleted.
bool RemoveConteudo(int fd, std::string_view mascara, bool com_pastas) {
  std::vector<Entrada> entradas;
  if (!LePasta(fd, entradas)) return false;
  bool ok = true;
  for (const Entrada& e : entradas) {
    if (!mascara.empty() && !CasaMascara(e.nome, mascara)) continue;
    if (e.pasta && !com_pastas) continue;
    if (!RemoveEntrada(fd, e)) ok = false;
  }
  return ok;
}

// Deletes the entry `e` of the open folder `base`: a folder with its content, anything else
// (a link included) by its name. Returns true when it is gone.
bool RemoveEntrada(int base, const Entrada& e) {
  if (e.pasta) {
    Descritor fd(AbrePasta(base, e.nome.c_str()));
    if (fd.get() < 0) return false;
    if (!RemoveConteudo(fd.get(), {}, true)) return false;
    return ::unlinkat(base, e.nome.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
  }
  return ::unlinkat(base, e.nome.c_str(), 0) == 0 || errno == ENOENT;
}

// Adds the files of the open folder `fd` (written `prefixo`) matching `padrao` to `lista`,
// entering subfolders when `recursivo`. Returns false when some folder could not be read.
bool Lista(int fd, const std::string& prefixo, std::string_view padrao, bool recursivo,
           std::vector<std::string>& lista) {
  std::vector<Entrada> entradas;
  bool ok = LePasta(fd, entradas);
  for (const Entrada& e : entradas) {
    if (e.arquivo && CasaMascara(e.nome, padrao)) lista.push_back(prefixo + e.nome);
  }
  if (!recursivo) return ok;
  for (const Entrada& e : entradas) {
    if (!e.pasta) continue;
    Descritor sub(AbrePasta(fd, e.nome.c_str()));
    if (sub.get() < 0 || !Lista(sub.get(), prefixo + e.nome + "/", padrao, true, lista)) ok = false;
  }
  return ok;
}

// Returns `texto` without spaces, tabs and line ends on both sides.
std::string_view Apara(std::string_view texto) {
  static constexpr std::string_view kEspacos = " \t\r\n";
  return qxpr::Trim(texto, kEspacos, kEspacos);
}

// Makes `conteudo` the whole content of `caminho`, replacing it at once. Returns true on success.
bool GravaArquivo(const std::string& caminho, std::string_view conteudo) {
  const auto bytes = std::as_bytes(std::span(conteudo.data(), conteudo.size()));
  return QX_FileReplace(caminho.c_str(),
                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                        QX_REPLACE_SYNC) == QX_OK;
}

// Birth time of `caminho`, else its change time; nothing when it does not exist. `pasta`
// receives whether it is a folder.
std::optional<std::time_t> Criacao(const std::string& caminho, bool* pasta) {
  struct statx stx{};
  if (::statx(AT_FDCWD, caminho.c_str(), 0, STATX_BTIME | STATX_CTIME | STATX_MODE, &stx) != 0) {
    return std::nullopt;
  }
  if (pasta != nullptr) *pasta = S_ISDIR(stx.stx_mode);
  if ((stx.stx_mask & STATX_BTIME) != 0) return static_cast<std::time_t>(stx.stx_btime.tv_sec);
  return static_cast<std::time_t>(stx.stx_ctime.tv_sec);
}

}  // namespace

bool CasaMascara(std::string_view nome, std::string_view padrao) {
  return padrao == "*.*" || qxpr::Match(nome, padrao, false);
}

bool ExcluirArquivo(std::string_view caminho) {
  const std::string nome = NomeLinux(caminho);
  if (::unlink(nome.c_str()) == 0) return true;
  struct stat st{};
  return ::lstat(nome.c_str(), &st) != 0 && errno == ENOENT;
}

std::int64_t TamanhoArquivo(std::string_view caminho) {
  struct stat st{};
  if (::stat(NomeLinux(caminho).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

bool CopyFile(std::string_view origem, std::string_view destino) {
  std::string conteudo;
  if (!LeArquivoInteiro(NomeLinux(origem), conteudo)) return false;
  return GravaArquivo(NomeLinux(destino), conteudo);
}

bool ListaArquivos(std::string_view mascara, bool recursivo, std::vector<std::string>& lista) {
  const std::string texto = NomeLinux(mascara);
  const std::size_t barra = texto.rfind('/');
  std::string pasta = ".", prefixo;
  std::string_view padrao = texto;
  if (barra != std::string::npos) {
    pasta = barra == 0 ? "/" : texto.substr(0, barra);
    prefixo = texto.substr(0, barra + 1);
    padrao = std::string_view(texto).substr(barra + 1);
  }
  Descritor fd(AbrePasta(AT_FDCWD, pasta.c_str()));
  if (fd.get() < 0) return false;
  return Lista(fd.get(), prefixo, padrao, recursivo, lista);
}

bool ListaSubPastas(std::string_view pasta, std::vector<std::string>& lista) {
  const std::string nome = NomeLinux(pasta);
  Descritor fd(AbrePasta(AT_FDCWD, nome.c_str()));
  std::vector<Entrada> entradas;
  if (fd.get() < 0 || !LePasta(fd.get(), entradas)) return false;
  for (const Entrada& e : entradas) {
    if (e.pasta) lista.push_back(nome + "/" + e.nome);
  }
  return true;
}

bool ApagaPasta(std::string_view pasta) {
  std::string nome = NomeLinux(pasta);
  while (nome.size() > 1 && nome.back() == '/') nome.pop_back();
  Descritor fd(AbrePasta(AT_FDCWD, nome.c_str()));
  if (fd.get() < 0) return false;
  if (!RemoveConteudo(fd.get(), {}, true)) return false;
  return ::rmdir(nome.c_str()) == 0;
}

bool DelFilesFromDir(std::string_view pasta, std::string_view mascara, const void* /*janela*/,
                     bool com_pastas) {
  Descritor fd(AbrePasta(AT_FDCWD, NomeLinux(pasta).c_str()));
  if (fd.get() < 0 || mascara.empty()) return false;
  return RemoveConteudo(fd.get(), mascara, com_pastas);
}

int VerificaArquivos(const std::vector<std::string>& caminhos) {
  for (std::size_t i = 0; i < caminhos.size(); ++i) {
    struct stat st{};
    if (::stat(NomeLinux(caminhos[i]).c_str(), &st) != 0) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::time_t> DataDeCriacao(std::string_view caminho) {
  return Criacao(NomeLinux(caminho), nullptr);
}

std::int32_t FileAgeCreate(std::string_view caminho) {
  bool pasta = false;
  const std::optional<std::time_t> t = Criacao(NomeLinux(caminho), &pasta);
  if (!t || pasta) return -1;
  std::tm tm{};
  if (::localtime_r(&*t, &tm) == nullptr) return -1;
  const int ano = tm.tm_year + 1900;
  if (ano < 1980 || ano > 2107) return -1;
  const std::uint32_t dos = (static_cast<std::uint32_t>(ano - 1980) << 25) |
                            (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                            (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                            (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                            (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                            static_cast<std::uint32_t>(tm.tm_sec / 2);
  return static_cast<std::int32_t>(dos);
}

bool CompactaINI(std::string_view caminho, std::string_view valor) {
  const std::string nome = NomeLinux(caminho);
  std::string conteudo;
  if (!LeArquivoInteiro(nome, conteudo)) return false;
  std::string saida;
  saida.reserve(conteudo.size());
  std::string_view resto = conteudo;
  while (!resto.empty()) {
    const std::size_t fim = resto.find('\n');
    const std::size_t tamanho = fim == std::string_view::npos ? resto.size() : fim + 1;
    const std::string_view linha = resto.substr(0, tamanho);
    resto.remove_prefix(tamanho);
    const std::string_view util = Apara(linha);
    const std::size_t igual = util.find('=');
    const bool chave = !util.empty() && util.front() != ';' && util.front() != '#' &&
                       util.front() != '[' && igual != std::string_view::npos;
    if (chave) {
      const std::string_view v = Apara(util.substr(igual + 1));
      if (v.empty() || v == valor) continue;
    }
    saida.append(linha);
  }
  if (saida == conteudo) return true;
  return GravaArquivo(nome, saida);
}

}  // namespace ferlun
