#include "ferlun/helpers/lib_empresas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/descritor.h"
#include "qxpr/dir_list.h"
#include "qxpr/inifile.h"
#include "qxpr/path_find.h"
#include "siteconf/company_file.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Maiuscula(a[i]) != Maiuscula(b[i])) return false;
  }
  return true;
}

fs::path PastaConfig(std::string_view raiz) { return fs::path(std::string(raiz)) / "config"; }

// The value of `chave` in [`secao`] of the file config/`nome` under `raiz` (the file found in
// any case of its name); empty when the file or the value is missing.
std::string LeValor(std::string_view raiz, const char* nome, const char* secao,
                    const char* chave) {
  const fs::path ini = LocalizaArquivo(PastaConfig(raiz) / nome);
  if (ini.empty()) return {};
  std::array<char, 256> buf{};
  const std::size_t n = QX_InifileGetString(secao, chave, "", buf.data(), buf.size(), ini.c_str());
  return std::string(buf.data(), n);
}

// Creates the folder `pasta` when it is missing. True when it is a folder afterwards.
bool GarantePasta(const fs::path& pasta) {
  std::error_code erro;
  fs::create_directory(pasta, erro);
  return fs::is_directory(pasta, erro);
}

// What the first two bytes of the company file `caminho` say: 1 a company file, 0 not one
// (not a regular file, too short, another mark), -1 unreadable with the failure in `erro`.
int MarcaEmpresa(const char* caminho, int& erro) {
  // Non-blocking: a FIFO given a company's name must not stop the listing.
  Descritor fd(::open(caminho, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    erro = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    erro = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) return 0;
  std::array<std::uint8_t, 2> marca{};
  std::size_t lidos = 0;
  while (lidos < marca.size()) {
    const ssize_t n = ::read(fd.get(), marca.data() + lidos, marca.size() - lidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      erro = errno;
      return -1;
    }
    if (n == 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  if (lidos < marca.size()) return 0;
  const unsigned versao = marca[0] | (static_cast<unsigned>(marca[1]) << 8);
  return versao == BK_EMPRESACNF_VERSAO ? 1 : 0;
}

}  // namespace

bool CodigoEmpresaValido(std::string_view codigo) { return qxpr::IsCompanyCode(codigo); }

bool KovraMultiEmpresa(std::string_view raiz) {
  return IguaisSemCaixa(LeValor(raiz, "kovracfg.ini", "config", "TipoConfKovra"),
                        "MULTIEMPRESA");
}

bool PermiteDuplicidadeEstabelecimento(std::string_view raiz) {
  if (!IguaisSemCaixa(LeValor(raiz, "kovracfg.ini", "config", "PermiteDuplEstab"), "SIM")) {
    return false;
  }
  return LeValor(raiz, "conflog.ini", "log", "TipoLog") != "3";
}

bool ExisteEmpresa(std::string_view raiz, std::string_view codigo) {
  if (!CodigoEmpresaValido(codigo)) return false;
  const fs::path arquivo =
      LocalizaArquivo(PastaConfig(raiz) / (qxpr::CanonicalCompanyCode(codigo) + ".cnf"));
  return !arquivo.empty() && fs::is_regular_file(arquivo);
}

int LerEmpresas(std::string_view raiz, std::vector<std::string>& lista,
                const AvisoEmpresa& aviso) {
  lista.clear();
  const std::string pasta = PastaConfig(raiz).string();
  qxpr::DirList dir;
  if (dir.Open(pasta.c_str(), QX_DIR_PATTERN, "*.cnf") != QX_OK) return 0;
  constexpr std::string_view kExtensao = ".cnf";
  // The names found for each code (upper case), codes in the order first met.
  std::vector<std::string> codigos;
  std::map<std::string, std::vector<std::string>> nomes;
  for (;;) {
    QX_FILE_STATUS entrada{};
    const QX_RESULT rc = dir.Next(QX_STATUS_NAME, &entrada);
    if (rc == QX_FINISHED) break;
    if (rc != QX_OK) return 0;  // the listing failed: what was found is not the list
    const std::string_view nome(entrada.name.data());
    if (nome.size() != BK_EMPRESA_TAM_CODIGO + kExtensao.size()) continue;
    const std::string_view codigo = nome.substr(0, BK_EMPRESA_TAM_CODIGO);
    if (!CodigoEmpresaValido(codigo) || !IguaisSemCaixa(nome.substr(codigo.size()), kExtensao)) {
      continue;
    }
    std::string maiusculo(codigo);
    for (char& c : maiusculo) c = Maiuscula(c);
    std::vector<std::string>& desse = nomes[maiusculo];
    if (desse.empty()) codigos.push_back(maiusculo);
    desse.emplace_back(nome);
  }
  for (std::string& codigo : codigos) {
    // The file the name rule takes for the code (as LocalizaArquivo does): the exact spelling
    // CODE.cnf, else the one name that matches ignoring case; two spellings without the exact
    // one name no company.
    const std::vector<std::string>& desse = nomes[codigo];
    const std::string exato = codigo + std::string(kExtensao);
    const bool tem_exato = std::find(desse.begin(), desse.end(), exato) != desse.end();
    if (!tem_exato && desse.size() != 1) continue;
    const std::string caminho = pasta + "/" + (tem_exato ? exato : desse.front());
    int erro = 0;
    const int marca = MarcaEmpresa(caminho.c_str(), erro);
    if (marca < 0) {
      if (aviso) {
        aviso("LerEmpresas: arquivo de empresa ignorado: " + caminho + " (" +
              std::strerror(erro) + ")");
      }
      continue;
    }
    if (marca != 0) lista.push_back(std::move(codigo));  // upper case already
  }
  return static_cast<int>(lista.size());
}

bool CriarPastaEmpresa(std::string_view codigo, std::string_view raiz) {
  if (!CodigoEmpresaValido(codigo)) return false;
  // The company's folder as the hub finds it (the one rule of names): an existing one in any
  // case is the company's; a missing one is made as "empresas/<CODE>", the code in upper case.
  QX_RESULT rc = QX_OK;
  const fs::path pasta = qxpr::FindPath(
      std::string(raiz), "config/empresas/" + qxpr::CanonicalCompanyCode(codigo), &rc);
  if (rc != QX_OK && rc != QX_ENOENT) return false;
  return GarantePasta(pasta.parent_path()) && GarantePasta(pasta);
}

}  // namespace ferlun
