// Reads arbitrary bytes as a configuration-data list: every line and field through the cursor
// and through the stand-alone readers (which must agree), then takes the bytes apart with
// ParsePV. The bytes sit in a block of exactly their size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferlun/helpers/lib_dados_config.h"
#include "ferlun/helpers/lib_texto.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> buffer(data, data + size);
  const int linhas = size > 0 ? data[0] % 16 : 0;
  ferlun::CursorDadosConfig cursor(buffer, linhas);
  for (int n = 0; n <= linhas + 1; ++n) {
    const std::string linha = ferlun::PegaLinhaDadosConfig(buffer, linhas, n);
    Check(linha.size() <= ferlun::kTamLinhaDadosConfig);
    Check(cursor.Linha(n) == linha);
    for (int k = 0; k <= 6; ++k) {
      const std::string campo = ferlun::PegaCampoDadosConfig(buffer, linhas, n, k);
      Check(campo.size() <= ferlun::kTamCampoDadosConfig);
      Check(cursor.Campo(n, k) == campo);
      Check(ferlun::PegaColunaLinhaDadosConfig(linha, k).find(';') == std::string::npos);
    }
  }

  std::vector<char> pv(buffer);
  for (std::size_t guard = 0; guard <= size; ++guard) {
    const std::string campo = ferlun::ParsePV(pv);
    Check(campo.find(';') == std::string::npos);
    if (pv.empty() || pv[0] == '\0') break;
  }
  return 0;
}
