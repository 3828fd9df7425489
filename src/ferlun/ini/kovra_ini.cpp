// TKovraIni: module INI files through the platform's INI front end.
#include "ferlun/ini/kovra_ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ferlun/helpers/lib_arquivos.h"
#include "qxpr/inifile.h"
#include "qxpr/path_find.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// First read buffer of LeVar; a value that fills it is read again with the full size.
constexpr std::size_t kLeituraCurta = 1024;
// Largest name list LeVars and LeSecs read.
constexpr std::size_t kMaxLista = std::size_t{1} << 24;

// Lowers ASCII letters only. Every other byte, including those of UTF-8 sequences, is kept as it
// is, whatever the locale.
std::string Minusculas(std::string_view texto) {
  std::string out(texto);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// Matches section names ignoring ASCII case: REDES and redes compare equal.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  return Minusculas(a) == Minusculas(b);
}

// The NUL-separated names QX_InifileGetString lists for `secao` (null: the sections).
std::vector<std::string> ListaNomes(const char* secao, const std::string& arquivo) {
  std::vector<std::string> nomes;
  // Starts at 4096 bytes. The loop below grows the buffer until the list fits or kMaxLista is
  // reached.
  std::string buffer(4096, '\0');
  for (;;) {
    const std::size_t n =
        QX_InifileGetString(secao, nullptr, "", buffer.data(), buffer.size(), arquivo.c_str());
    // A result within two bytes of the buffer's size may be truncated, so the buffer grows
    // fourfold: 4096, 16384 and so on up to 16777216 (kMaxLista). At that size whatever fits is
    // taken.
    if (n + 2 < buffer.size() || buffer.size() >= kMaxLista) {
      // Names end at a NUL and the list ends at an empty name, so an empty list stops at once.
      for (std::size_t at = 0; at < n && buffer[at] != '\0';) {
        const std::string_view nome(buffer.data() + at);
        nomes.emplace_back(nome);
        at += nome.size() + 1;
      }
      return nomes;
    }
    buffer.assign(buffer.size() * 4, '\0');
  }
}

// Existe on one path: a 0-byte regular file is deleted and counts as missing.
bool ExisteArquivo(const std::string& arquivo) {
  // ArquivoDe returns an empty path for an invalid module or company, so such a path counts as
  // missing.
  if (arquivo.empty()) return false;
  struct stat st {};
  if (::stat(arquivo.c_str(), &st) != 0) return false;
  // A zero-byte regular file is deleted as a side effect of the check, so later checks and writes
  // start from no file.
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(arquivo.c_str());
    return false;
  }
  return true;
}

bool RemoveArquivo(const std::string& arquivo) {
  if (arquivo.empty()) return false;
  struct stat st {};
  // A path that is already gone counts as removed; any other lstat failure reports false.
  if (::lstat(arquivo.c_str(), &st) != 0) return errno == ENOENT;
  // lstat does not follow links, so only a regular file gets the owner's write bit added. A link
  // is unlinked itself, not its target.
  if (S_ISREG(st.st_mode)) ::chmod(arquivo.c_str(), (st.st_mode & 07777) | S_IWUSR);
  ::unlink(arquivo.c_str());
  // Success is judged by checking again that nothing remains at the path, not by unlink's result.
  return ::lstat(arquivo.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

EmpresaCaminho EmpresaParaCaminho(std::string_view empresa) {
  // Empty or starting with '*' means the installation-wide file: valid, with no company folder.
  if (empresa.empty() || empresa.front() == '*') return {true, ""};
  // Too short or not a company code is invalid. Only the first kTamCodigoEmpresa characters are
  // used, in CanonicalCompanyCode's spelling; the fault tests' loja0003 lands in folder LOJA0003.
  if (empresa.size() < kTamCodigoEmpresa) return {};
  const std::string_view codigo = empresa.substr(0, kTamCodigoEmpresa);
  if (!qxpr::IsCompanyCode(codigo)) return {};
  return {true, qxpr::CanonicalCompanyCode(codigo)};
}

TKovraIni::TKovraIni(std::string raiz, std::string codigo_empresa, std::string nome_modulo)
    : raiz_(std::move(raiz)),
      codigo_empresa_(std::move(codigo_empresa)),
      nome_modulo_(std::move(nome_modulo)) {
  // Finding the file and checking its size share one status check when the file is there.
  struct stat st {};
  bool visto = false;
  // When stat found the file, its result in st is reused for the size check below instead of a
  // second call.
  arquivo_ = ArquivoDe(nome_modulo_, codigo_empresa_, &st, &visto);
  if (!visto) {
    // The file was not seen at the exact path, so ExisteArquivo checks whatever path FindPath gave
    // and deletes it if empty.
    ExisteArquivo(arquivo_);
  } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(arquivo_.c_str());
  }
}

// The destructor also deletes the file if it was left with zero bytes.
TKovraIni::~TKovraIni() { ExisteArquivo(arquivo_); }

std::string TKovraIni::ArquivoDe(std::string_view modulo, std::string_view empresa, struct stat* st,
                                 bool* visto) const {
  // Cleared first so that every early return leaves it false.
  if (visto != nullptr) *visto = false;
  const EmpresaCaminho e = EmpresaParaCaminho(empresa);
  // A module containing a slash or backslash, or equal to . or .., gives no file.
  if (!e.valida || modulo.empty() || modulo.find_first_of("/\\") != std::string_view::npos ||
      modulo == "." || modulo == "..") {
    return "";
  }
  std::string rel = "config/";
  if (!e.codigo.empty()) rel += "empresas/" + e.codigo + "/";
  // The module name is lowered: module Dorn becomes dorn.ini, and an existing Dorn.ini is then
  // found by FindPath ignoring case.
  rel += Minusculas(modulo) + ".ini";
  // The one rule of names: the hub's spelling when it is there (one status check, shared
  // with the caller's), else the one file that matches it ignoring case; two such files and
  // none exact is no file (the error, naming both, is traced). A missing file is made in the
  // hub's spelling, in the company's folder as it is spelled on disk.
  std::string exato = raiz_ + "/" + rel;
  struct stat local {};
  // Fills the caller's stat buffer when one is given, so the constructor can reuse the result.
  if (::stat(exato.c_str(), st != nullptr ? st : &local) == 0) {
    if (visto != nullptr) *visto = true;
    return exato;
  }
  QX_RESULT rc = QX_OK;
  std::string arquivo = qxpr::FindPath(raiz_, rel, &rc);
  return rc == QX_OK || rc == QX_ENOENT ? arquivo : "";
}

bool TKovraIni::ArquivoSec(std::string_view modulo, std::string_view empresa,
                           std::string_view secao, std::string& arquivo,
                           std::string& secao_arquivo) const {
  arquivo.clear();
  secao_arquivo.clear();
  const EmpresaCaminho e = EmpresaParaCaminho(empresa);
  // An empty section falls back to the company code, so the installation-wide file with no section
  // gives false.
  std::string sec = !secao.empty() ? std::string(secao) : e.codigo;
  if (!e.valida || sec.empty()) return false;
  // This instance's own module and company reuse arquivo_ resolved at construction; any other pair
  // is resolved on each call.
  std::string arq = (modulo == nome_modulo_ && empresa == codigo_empresa_)
                        ? arquivo_
                        : ArquivoDe(modulo, empresa);
  if (arq.empty()) return false;
  arquivo = std::move(arq);
  secao_arquivo = std::move(sec);
  return true;
}

bool TKovraIni::Existe() { return ExisteArquivo(arquivo_); }

bool TKovraIni::Existe(std::string_view empresa) {
  return ExisteArquivo(ArquivoDe(nome_modulo_, empresa));
}

bool TKovraIni::Existe(std::string_view modulo, std::string_view empresa) {
  return ExisteArquivo(ArquivoDe(modulo, empresa));
}

bool TKovraIni::Remove() { return RemoveArquivo(arquivo_); }

bool TKovraIni::Remove(std::string_view empresa) {
  return RemoveArquivo(ArquivoDe(nome_modulo_, empresa));
}

bool TKovraIni::Remove(std::string_view modulo, std::string_view empresa) {
  return RemoveArquivo(ArquivoDe(modulo, empresa));
}

bool TKovraIni::Inicializa(std::string_view empresa) {
  const EmpresaCaminho e = EmpresaParaCaminho(empresa);
  if (!e.valida) return false;
  std::string rel = "config";
  if (!e.codigo.empty()) rel += "/empresas/" + e.codigo;
  // The folders that exist in any case are used as they are; only missing ones are made.
  QX_RESULT rc = QX_OK;
  const fs::path pasta = qxpr::FindPath(raiz_, rel, &rc);
  if (rc != QX_OK && rc != QX_ENOENT) return false;
  std::error_code ec;
  // Only the root itself is created alone. If it is not a directory afterwards, nothing below it
  // is made.
  fs::create_directory(raiz_, ec);
  if (!fs::is_directory(raiz_, ec)) return false;
  // Errors go into ec rather than being thrown; the result is judged by is_directory alone.
  fs::create_directories(pasta, ec);
  return fs::is_directory(pasta, ec);
}

std::string TKovraIni::LeVar(std::string_view secao, std::string_view chave,
                             std::string_view padrao) {
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return "";
  const std::string key(chave);
  const std::string def(padrao);
  std::array<char, kLeituraCurta> curto;
  const std::size_t n = QX_InifileGetString(sec.c_str(), key.c_str(), def.c_str(), curto.data(),
                                            curto.size(), arquivo.c_str());
  // n + 1 < 1024 means the value fits: 1022 bytes return at once, while 1023 bytes fill the buffer
  // and may be cut, so they are read again with room for kMaxValorIni bytes.
  if (n + 1 < curto.size()) return std::string(curto.data(), n);
  std::string longo(kMaxValorIni + 1, '\0');
  // The second read is shrunk to the length returned, dropping the unused bytes.
  longo.resize(QX_InifileGetString(sec.c_str(), key.c_str(), def.c_str(), longo.data(),
                                   longo.size(), arquivo.c_str()));
  return longo;
}

std::int32_t TKovraIni::LeInt(std::string_view secao, std::string_view chave, std::int32_t padrao) {
  std::string arquivo, sec;
  // No file or no section returns the default.
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return padrao;
  return QX_InifileGetInt(sec.c_str(), std::string(chave).c_str(), padrao, arquivo.c_str());
}

bool TKovraIni::LeBool(std::string_view secao, std::string_view chave, bool padrao) {
  // Any nonzero integer reads as true.
  return LeInt(secao, chave, padrao ? 1 : 0) != 0;
}

int TKovraIni::LeVars(std::string_view secao, std::vector<std::string>& lista) {
  lista.clear();
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return 0;
  for (const std::string& chave : ListaNomes(sec.c_str(), arquivo)) {
    // Each value is read by a separate LeVar, which resolves the file again; the pair is stored as
    // key=value.
    lista.push_back(chave + "=" + LeVar(sec, chave, ""));
  }
  return static_cast<int>(lista.size());
}

int TKovraIni::LeSecs(std::vector<std::string>& lista) {
  lista.clear();
  if (arquivo_.empty()) return 0;
  // Always lists arquivo_ resolved at construction.
  lista = ListaNomes(nullptr, arquivo_);
  return static_cast<int>(lista.size());
}

bool TKovraIni::ExisteSetor(std::string_view secao) {
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return false;
  // Inicializa makes the folders before listing, and its result is not used; a missing file lists
  // no sections.
  Inicializa(codigo_empresa_);
  const std::vector<std::string> secoes = ListaNomes(nullptr, arquivo);
  return std::any_of(secoes.begin(), secoes.end(),
                     [&](const std::string& s) { return IgualSemCaixa(s, sec); });
}

bool TKovraIni::GravaVar(std::string_view secao, std::string_view chave, const std::string& texto) {
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return false;
  Inicializa(codigo_empresa_);
  // Section and key are lowered before writing, so a value given under Geral lands in section
  // geral. The const char* overload below writes them as given.
  return QX_InifileWriteString(Minusculas(sec).c_str(), Minusculas(chave).c_str(), texto.c_str(),
                               arquivo.c_str()) == 1;
}

bool TKovraIni::GravaInt(std::string_view secao, std::string_view chave, std::int32_t valor) {
  return GravaVar(secao, chave, std::to_string(valor));
}

bool TKovraIni::GravaBool(std::string_view secao, std::string_view chave, bool valor) {
  return GravaVar(secao, chave, std::string(valor ? "1" : "0"));
}

bool TKovraIni::GravaVar(std::string_view secao, std::string_view chave, const char* caracteres) {
  std::string arquivo, sec;
  // A null text writes nothing and reports false.
  if (caracteres == nullptr) return false;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return false;
  Inicializa(codigo_empresa_);
  return QX_InifileWriteString(sec.c_str(), std::string(chave).c_str(), caracteres,
                               arquivo.c_str()) == 1;
}

bool TKovraIni::RemoveVar(std::string_view secao, std::string_view chave) {
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return false;
  // Only an existing, non-empty file is touched. The result is true whether or not the key was
  // there.
  if (ExisteArquivo(arquivo)) {
    QX_InifileRemoveKey(sec.c_str(), std::string(chave).c_str(), arquivo.c_str());
  }
  return true;
}

bool TKovraIni::RemoveSec(std::string_view secao) {
  std::string arquivo, sec;
  if (!ArquivoSec(nome_modulo_, codigo_empresa_, secao, arquivo, sec)) return false;
  if (ExisteArquivo(arquivo)) {
    QX_InifileWriteString(sec.c_str(), nullptr, nullptr, arquivo.c_str());
  }
  return true;
}

std::int64_t TKovraIni::TamanhoArquivo(std::string_view caminho) {
  return ferlun::TamanhoArquivo(caminho);
}

std::string TKovraIni::FormatAPIMessage(int codigo) {
  const std::string texto = std::error_code(codigo, std::system_category()).message();
  // Codes the system does not know, for which message() is empty or begins with "Unknown error",
  // become Erro followed by the number, e.g. Erro:99999.
  if (texto.empty() || texto.starts_with("Unknown error")) return "Erro:" + std::to_string(codigo);
  return texto;
}

}  // namespace ferlun
