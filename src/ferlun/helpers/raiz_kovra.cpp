#include "ferlun/helpers/raiz_kovra.h"

#include <array>
#include <filesystem>

#include "ferlun/helpers/caminho.h"
#include "qxpr/inifile.h"

namespace ferlun {

std::string LerRaizPathKovra(std::string_view executavel) {
  const std::filesystem::path exe{std::string(executavel)};
  const std::filesystem::path pasta = exe.has_parent_path() ? exe.parent_path() : ".";
  const std::filesystem::path ini = LocalizaArquivo(pasta / "cfkovra.ini");
  if (ini.empty()) return RaizKovraPadrao();
  // A root longer than a path can be is no root: the buffer's size-1 means it was cut.
  std::array<char, 4097> buf{};
  const std::size_t n =
      QX_InifileGetString("config", "raiz", "", buf.data(), buf.size(), ini.c_str());
  if (n == 0 || n >= buf.size() - 1) return RaizKovraPadrao();
  std::string raiz = NomeLinux(std::string_view(buf.data(), n));
  while (raiz.size() > 1 && raiz.back() == '/') raiz.pop_back();
  if (raiz.empty()) return RaizKovraPadrao();
  return raiz;
}

}  // namespace ferlun
