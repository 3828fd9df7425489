/*
 * Writes one entry through a new SaidaEventos named after the caller's source; kind 1 is a warning
 * and kind 2 an error.
 */
#include "ferlun/host/grava_registro_ew.h"

#include <string>

namespace ferlun {

Severidade SeveridadeRegistroEW(int tipo) {
  switch (tipo) {
    case 1:
      return Severidade::kAviso;
    case 2:
      return Severidade::kErro;
    default:
      return Severidade::kInformacao;
  }
}

bool GravaRegistroEW(std::string_view fonte, std::string_view texto, int tipo) {
  SaidaEventos saida{std::string(fonte)};
  return saida.Envia(SeveridadeRegistroEW(tipo), texto);
}

}  // namespace ferlun
