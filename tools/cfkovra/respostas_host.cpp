/*
 * Picks the answer for a callback code: 501, 301, 506 and 507 return their field as given, 510
 * always "0", and other codes nothing.
 */
#include "cfkovra/respostas_host.h"

namespace cfkovra {

std::optional<std::string> RespostaCallBack(const RespostasHost& respostas, std::int32_t codigo) {
  switch (codigo) {
    case 501: return respostas.modo;
    case 301: return respostas.empresa;
    case 506: return respostas.grupo;
    case 507: return respostas.selecao;
    case 510: return std::string("0");
    default: return std::nullopt;
  }
}

}  // namespace cfkovra
