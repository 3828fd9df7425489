// Items inside a service's data, and the card data among them.
//
// Some services carry a run of items: a decimal tag of fixed width, a decimal length of fixed
// width and that many bytes of value (Q129, the digital-wallet data, with 2 and 2 digits;
// Q131 with 3 and 3). Q129 holds the card: tag 1 the card or wallet number, tag 3 the
// security code. Whatever writes a message to the audit must not leave them in clear: the card
// number keeps only its first 6 and last 2 characters (when it has 9 or more), the security
// code nothing. The hub's composers mark those bytes as they write them; the audit finds them
// in every message it dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace basico {

// Whether the content of a service (code and data) begins with `codigo`, letters compared
// without regard to case.
bool ServicoDeCodigo(std::span<const std::uint8_t> conteudo, std::string_view codigo);

// Decimal value of a text of digits (at most 9 of them, nothing else); -1 otherwise.
long ValorDecimal(std::string_view texto);

// Walks the items of `dados` with `digitos_tag`-digit tags and `digitos_tam`-digit lengths,
// handing each to `visita(tag, valor)` (`valor` a view into `dados`). Stops at the end or at
// the first malformed item: a tag or length that is not all digits, or a value running past
// the end. Returns where it stopped: `dados.size()` when every item was whole, else the offset
// of the malformed item.
template <typename F>
std::size_t PercorreItens(std::string_view dados, std::size_t digitos_tag,
                          std::size_t digitos_tam, F&& visita) {
  std::size_t pos = 0;
  const auto digitos = [&dados](std::size_t at, std::size_t n) -> long {
    if (dados.size() - at < n) return -1;
    return ValorDecimal(dados.substr(at, n));
  };
  while (pos < dados.size()) {
    const long tag = digitos(pos, digitos_tag);
    if (tag < 0) return pos;
    const long tam = digitos(pos + digitos_tag, digitos_tam);
    const std::size_t valor = pos + digitos_tag + digitos_tam;
    if (tam < 0 || static_cast<std::size_t>(tam) > dados.size() - valor) return pos;
    visita(tag, dados.substr(valor, static_cast<std::size_t>(tam)));
    pos = valor + static_cast<std::size_t>(tam);
  }
  return pos;
}

// A run of bytes: its offset and length.
struct Faixa {
  std::size_t inicio;
  std::size_t tamanho;
};

// Q129 tags that hold card data.
inline constexpr long kQ129NumeroCartao = 1;
inline constexpr long kQ129CodigoSeguranca = 3;

// The part of a card number of `tamanho` characters that is masked (offsets within the
// number): all but its first 6 and last 2 characters; empty below 9 characters.
Faixa FaixaNumeroCartao(std::size_t tamanho);

// Hands `marca(faixa, dados)` every run of card bytes of the message `msg` (the 30-byte header,
// then the services; offsets count from the message's first byte). The walk covers every byte
// of `msg` after the header, whatever the header's body length says, and ends at the first
// service that runs past the end or has a length of zero, taking what there is of it. In each
// service Q129 (code compared without regard to case): the masked part of tag 1, the whole of
// tag 3, and, when its items cannot be read to the end, everything from the first malformed
// item on. A message no longer than its header has none. `dados` is handed on untouched.
void FaixasCartao(std::span<const std::uint8_t> msg, void (*marca)(Faixa, void*), void* dados);

}  // namespace basico
