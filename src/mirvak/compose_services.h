// Services: the bodies of switch messages and of the hub's answers to terminals are runs of
// services, each a length byte L (1-255) and L bytes of code and data. A service of 256 bytes
// or more is written as the byte 1, the letter 'X', its 16-bit little-endian length, then the
// code and data.
//
// Here: walking and finding services, appending one, removing one (the field filter), the
// items inside Q129 and Q131, the two-character module codes, and the hub's own Z service.
// Every walk stays inside both the message bytes given and the body length of the header; a
// service that runs past them ends the walk (QX_EBADMSG) without reading beyond.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "basico/message_service.h"
#include "basico/module_code.h"
#include "basico/service_items.h"
#include "qxpr/result.h"

namespace mirvak {

// Finds the first service of `corpo` whose content begins with `codigo` (letters compared
// without regard to case) and gives its data (the content after the code) in `dados`, a view
// into `corpo`. QX_OK; QX_ENOENT when there is none before the end or before a malformed
// service. QX_EINVAL for an empty code or null `dados`.
QX_RESULT ServicoBusca(std::span<const std::uint8_t> corpo, std::string_view codigo,
                       std::span<const std::uint8_t>* dados);

// The same, with the data as text.
QX_RESULT ServicoBuscaTexto(std::span<const std::uint8_t> corpo, std::string_view codigo,
                            std::string_view* texto);

// Field filter: walks the services of the message's body and removes the first one whose
// content (code and data) begins with `filtro` (byte for byte): the rest of the body moves
// down, the freed bytes are zeroed and the body length shrinks. Only the first match goes.
// QX_OK when a service was removed; QX_ENOENT when none matched (nothing changes);
// QX_EBADMSG when the header's body length runs past the buffer.
QX_RESULT FiltraCampo(std::span<std::uint8_t> msg, std::string_view filtro);

// The platform's message services (basico/message_service.h) and module codes
// (basico/module_code.h).
using basico::CorpoMensagem;
using basico::kServicoMaximo;
using basico::Servico;
using basico::ServicoAnexa;
using basico::ServicoProximo;
using basico::TamanhoCorpo;
using basico::CodigoModulo;
using basico::DecodificaCodigoModulo;

// Appends the hub's Z service to the message in `msg`: 12 data bytes of the date "MMDD"
// (right-aligned in 4 with "0" fill), the NSU (right-aligned in 6 with "0") and the code of
// `modulo`; a longer date or NSU keeps its first 4 or 6 characters. `*total` gets the new
// total length. Results as ServicoAnexa, and QX_ERANGE for a module outside 0..1035.
QX_RESULT AnexaServicoZHub(std::span<std::uint8_t> msg, std::string_view mmdd,
                           std::string_view nsu, int modulo, std::size_t* total);

// The digital-wallet items of service Q129 (2-digit tag, 2-digit length, value) the hub
// keeps: tags 1 to 9, each cut to its limit (99, 4, 5, 99, 14, 11, 40, 1, 1 characters).
// Other tags are skipped; a malformed item ends the walk with what was read so far. A tag
// that repeats keeps its first value.
struct DadosQ129 {
  static constexpr int kTags = 9;
  static constexpr std::array<std::size_t, kTags + 1> kLimite = {0, 99, 4, 5, 99, 14, 11, 40, 1, 1};
  std::array<bool, kTags + 1> presente{};
  std::array<std::array<char, 100>, kTags + 1> valor{};  // NUL-terminated

  // Tag `tag`'s value, "" when it is absent or outside 1..9.
  std::string_view Tag(int tag) const;
};
DadosQ129 LeQ129(std::string_view dados);

// The items of service Q131 (3-digit tag, 3-digit length, value): tag 1, the wallet operation
// kind, and tag 2, a 16-bit number; each as its text (views into the caller's bytes). A
// malformed item ends the walk.
struct DadosQ131 {
  bool tem_tag1 = false;
  bool tem_tag2 = false;
  std::string_view tag1;
  std::string_view tag2;
};
DadosQ131 LeQ131(std::string_view dados);

// Decimal value of a text of digits (basico/service_items.h).
using basico::ValorDecimal;

}  // namespace mirvak
