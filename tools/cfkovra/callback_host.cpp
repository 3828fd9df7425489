#include "cfkovra/callback_host.h"

#include <algorithm>
#include <cstring>

namespace cfkovra {

namespace {

// The callback carries no context of the host's, so the receiver is the program's one piece
// of state for it.
ReceptorCallBack& Receptor() {
  static ReceptorCallBack receptor;
  return receptor;
}

}  // namespace

void DefineReceptorCallBack(ReceptorCallBack receptor) { Receptor() = std::move(receptor); }

void FuncaoCallBackHost(std::int32_t /*indice*/, std::int32_t codigo, char* texto) {
  try {
    std::string lido;
    if (texto != nullptr) lido.assign(texto, ::strnlen(texto, kTamTextoCallBack));
    if (!Receptor()) return;
    const std::optional<std::string> resposta = Receptor()(codigo, lido);
    if (!resposta || texto == nullptr) return;
    const std::size_t n = std::min(resposta->size(), kTamTextoCallBack - 1);
    std::memcpy(texto, resposta->data(), n);
    texto[n] = '\0';
  } catch (...) {
    // A callback never lets anything back into the package.
  }
}

}  // namespace cfkovra
