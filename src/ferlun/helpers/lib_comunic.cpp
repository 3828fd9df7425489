/*
 * Reads comunic.cnf into fixed-size records and searches them for a configured network, drives the
 * installation's communication-configuration shared library, and creates per-network INI sections.
 * Both library drivers follow one path: CarregaBiblioteca fills a local BibliotecaComunic, an
 * empty arquivo_cnf ends the call, Versao is asked first, PreparaArquivoDefault applies the
 * version gate for VerificaCriaArquivoDefault, and only then does the operation's own entry point
 * run. The INI helpers Nomes, Valor and ExisteSecao wrap QX_InifileGetString with buffers that
 * grow until the answer fits.
 */
#include "ferlun/helpers/lib_comunic.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/raiz_kovra.h"
#include "qxpr/byte_order.h"
#include "qxpr/inifile.h"
#include "qxpr/shared_lib.h"

namespace ferlun {
namespace {

// Reads up to `destino.size()` bytes from `fd`; the count read, or nothing on a read error.
std::optional<std::size_t> LeAte(int fd, std::span<std::uint8_t> destino) {
  std::size_t lido = 0;
  // A single read may return fewer bytes than asked, so the loop keeps reading. EINTR is retried,
  // and 0 means end of file, so a file shorter than the buffer yields its own size.
  while (lido < destino.size()) {
    const ssize_t n = ::read(fd, destino.data() + lido, destino.size() - lido);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    lido += static_cast<std::size_t>(n);
  }
  return lido;
}

// The entry points of the communication-configuration library.
using FnVersao = std::int32_t(const char*);
using FnDefault = std::int32_t(void*, const char*, std::int32_t);
using FnExcluirConfig = std::int32_t(void*, const char*, std::int32_t, std::int32_t);
using FnIncluirRegistro = std::int32_t(void*, const char*, std::int32_t);
using FnExcluirRede = std::int32_t(void*, const char*, std::int32_t, std::int32_t);

// The library of the installation of `executavel`, loaded, with the configuration file it is
// given and the two entry points every operation uses (null when the library lacks them);
// `arquivo_cnf` is empty when the library or the network list is missing or the library cannot
// be loaded.
struct BibliotecaComunic {
  qxpr::SharedLibrary lib;
  std::string arquivo_cnf;
  FnVersao* versao = nullptr;
  FnDefault* cria_default = nullptr;
};

void CarregaBiblioteca(std::string_view executavel, BibliotecaComunic& b) {
  std::error_code ec;
  // The root is made absolute so that the path given to Load is absolute whatever the current
  // folder is. Any early return leaves `b` as constructed, which callers read as failure.
  const std::filesystem::path raiz =
      std::filesystem::absolute(std::filesystem::path(LerRaizPathKovra(executavel)), ec);
  if (ec) return;
  const std::filesystem::path aplic = LocalizaPasta(raiz / "aplic.win");
  if (aplic.empty()) return;
  const std::filesystem::path so = LocalizaArquivo(aplic / kArquivoComunicDll);
  const std::filesystem::path bin = LocalizaArquivo(aplic / kArquivoComunicBin);
  // The network list is only checked for presence; it is never opened here.
  if (so.empty() || bin.empty()) return;
  // The exact file by its absolute path: never a search, never the current folder.
  if (b.lib.Load(so.c_str(), QX_DLL_SEARCH_OWN_DIR) != QX_OK) return;
  // Set only after Load succeeds, so an empty arquivo_cnf tells callers the library cannot be
  // used. The path is built as written, not located, so it is passed even when the file does not
  // exist yet.
  b.arquivo_cnf = (raiz / "config" / "comunic.cnf").string();
  // A missing entry point leaves its pointer null; each caller checks the ones it needs.
  b.lib.Function("Versao", &b.versao);
  b.lib.Function("VerificaCriaArquivoDefault", &b.cria_default);
}

// Returns the keys of `secao` of `ini`, or with a null `secao` the names of its sections (empty
// when there are none).
std::vector<std::string> Nomes(const std::string& ini, const char* secao) {
  std::vector<char> buf(4096);
  std::size_t n = 0;
  for (;;) {
    n = QX_InifileGetString(secao, nullptr, "", buf.data(), buf.size(), ini.c_str());
    // An answer within two bytes of the buffer's size is taken as possibly cut short, and the
    // buffer doubles. For example, with 4096 bytes an answer of 4094 is retried with 8192.
    if (n + 2 < buf.size()) break;
    buf.resize(buf.size() * 2);
  }
  std::vector<std::string> chaves;
  // The answer is a run of NUL-terminated names. An empty name ends it, and `n` bounds the scan as
  // well.
  for (std::size_t i = 0; i < n;) {
    const std::string chave(buf.data() + i);
    if (chave.empty()) break;
    i += chave.size() + 1;
    chaves.push_back(chave);
  }
  return chaves;
}

// Returns the value of `chave` in `secao` of `ini`, whole.
std::string Valor(const std::string& ini, const std::string& secao, const std::string& chave) {
  std::vector<char> buf(1024);
  for (;;) {
    const std::size_t n =
        QX_InifileGetString(secao.c_str(), chave.c_str(), "", buf.data(), buf.size(), ini.c_str());
    // Here one spare byte is enough: with 1024 bytes, 1022 is accepted and 1023 is retried with
    // 2048.
    if (n + 1 < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// True when `ini` has section `secao` (names compared without case).
bool ExisteSecao(const std::string& ini, const std::string& secao) {
  for (const std::string& s : Nomes(ini, nullptr)) {
    if (s.size() == secao.size() &&
        std::equal(s.begin(), s.end(), secao.begin(), [](char a, char b) {
          // The cast to unsigned char keeps bytes above 127 valid arguments for std::tolower.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

// From version `limiar` on, the library must have VerificaCriaArquivoDefault and it is called
// before the operation. Returns false when it is required and missing.
bool PreparaArquivoDefault(FnDefault* cria_default, const char* cnf, std::int32_t w2,
                           std::int32_t versao, std::int32_t limiar) {
  // Below the threshold the entry point is neither required nor called, even when the library has
  // it. Its own answer is ignored.
  if (versao < limiar) return true;
  if (cria_default == nullptr) return false;
  cria_default(nullptr, cnf, w2);
  return true;
}

}  // namespace

std::int32_t CarregaComunicCnfBytes(std::span<const std::uint8_t> conteudo, TArqComunicacao& arq) {
  // Integer division drops a trailing partial record: 265 bytes give 2 records, and 1500*130+7
  // bytes are capped at 999.
  const std::size_t quantidade = std::min(conteudo.size() / kTamRegComunic, kMaxRegComunic);
  arq.registros.assign(conteudo.begin(), conteudo.begin() + quantidade * kTamRegComunic);
  arq.quantidade = static_cast<std::int32_t>(quantidade);
  return arq.quantidade;
}

std::int32_t CarregaComunicCnf(std::string_view caminho, TArqComunicacao& arq) {
  // Reset first, so every early return leaves `arq` empty with quantidade 0.
  arq = TArqComunicacao{};
  const std::filesystem::path arquivo = LocalizaArquivo(NomeLinux(caminho));
  if (arquivo.empty()) return 0;
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The buffer holds exactly 999 records, so a longer file is read only up to that size.
  std::vector<std::uint8_t> buf(kMaxRegComunic * kTamRegComunic);
  const std::optional<std::size_t> lido = LeAte(fd, buf);
  ::close(fd);
  if (!lido) return 0;
  return CarregaComunicCnfBytes(std::span(buf).first(*lido), arq);
}

bool ComunicacaoEstaConfigurada(const TArqComunicacao& arq, std::int32_t rede) {
  const std::span<const std::uint8_t> regs(arq.registros);
  // Bounded by both the count and the bytes held, so a struct whose quantidade exceeds its data is
  // never read past its end.
  for (std::size_t i = 0; i < static_cast<std::size_t>(arq.quantidade) &&
                          (i + 1) * kTamRegComunic <= regs.size();
       ++i) {
    const auto reg = regs.subspan(i * kTamRegComunic, kTamRegComunic);
    // The 16-bit fields are widened before comparison, so a negative code or one above 65535 never
    // matches.
    if (qxpr::LoadLE16(reg, kOfsRegComunicTipo) == kTipoRedeConfigurada &&
        qxpr::LoadLE16(reg, kOfsRegComunicRede) == rede) {
      return true;
    }
  }
  return false;
}

bool ComunicacaoEstaConfigurada(const TArqComunicacao& arq, std::string_view rede) {
  while (!rede.empty() && (rede.front() == ' ' || rede.front() == '\t')) rede.remove_prefix(1);
  while (!rede.empty() && (rede.back() == ' ' || rede.back() == '\t')) rede.remove_suffix(1);
  std::int32_t codigo = 0;
  const auto [fim, erro] = std::from_chars(rede.data(), rede.data() + rede.size(), codigo);
  // from_chars takes an optional '-' but no '+' and no blanks. Trailing text such as "21a" stops
  // before the end and is rejected, and an empty view is rejected outright.
  if (rede.empty() || erro != std::errc() || fim != rede.data() + rede.size()) return false;
  return ComunicacaoEstaConfigurada(arq, codigo);
}

std::optional<std::int32_t> ExecComunicDll(std::string_view executavel, std::int32_t w1,
                                           std::int32_t w2, std::int32_t operacao) {
  // An unknown operation returns before anything is loaded, so no entry point is called.
  if (operacao != kOperacaoIncluir && operacao != kOperacaoExcluir) return std::nullopt;
  BibliotecaComunic b;
  CarregaBiblioteca(executavel, b);
  if (b.arquivo_cnf.empty()) return std::nullopt;
  FnExcluirConfig* excluir = nullptr;
  FnIncluirRegistro* incluir = nullptr;
  b.lib.Function("ExcluirConfigComunic", &excluir);
  b.lib.Function("IncluirRegistroIf", &incluir);
  if (b.versao == nullptr) return std::nullopt;
  if (operacao == kOperacaoIncluir ? incluir == nullptr : excluir == nullptr) return std::nullopt;
  const char* cnf = b.arquivo_cnf.c_str();
  const std::int32_t v = b.versao(cnf);
  // Versao has already run, so a library lacking VerificaCriaArquivoDefault at version 207 or
  // above still records that one call.
  if (!PreparaArquivoDefault(b.cria_default, cnf, w2, v, kVersaoDefaultInclusao)) return std::nullopt;
  if (operacao == kOperacaoExcluir) return excluir(nullptr, cnf, w1, w2);
  // Exclusion has no minimum version; only inclusion requires version 102.
  if (v < kVersaoIncluirRegistro) return std::nullopt;
  return incluir(nullptr, cnf, w2);
}

std::optional<std::int32_t> ExecExcluiRedeComunicDll(std::string_view executavel,
                                                     std::int32_t rede, std::int32_t w2) {
  BibliotecaComunic b;
  CarregaBiblioteca(executavel, b);
  if (b.arquivo_cnf.empty()) return std::nullopt;
  FnExcluirRede* excluir_rede = nullptr;
  b.lib.Function("ExcluirRedeComunic", &excluir_rede);
  // Both entry points are checked before Versao is called, so a library without ExcluirRedeComunic
  // gets no calls at all.
  if (b.versao == nullptr || excluir_rede == nullptr) return std::nullopt;
  const char* cnf = b.arquivo_cnf.c_str();
  const std::int32_t v = b.versao(cnf);
  if (!PreparaArquivoDefault(b.cria_default, cnf, w2, v, kVersaoDefaultExclusao)) return std::nullopt;
  // At versions 208 and 209, VerificaCriaArquivoDefault has already run, yet the deletion is not
  // called.
  if (v < kVersaoExcluirRede) return std::nullopt;
  return excluir_rede(nullptr, cnf, rede, w2);
}

bool ExecGravaInfoConfCom(std::string_view ini, std::string_view secao_modelo,
                          std::string_view secao_reserva, std::int32_t rede) {
  const std::string arquivo = NomeLinux(ini);
  const std::string destino = std::to_string(rede);
  // A section named like the network's decimal code, in any case, means there is nothing to do and
  // no write is made.
  if (ExisteSecao(arquivo, destino)) return true;
  const std::string reserva(secao_reserva);
  // With no fallback section, the keys come from the template and the fallback is created from
  // them. A missing template yields no keys, so nothing is written and the result is true.
  const bool do_modelo = !ExisteSecao(arquivo, reserva);
  const std::string origem = do_modelo ? std::string(secao_modelo) : reserva;
  for (const std::string& chave : Nomes(arquivo, origem.c_str())) {
    const std::string valor = Valor(arquivo, origem, chave);
    if (QX_InifileWriteString(destino.c_str(), chave.c_str(), valor.c_str(),
                              arquivo.c_str()) != 1) {
      return false;
    }
    if (do_modelo && QX_InifileWriteString(reserva.c_str(), chave.c_str(), valor.c_str(),
                                           arquivo.c_str()) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace ferlun
