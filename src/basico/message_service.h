// The services of a message body: each is a length prefix and a content of code and data.
// The prefix is one byte (1..255) in the short form, or 1, 'X' and a u16 length in the long form.
// The hub, the terminal library and the switch simulator all read and write them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qxpr/result.h"

namespace basico {

// Largest service (code and data) and body the 16-bit fields can describe.
inline constexpr std::size_t kServicoMaximo = 0xFFFF;

// One service of a body: where it starts in the body, how many bytes it takes there (length
// prefix included), and its content (code and data, a view into the caller's bytes).
struct Servico {
  std::size_t inicio;
  std::size_t ocupa;
  std::span<const std::uint8_t> conteudo;
};

// The body of message `msg`: the bytes after its 30-byte header, as many as its body length
// says and `msg` holds (the smaller). Empty for a message shorter than its header.
std::span<const std::uint8_t> CorpoMensagem(std::span<const std::uint8_t> msg);

// The body length of the message in the buffer `msg`, checked against the buffer: QX_OK with
// `*out`; QX_EBADMSG when the buffer is shorter than the header or the length runs past it.
QX_RESULT TamanhoCorpo(std::span<const std::uint8_t> msg, std::size_t* out);

// Reads the service that begins at `*pos` of `corpo` into `out` and moves `*pos` past it.
// QX_OK; QX_ENODATA at the end of the body; QX_EBADMSG for a service that runs past the body
// or a long form cut short (`*pos` stays). QX_EINVAL for null arguments.
QX_RESULT ServicoProximo(std::span<const std::uint8_t> corpo, std::size_t* pos, Servico* out);

// The content of the service that begins at `pos` of `corpo` and runs past its end (or has a
// length of zero), as far as the body goes: the bytes after its length prefix, or what there
// is of them. Empty when `pos` is at or past the end. A view into `corpo`.
std::span<const std::uint8_t> ServicoCortado(std::span<const std::uint8_t> corpo, std::size_t pos);

// Appends the service of code `codigo` and data `dados` to the body of the message in `msg`
// (the whole buffer; the header's body length says where the body ends), in the short form
// below 256 bytes of content and the long form from 256 on, and raises the body length.
// `*total` gets the new total length (30 + body). QX_OK; QX_ENOSPC when the buffer cannot
// take it or the body would pass 65535 bytes (nothing changes); QX_EBADMSG when the header's
// body length already runs past the buffer; QX_EINVAL for null `total` or an empty code.
QX_RESULT ServicoAnexa(std::span<std::uint8_t> msg, std::string_view codigo,
                       std::span<const std::uint8_t> dados, std::size_t* total);

}  // namespace basico
