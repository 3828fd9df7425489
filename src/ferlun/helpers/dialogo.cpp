/*
 * Fills in a request's implied "OK" and its default button, and implements two non-interactive
 * services: a script answering in queue order, and an answers-file service that splits the file
 * into lines when built and consumes one line per box, falling back to the default button.
 * ServicoDialogoDoAmbiente chooses between the file service and the real Qt one by an environment
 * variable.
 */
#include "ferlun/helpers/dialogo.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "ferlun/helpers/le_arquivo.h"

namespace ferlun {

std::vector<std::string> BotoesDoPedido(const PedidoDialogo& pedido) {
  if (pedido.botoes.empty()) return {"OK"};
  return pedido.botoes;
}

int BotaoPadrao(const PedidoDialogo& pedido) {
  const int quantos = static_cast<int>(BotoesDoPedido(pedido).size());
  // With three buttons, padrao 0 or 4 gives 1; with no captions only 1 is valid, for the implied
  // "OK".
  return pedido.padrao >= 1 && pedido.padrao <= quantos ? pedido.padrao : 1;
}

RespostaDialogo ServicoDialogoRoteiro::Mostra(const PedidoDialogo& pedido) {
  mostrados.push_back(pedido);
  if (roteiro_.empty()) return RespostaDialogo{BotaoPadrao(pedido), false};
  RespostaDialogo resposta = roteiro_.front();
  roteiro_.pop_front();
  return resposta;
}

ServicoDialogoArquivo::ServicoDialogoArquivo(const std::string& arquivo, std::ostream* registro)
    : registro_(registro) {
  std::string conteudo;
  if (!LeArquivoInteiro(arquivo, conteudo)) return;
  std::string_view resto = conteudo;
  while (!resto.empty()) {
    const std::size_t fim = resto.find('\n');
    respostas_.emplace_back(resto.substr(0, fim));
    // A last line without a newline is still taken, and a trailing newline adds no empty line
    // because the loop stops once nothing is left.
    resto.remove_prefix(fim == std::string_view::npos ? resto.size() : fim + 1);
  }
}

RespostaDialogo ServicoDialogoArquivo::Mostra(const PedidoDialogo& pedido) {
  int botao = BotaoPadrao(pedido);
  if (!respostas_.empty()) {
    std::string_view linha = respostas_.front();
    const std::size_t ini = linha.find_first_not_of(" \t\r");
    const std::size_t fim = linha.find_last_not_of(" \t\r");
    // When ini is found, fim is found too, so fim - ini + 1 is the trimmed length.
    linha = ini == std::string_view::npos ? std::string_view() : linha.substr(ini, fim - ini + 1);
    int numero = -1;
    const auto [resto, erro] = std::from_chars(linha.data(), linha.data() + linha.size(), numero);
    const int quantos = static_cast<int>(BotoesDoPedido(pedido).size());
    // The whole trimmed line must parse, so "2x" or a blank line falls back to the default; the
    // line is consumed either way.
    if (erro == std::errc() && resto == linha.data() + linha.size() && !linha.empty() &&
        numero >= 0 && numero <= quantos) {
      botao = numero;
    }
    respostas_.pop_front();
  }
  if (registro_ != nullptr) {
    std::string texto = pedido.texto;
    for (char& c : texto) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    *registro_ << "[" << pedido.titulo << "] " << texto << " -> " << botao << std::endl;
  }
  return RespostaDialogo{botao, false};
}

std::unique_ptr<ServicoDialogo> ServicoDialogoDoAmbiente() {
  const char* arquivo = std::getenv(kVariavelRespostas);
  if (arquivo != nullptr && arquivo[0] != '\0') {
    return std::make_unique<ServicoDialogoArquivo>(arquivo, &std::cerr);
  }
  return std::make_unique<ServicoDialogoQt>();
}

}  // namespace ferlun
