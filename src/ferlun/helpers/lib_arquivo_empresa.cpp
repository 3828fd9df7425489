/*
 * Reads, writes, creates, deletes and locates company record files under <root>/config, and packs
 * four terminal values into an 8-digit hexadecimal text. A record is read only from a regular file
 * of one of the two accepted sizes with a recent enough version. Writing replaces an existing file
 * through QX_FileReplace and exports the store only after that has succeeded.
 */
#include "ferlun/helpers/lib_arquivo_empresa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/descritor.h"
#include "ferlun/helpers/lib_arquivos.h"
#include "ferlun/helpers/lib_empresas.h"
#include "qxpr/byte_order.h"
#include "qxpr/file_replace.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// The terminal-type value's bit fields.
constexpr std::uint32_t kTipoTerminalBase = 0x88844FD0;
// A bit field, given as its lowest bit and its width; kCampoA{26, 5} covers bits 26 to 30.
struct CampoBits {
  int primeiro;
  int largura;
};
constexpr CampoBits kCampoA{26, 5};
constexpr CampoBits kCampoB{19, 7};
constexpr CampoBits kCampoC{9, 8};

// Accepts only values that fit the width unchanged: for a width of 5, 0 to 31 pass, while 32 and
// -1 do not.
bool Cabe(std::int32_t valor, CampoBits campo) {
  return valor >= 0 && valor < (std::int32_t{1} << campo.largura);
}

std::uint32_t Substitui(std::uint32_t valor, CampoBits campo, std::int32_t novo) {
  // For kCampoA the mask is 0x1F shifted to bit 26, which is 0x7C000000; the old bits are cleared
  // before the new ones are ORed in, and the final AND keeps them inside the field.
  const std::uint32_t mascara = ((std::uint32_t{1} << campo.largura) - 1) << campo.primeiro;
  return (valor & ~mascara) | ((static_cast<std::uint32_t>(novo) << campo.primeiro) & mascara);
}

}  // namespace

void PreencherArquivoEmpresaCNF(RegistroEmpresaCnf registro) {
  // Without additions the hub's image cannot fail.
  BK_EmpresaCnfMontaImagem(nullptr, registro);
}

std::string MontaTipoTerminal(const TTERMINAL& terminal) {
  if (!Cabe(terminal.a, kCampoA) || !Cabe(terminal.b, kCampoB) || !Cabe(terminal.c, kCampoC)) {
    return {};
  }
  std::uint32_t valor = kTipoTerminalBase;
  valor = Substitui(valor, kCampoA, terminal.a);
  valor = Substitui(valor, kCampoB, terminal.b);
  valor = Substitui(valor, kCampoC, terminal.c);
  std::array<char, 9> texto{};
  std::snprintf(texto.data(), texto.size(), "%08X", static_cast<unsigned>(valor));
  // Overwrites the fourth digit after formatting, whatever the fields put there; the 9 bytes leave
  // room for snprintf's terminator, which the 8-byte string drops.
  texto[3] = terminal.d != 0 ? '6' : '4';
  return std::string(texto.data(), 8);
}

bool AbreLeArquivoEmpresaCNF(RegistroEmpresaCnf registro, std::string_view caminho) {
  const std::string nome(caminho);
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; fstat then turns away anything
  // that is not a regular file.
  Descritor fd(::open(nome.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> lido{};
  std::size_t n = 0;
  // Stops at the record's size, so a longer file is read only up to it; interrupted reads are
  // retried.
  while (n < lido.size()) {
    const ssize_t r = ::read(fd.get(), lido.data() + n, lido.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  if (n != BK_EMPRESACNF_TAMANHO && n != BK_EMPRESACNF_TAMANHO_CURTO) return false;
  if (qxpr::LoadLE16(lido, siteconf::cnf::kVersao) < BK_EMPRESACNF_VERSAO) return false;
  std::copy_n(lido.begin(), n, registro.begin());
  return true;
}

bool AbreGravaArquivoEmpresaCNF(std::span<const std::uint8_t, BK_EMPRESACNF_TAMANHO> registro,
                                std::string_view caminho, const TDadosLoja& loja) {
  const std::string nome(caminho);
  std::error_code erro;
  if (nome.empty() || !fs::is_regular_file(nome, erro)) return false;
  if (QX_FileReplace(nome.c_str(), registro, QX_REPLACE_SYNC) != QX_OK) return false;
  return ExportaLoja(loja);
}

bool CriarArquivoEmpresaCNF(std::string_view caminho, bool substituir) {
  const std::string nome(caminho);
  if (nome.empty()) return false;
  // The deletion's result is not checked: a file that survives it is left as it was, and the call
  // then returns true.
  if (substituir) ExcluirArquivoEmpresaCNF(caminho);
  std::error_code erro;
  if (!fs::exists(fs::symlink_status(nome, erro))) {
    // O_EXCL: a file someone else made meanwhile is kept, not truncated.
    Descritor fd(::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() >= 0) {
      const bool escrito = EscreveTudo(fd.get(), "vazio\n");
      // A file whose text or close failed is removed, so the existence check below answers false
      // for it.
      if (!fd.Fecha() || !escrito) ::unlink(nome.c_str());
    }
  }
  return fs::exists(nome, erro);
}

bool ExcluirArquivoEmpresaCNF(std::string_view caminho) { return ExcluirArquivo(caminho); }

std::string CaminhoArquivoEmpresa(std::string_view raiz, std::string_view codigo) {
  if (!CodigoEmpresaValido(codigo)) return {};
  const fs::path esperado =
      fs::path(std::string(raiz)) / "config" / (std::string(codigo) + ".cnf");
  const fs::path achado = LocalizaArquivo(esperado);
  return (achado.empty() ? esperado : achado).string();
}

}  // namespace ferlun
