#include "ferlun/helpers/caminho.h"

#include <system_error>

#include "basico/kovra_path.h"
#include "qxpr/path_find.h"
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

// The entry `caminho` names by the rule of names (qxpr/path_find.h: the exact path first, else
// the one entry of its folder that matches it ignoring ASCII case), when it is of the kind
// `quer_pasta` asks (folder or regular file); empty otherwise.
std::filesystem::path Localiza(const std::filesystem::path& caminho, bool quer_pasta) {
  if (caminho.empty() || !caminho.has_filename()) return {};
  QX_RESULT rc = QX_OK;
  const std::filesystem::path achado = qxpr::FindPath(
      caminho.has_parent_path() ? caminho.parent_path().string() : std::string(),
      caminho.filename().string(), &rc);
  std::error_code ec;
  const bool tipo_certo = quer_pasta ? std::filesystem::is_directory(achado, ec)
                                     : std::filesystem::is_regular_file(achado, ec);
  return rc == QX_OK && tipo_certo ? achado : std::filesystem::path();
}

}  // namespace

std::filesystem::path LocalizaArquivo(const std::filesystem::path& caminho) {
  return Localiza(caminho, false);
}

std::filesystem::path LocalizaPasta(const std::filesystem::path& caminho) {
  return Localiza(caminho, true);
}

}  // namespace ferlun
