/*
 * Wraps another box service. For boxes captioned with the screen's title or with message 8, it
 * renames the Yes and No buttons to catalogue messages 219 and 220 before passing the box on.
 * Every other box passes through unchanged.
 */
#include "ferlun/forms/dialogo_rotulado.h"

#include <utility>

namespace ferlun {

ServicoDialogoRotulado::ServicoDialogoRotulado(ServicoDialogo& base,
                                               std::function<std::string(int)> texto_mensagem,
                                               std::string titulo)
    : base_(base), texto_(std::move(texto_mensagem)), titulo_(std::move(titulo)) {}

RespostaDialogo ServicoDialogoRotulado::Mostra(const PedidoDialogo& pedido) {
  if (pedido.titulo != titulo_ && pedido.titulo != texto_(8)) return base_.Mostra(pedido);
  PedidoDialogo rotulado = pedido;
  for (std::string& b : rotulado.botoes) {
    if (b == kBotaoYes) b = texto_(219);
    else if (b == kBotaoNo) b = texto_(220);
  }
  return base_.Mostra(rotulado);
}

}  // namespace ferlun
