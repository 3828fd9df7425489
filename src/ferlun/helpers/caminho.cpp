#include "ferlun/helpers/caminho.h"

#include <system_error>

#include "basico/kovra_path.h"
#include "qxpr/text.h"

namespace ferlun {

std::string RaizKovraPadrao() { return BK_KovraRaiz(); }

std::string NomeLinux(std::string_view texto) {
  std::string s(texto);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s.erase(0, 2);
  }
  return s;
}

std::filesystem::path CaminhoLocal(std::string_view texto, const std::filesystem::path& raiz,
                                   const std::filesystem::path& base) {
  const std::string s = NomeLinux(texto);
  if (s.empty()) return {};
  if (s[0] != '/') return base / s;
  const std::size_t inicio = s.find_first_not_of('/');
  if (inicio != std::string::npos) {
    const std::size_t fim = s.find('/', inicio);
    const std::string_view primeiro =
        std::string_view(s).substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    if (qxpr::CaseCompare(primeiro, "kovra") == 0) {
      const std::size_t resto = fim == std::string::npos ? fim : s.find_first_not_of('/', fim);
      return resto == std::string::npos ? raiz : raiz / s.substr(resto);
    }
  }
  return s;
}

namespace {

// The entry `caminho` names, of the kind `pasta` asks (folder or regular file): the exact path
// first, else the one entry of its folder that matches ignoring ASCII case.
std::filesystem::path Localiza(const std::filesystem::path& caminho, bool quer_pasta) {
  auto tipo_certo = [quer_pasta](const std::filesystem::path& p, std::error_code& ec) {
    return quer_pasta ? std::filesystem::is_directory(p, ec)
                      : std::filesystem::is_regular_file(p, ec);
  };
  std::error_code ec;
  if (caminho.empty()) return {};
  if (tipo_certo(caminho, ec)) return caminho;
  const std::filesystem::path pasta = caminho.has_parent_path() ? caminho.parent_path() : ".";
  const std::string nome = caminho.filename().string();
  std::filesystem::path achado;
  std::filesystem::directory_iterator it(pasta, ec);
  if (ec) return {};
  for (const std::filesystem::directory_iterator fim; it != fim; it.increment(ec)) {
    if (ec) return {};
    if (qxpr::CaseCompare(it->path().filename().string(), nome) != 0) continue;
    if (!achado.empty()) return {};  // two spellings: neither is taken
    achado = it->path();
  }
  if (ec) return {};
  if (achado.empty() || !tipo_certo(achado, ec)) return {};
  return achado;
}

}  // namespace

std::filesystem::path LocalizaArquivo(const std::filesystem::path& caminho) {
  return Localiza(caminho, false);
}

std::filesystem::path LocalizaPasta(const std::filesystem::path& caminho) {
  return Localiza(caminho, true);
}

}  // namespace ferlun
