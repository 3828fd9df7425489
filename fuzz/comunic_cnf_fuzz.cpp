// Loads arbitrary bytes as a comunic.cnf: the whole records up to 999 are taken and every
// network query over them stays inside them. The bytes sit in a block of exactly their size,
// so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ferlun/helpers/lib_comunic.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  ferlun::TArqComunicacao arq;
  const std::int32_t n = ferlun::CarregaComunicCnfBytes(bytes, arq);
  Check(n == arq.quantidade && n >= 0 && static_cast<std::size_t>(n) <= ferlun::kMaxRegComunic);
  Check(arq.registros.size() == static_cast<std::size_t>(n) * ferlun::kTamRegComunic);
  Check(std::equal(arq.registros.begin(), arq.registros.end(), bytes.begin()));
  const std::int32_t rede = size >= 2 ? data[0] | (data[1] << 8) : 0;
  const bool configurada = ferlun::ComunicacaoEstaConfigurada(arq, rede);
  Check(configurada == ferlun::ComunicacaoEstaConfigurada(arq, std::to_string(rede)));
  return 0;
}
