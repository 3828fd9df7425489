/*
 * Builds a plain question request from the captions and hands it to the message-box service; the
 * three entry points share the Pergunta helper and differ only in what they add to the request (a
 * check box caption or a fixed button width) and in how they read the answer back.
 */
#include "ferlun/helpers/caixa_dlg_mensagem.h"

#include <algorithm>

namespace ferlun {

namespace {

PedidoDialogo Pergunta(std::string_view titulo, std::string_view texto,
                       std::span<const std::string> botoes, int padrao, int ultimo) {
  PedidoDialogo pedido;
  pedido.titulo = titulo;
  pedido.texto = texto;
  pedido.icone = IconeDialogo::kNenhum;
  // The button count is min(ultimo, 2) + 1, capped by the captions given: ultimo 5 with three
  // captions gives 3, ultimo 1 gives 2, and ultimo -1 gives 0, which the service then shows as a
  // lone "OK".
  const size_t quantos = ultimo < 0 ? 0 : std::min<size_t>(static_cast<size_t>(std::min(ultimo, 2)) + 1, botoes.size());
  pedido.botoes.assign(botoes.begin(), botoes.begin() + static_cast<std::ptrdiff_t>(quantos));
  pedido.padrao = padrao;
  return pedido;
}

}  // namespace

int CaixaDlgMensagemEx(ServicoDialogo& dialogos, std::string_view titulo, std::string_view texto,
                       std::span<const std::string> botoes, int padrao, int ultimo) {
  return dialogos.Mostra(Pergunta(titulo, texto, botoes, padrao, ultimo)).botao;
}

int CaixaDlgMensagemExCheck(ServicoDialogo& dialogos, std::string_view titulo,
                            std::string_view texto, std::span<const std::string> botoes,
                            int padrao, int ultimo, std::string_view texto_check) {
  PedidoDialogo pedido = Pergunta(titulo, texto, botoes, padrao, ultimo);
  pedido.texto_check = texto_check;
  const RespostaDialogo resposta = dialogos.Mostra(pedido);
  // A box closed without a button stays 0 even when ticked, so the added 10 is never mistaken for
  // a pressed button.
  if (resposta.botao == 0) return 0;
  return resposta.botao + (resposta.marcado ? 10 : 0);
}

int CaixaDlgMensagemExTamVar(ServicoDialogo& dialogos, std::string_view titulo,
                             std::string_view texto, std::span<const std::string> botoes,
                             int padrao, int ultimo, int largura_botao) {
  PedidoDialogo pedido = Pergunta(titulo, texto, botoes, padrao, ultimo);
  // A negative width clamps to 0, which asks for buttons sized to their captions.
  pedido.largura_botao = std::max(largura_botao, 0);
  return dialogos.Mostra(pedido).botao;
}

}  // namespace ferlun
