/*
 * Decides whether an operator level may do an operation, showing an error box through the dialog
 * service on refusal, and tells whether the effective user is root.
 */
#include "ferlun/helpers/lib_privilegio.h"

#include <unistd.h>

namespace ferlun {

bool VerPrivilegio(int operacao, int nivel) {
  if (operacao != 0 && nivel == 2) return false;
  if (operacao == 1 && nivel == 4) return false;
  return true;
}

bool VerPrivilegioEx(ServicoDialogo& dialogo, const TextoCatalogo& texto, int /*aplicacao*/,
                     int operacao, int nivel) {
  if (VerPrivilegio(operacao, nivel)) return true;
  PedidoDialogo pedido;
  // An empty TextoCatalogo is never called; the caption and text then stay empty.
  pedido.titulo = texto ? texto(kMsgSeguranca) : std::string();
  pedido.texto = texto ? texto(kMsgUsuarioNaoAutorizado) : std::string();
  pedido.icone = IconeDialogo::kErro;
  dialogo.Mostra(pedido);
  return false;
}

bool EstaExecutandoComoAdm() { return ::geteuid() == 0; }

}  // namespace ferlun
