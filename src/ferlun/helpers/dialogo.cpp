#include "ferlun/helpers/dialogo.h"

namespace ferlun {

std::vector<std::string> BotoesDoPedido(const PedidoDialogo& pedido) {
  if (pedido.botoes.empty()) return {"OK"};
  return pedido.botoes;
}

int BotaoPadrao(const PedidoDialogo& pedido) {
  const int quantos = static_cast<int>(BotoesDoPedido(pedido).size());
  return pedido.padrao >= 1 && pedido.padrao <= quantos ? pedido.padrao : 1;
}

RespostaDialogo ServicoDialogoRoteiro::Mostra(const PedidoDialogo& pedido) {
  mostrados.push_back(pedido);
  if (roteiro_.empty()) return RespostaDialogo{BotaoPadrao(pedido), false};
  RespostaDialogo resposta = roteiro_.front();
  roteiro_.pop_front();
  return resposta;
}

}  // namespace ferlun
