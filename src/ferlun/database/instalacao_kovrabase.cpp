// Where the configuration database lives and which installation it belongs to.
#include "ferlun/database/instalacao_kovrabase.h"

#include <array>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/lib_documentos.h"
#include "qxpr/inifile.h"

namespace ferlun {

std::filesystem::path ArquivoKovrabase(const std::filesystem::path& raiz) {
  return raiz / "config" / "kovrabase" / "kovrabase.db";
}

std::string LeCnpjKovra(const std::filesystem::path& raiz) {
  // LocalizaArquivo gives an empty path when no file matches, and the installation then gets
  // kCnpjKovraPadrao.
  const std::filesystem::path arquivo = LocalizaArquivo(raiz / "config" / "kovracfg.ini");
  if (arquivo.empty()) return kCnpjKovraPadrao;
  std::array<char, 64> valor{};
  // A missing key gives the empty default, which fails VerificaCNPJ. The 64-byte buffer bounds the
  // text read, and n is the length returned.
  const std::size_t n = QX_InifileGetString("Config", "CnpjKovra", "", valor.data(), valor.size(),
                                            arquivo.c_str());
  const std::string_view cnpj(valor.data(), n);
  // An accepted value is reformatted, so 11222333000181 and 11.222.333/0001-81 both come back
  // punctuated.
  return VerificaCNPJ(cnpj) ? FormataCNPJ(cnpj) : std::string(kCnpjKovraPadrao);
}

}  // namespace ferlun
