// Reads arbitrary bytes as an ELF file looking for the version note: every header, section and
// note offset must be checked against the bytes' end. The bytes sit in a block of exactly their
// size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ferlun/helpers/versao_arquivo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  [[maybe_unused]] const auto versao = ferlun::LeNotaVersao(bytes);
  return 0;
}
