// Answers to terminals: the answer of the answer-text table (QX_MontaMsgPDV) and the answer to
// an open request ("Terminal Aberto" with the company's configuration service C).
//
// Both are built on the request's 30-byte header, in the caller's answer buffer. A request
// shorter than its header lends what it has; the rest of the header is zero. Answers carry no
// card data: each composer starts the thread's masked-range list of the audit empty, so the
// dump of the answer is never masked by the ranges of a request composed before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/clock.h"
#include "qxpr/result.h"

// Longest display text of an answer (table text and "@" extra), in characters.
inline constexpr std::size_t QX_MONTAMSG_TEXTO_MAX = 64;

// Smallest answer buffer QX_MontaMsgPDV accepts: header, the longest text service, H service.
inline constexpr std::size_t QX_MONTAMSG_TAM_MIN = 30 + 2 + QX_MONTAMSG_TEXTO_MAX + 87;

// Builds in `resposta` the answer to the terminal request `pedido` (the received bytes; the
// caller keeps both): its 30-byte header with status `status` in byte 2 (and sub-kind 15 when
// the index is 83, "Aguarde..."), then the text service and the H service (86 bytes: "H", the
// row's two-character code, zeros). An index outside 0..87 becomes 3 ("Erro generico") when
// the status is not 0, else 0 ("Transacao OK"). With `extra` (null or not) the text is the
// row's text, "@" and `extra`, cut to 64 characters, in a service "M"; without, the row's
// text in a service "D". With `audit` (null for none) the text is written to the audit at
// level 17 when the status is not 0, else 16 (function "QX_MontaMsgPDV").
// `*total` gets the answer's length: text length + 119. QX_OK; QX_ENOSPC when `resposta` is
// smaller than QX_MONTAMSG_TAM_MIN (nothing written); QX_EINVAL for a null `total`.
QX_RESULT QX_MontaMsgPDV(std::uint8_t status, std::span<std::uint8_t> resposta,
                         std::span<const std::uint8_t> pedido, int indice, const char* audit,
                         const char* extra, std::size_t* total);

// Size of the "Terminal Aberto" answer and of its configuration service's data.
inline constexpr std::size_t QX_TERMINAL_ABERTO_TAM = 130;
inline constexpr std::size_t QX_TERMINAL_ABERTO_TAM_C = 81;

// Company-file bytes the answer reads (the file's first 519 bytes at least).
inline constexpr std::size_t QX_TERMINAL_ABERTO_TAM_ARQUIVO = 519;

// The validity date a company file announces, seen from `hoje` (local date): when file byte 91
// is 0, bytes 88-90 hold a number of days N as decimal text (leading digits count; none is 0)
// and the date is today plus N days, counting months of 31, 28 or 30 days with February 29 in
// years divisible by 4; otherwise bytes 88-91 are the "MMDD" itself. `mmdd` gets that "MMDD";
// `aaaammdd` the same as "YYYYMMDD" of this year, or of next year when it comes before today's
// "MMDD". QX_OK; QX_EINVAL for a file shorter than 92 bytes or null outputs.
QX_RESULT DataValidadeEmpresa(std::span<const std::uint8_t> arquivo, const QX_TIME& hoje,
                              std::array<char, 4>* mmdd, std::array<char, 8>* aaaammdd);

// Builds in `resposta` (at least 130 bytes) the "Terminal Aberto" answer to the open request
// `pedido`: its header with bytes 16-17 zero and status 0; the service "D" with
// "Terminal Aberto"; the service "C" of 81 bytes: company-file bytes 28-99 with bytes 88-91
// replaced by the validity "MMDD", the 16-bit words at file offsets 16, 512 and 514, the bytes
// at 516, 517 and 518. The validity date as "YYYYMMDD" is written into bytes 48-55 of the
// caller's loaded copy `arquivo` (at least 519 bytes; the caller keeps it). `hoje` is the
// local date. `*total` gets 130. QX_OK; QX_ENOSPC for a short answer buffer; QX_EINVAL for a
// short company file or a null `total` (nothing written).
QX_RESULT MontaMsgTerminalAberto(std::span<std::uint8_t> resposta,
                                 std::span<const std::uint8_t> pedido,
                                 std::span<std::uint8_t> arquivo, const QX_TIME& hoje,
                                 std::size_t* total);

// The same, seen from the local clock now.
QX_RESULT MontaMsgTerminalAberto(std::span<std::uint8_t> resposta,
                                 std::span<const std::uint8_t> pedido,
                                 std::span<std::uint8_t> arquivo, std::size_t* total);

namespace mirvak {

// Copies the request's 30-byte header into `out` (30 bytes or more); a request shorter than
// that lends what it has and the rest of the header is zero.
void CopiaCabecalho(std::span<std::uint8_t> out, std::span<const std::uint8_t> pedido);

}  // namespace mirvak
