// Messages to the central switch: the start of a wallet transaction at CardQX, the request to
// the acquirer that CardQX names (three variants), the finish request to CardQX, and the two
// undo messages (identity message and network undo).
//
// Each composer writes one whole message (30-byte header, body) into the caller's buffer
// `saida` and gives its total length; a message that does not fit gives QX_ENOSPC and must not
// be sent. Request bodies are runs of zero-terminated strings; the request tail kept in the
// time-out record is appended byte for byte.
//
// Masked ranges: every composer starts the calling thread's masked-range list of the audit
// (body offset 30), so the dump of the message it composes never carries the ranges of an
// earlier one. The acquirer request registers the card bytes it writes (all of Q129 tag 1 but
// its first 6 and last 2 characters when it has 9 or more; the CSEG value); the caller sends
// the message on the same thread and then clears the list (QX_AuditMascaraLimpa).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "basico/prefix.h"
#include "mirvak/hub_records.h"
#include "qxpr/result.h"

// Body-string product codes of a type-3 transaction and the sub-kinds they take.
inline constexpr char QX_PRODUTO_SUBTIPO_35[] = "60140046";
inline constexpr char QX_PRODUTO_SUBTIPO_55[] = "60140045";

// Start of a wallet transaction at CardQX: the terminal request `pedido` (the received bytes,
// which bound everything read; the body length field does not) with its first body string
// replaced by "271": header copied, body "271", a zero byte, then every byte of the request
// after its first string (the second string with its zero and the rest). A first string
// without its zero leaves nothing after "271". `*total` gets the length. QX_OK; QX_EBADMSG for
// a request shorter than its header; QX_ENOSPC when `saida` cannot take it.
QX_RESULT MontaMsgKovPedido(std::span<const std::uint8_t> pedido, std::span<std::uint8_t> saida,
                            std::size_t* total);

// The request to the acquirer, on the header of CardQX's answer `resposta` (status byte 1),
// from the services of that answer (Q129; Q131 for type 2), the extension record (`CODREDE`,
// the QR-code NSU and date that the CardQX step took from the answer's H, for type 3 the
// product, document and date) and the time-out record (transaction type, `ADM:` text, amount,
// tail). By the transaction type of `to`:
//   type 2, Q131 tag 1 = 4: sub-kind 32 (variant A);
//   type 2, any other tag 1: sub-kind 56 (variant B); it needs Q131 tag 2 (a 16-bit number)
//     unless tag 1 is 1;
//   type 3: sub-kind 35 for product "60140046", 55 for "60140045" (variant C).
// QX_OK; QX_EINVAL for another type, another product, a missing or empty Q131 tag 2 where it
// is needed, or a CardQX answer shorter than its header; QX_ENOSPC when `saida` cannot take
// the message. On failure the masked-range list is cleared.
QX_RESULT MontaMsgKovAdquirente(std::span<const std::uint8_t> resposta,
                                const mirvak::RegistroExtensao& ext,
                                const mirvak::QX_REG_TIMEOUT& to, std::span<std::uint8_t> saida,
                                std::size_t* total);

// The finish request to CardQX, on the header of the acquirer's answer `resposta` (status 1,
// sub-kind 220): "271", the `ADM:` text, "10", five empty strings, "ATUALIZATRN:<value>",
// "CODRESP:<the transaction's response code>", and a "DADOSHUBELO:" string: with response
// code "00" the items 01 (expected network), 02 (Q130), 03 (acquirer H characters 36-41),
// 05 (host NSU), 07 (the acquirer identity's NSU) and, when the acquirer's display text is
// not empty, 08 (that text); otherwise only 08, and no string at all without a display text.
// Each item is its two-digit tag, its length in two digits and its value (at most 99
// characters). QX_OK; QX_EBADMSG for an answer shorter than its header; QX_ENOSPC.
QX_RESULT MontaMsgKovCardQX_FinalizaTrnCD(std::span<const std::uint8_t> resposta,
                                          const mirvak::RegistroPrincipal& reg,
                                          const mirvak::RegistroExtensao& ext,
                                          const mirvak::QX_REG_TIMEOUT& to,
                                          std::span<std::uint8_t> saida, std::size_t* total);

// Which transaction identity an identity message carries.
enum class QX_IDENTIDADE { CardQX, Adquirente };

// Identity message (42 bytes): header 00 03, kind 129, the transaction's sub-kind, terminal,
// route number, request number + 1, four zero bytes, company, body length 12; body = the
// 12 bytes of the chosen identity (extension 20 or 33). QX_OK; QX_ENOSPC for a buffer below
// 42 bytes.
QX_RESULT MontaMsgKovIdentidade(const mirvak::RegistroPrincipal& reg,
                                const mirvak::RegistroExtensao& ext, QX_IDENTIDADE qual,
                                std::span<std::uint8_t> saida, std::size_t* total);

// Network undo: the identity message's header with kind 2, body = `rede` in decimal (no
// terminator); total 30 + its length. QX_OK; QX_ENOSPC.
QX_RESULT MontaMsgKovDesfazRede(const mirvak::RegistroPrincipal& reg, long rede,
                                std::span<std::uint8_t> saida, std::size_t* total);

// The `ADM:` text of the time-out record: "ADM:%s;%s;%s;%s;%s;%s" with the first six fields of
// the list's `ADM:` item (empty fields without one), cut to 82 characters.
void MontaTextoAdm(const QX_PREFIXO_LISTA* lista,
                   std::array<char, mirvak::kTamTextoAdm>* out);
