// Items inside a service's data, and the card data among them.
#include "basico/service_items.h"

#include "basico/message_service.h"
#include "basico/pdv_message_layout.h"
#include "qxpr/text.h"

namespace basico {
namespace {

constexpr std::string_view kQ129 = "Q129";
constexpr std::size_t kVisivelInicio = 6;
constexpr std::size_t kVisivelFim = 2;
constexpr std::size_t kMascaraMinimo = 9;

// Hands `marca` the card bytes of the service content `conteudo` (a view into `msg`) when it
// is a Q129: the masked part of each tag 1, each whole tag 3, and from a malformed item on,
// everything to the end of the content.
void MarcaQ129(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> conteudo,
               void (*marca)(Faixa, void*), void* dados) {
  if (!ServicoDeCodigo(conteudo, kQ129)) return;
  const std::span<const std::uint8_t> itens = conteudo.subspan(kQ129.size());
  const std::string_view texto(reinterpret_cast<const char*>(itens.data()), itens.size());
  const std::size_t base = static_cast<std::size_t>(itens.data() - msg.data());
  const std::size_t lidos = PercorreItens(texto, 2, 2, [&](long tag, std::string_view valor) {
    const std::size_t inicio = base + static_cast<std::size_t>(valor.data() - texto.data());
    if (tag == kQ129NumeroCartao) {
      const Faixa f = FaixaNumeroCartao(valor.size());
      if (f.tamanho > 0) marca({inicio + f.inicio, f.tamanho}, dados);
    } else if (tag == kQ129CodigoSeguranca && !valor.empty()) {
      marca({inicio, valor.size()}, dados);
    }
  });
  // What cannot be read as items may still be card data.
  if (lidos < texto.size()) marca({base + lidos, texto.size() - lidos}, dados);
}

}  // namespace

bool ServicoDeCodigo(std::span<const std::uint8_t> conteudo, std::string_view codigo) {
  if (conteudo.size() < codigo.size()) return false;
  for (std::size_t i = 0; i < codigo.size(); ++i) {
    if (qxpr::FoldCase(conteudo[i]) != qxpr::FoldCase(static_cast<unsigned char>(codigo[i]))) {
      return false;
    }
  }
  return true;
}

long ValorDecimal(std::string_view texto) {
  if (texto.empty() || texto.size() > 9) return -1;
  long v = 0;
  for (const char c : texto) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

Faixa FaixaNumeroCartao(std::size_t tamanho) {
  if (tamanho < kMascaraMinimo) return {0, 0};
  return {kVisivelInicio, tamanho - kVisivelInicio - kVisivelFim};
}

void FaixasCartao(std::span<const std::uint8_t> msg, void (*marca)(Faixa, void*), void* dados) {
  if (marca == nullptr || msg.size() <= pdvmsg::kCorpo) return;
  const std::span<const std::uint8_t> corpo = msg.subspan(pdvmsg::kCorpo);
  std::size_t pos = 0;
  Servico s{};
  for (;;) {
    const QX_RESULT rc = ServicoProximo(corpo, &pos, &s);
    if (rc == QX_OK) {
      MarcaQ129(msg, s.conteudo, marca, dados);
      continue;
    }
    // A service cut short by the end of the bytes: what there is of it.
    if (rc == QX_EBADMSG) MarcaQ129(msg, ServicoCortado(corpo, pos), marca, dados);
    return;
  }
}

}  // namespace basico
