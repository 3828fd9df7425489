// Requests a terminal sends again.
//
// A terminal that thinks its request was lost (its own time-out, a restart of its program, a
// queue hiccup) sends it again with the same request number. While the first transaction is in
// flight, its time-out entry (company, terminal, request number) is armed and keeps a digest of
// the request that started it; a request that finds that entry is not a new transaction:
//
//   same digest       a repeat: written to the audit (level 16) and otherwise ignored. The
//                     terminal gets one answer for that request number, the first
//                     transaction's, when its legs end (or none, when it times out).
//   other digest      the number is reused while in flight: answered 10 ("Servico indisp.")
//                     with status 131, as a request the hub cannot take now, written to the
//                     audit (level 17); the transaction in flight is left alone.
//
// A request that finds no entry (its transaction ended, or numbers wrapped) is a new
// transaction, as always. [Mirvak] DetectaRepeticao = 0 in config/kovracfg.ini turns the look
// off (read at start; default on), for measuring what it costs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mirvak/hub_records.h"

namespace mirvak {

using ImpressaoPedido = std::array<std::uint8_t, sizeof(QX_REG_TIMEOUT::impressao)>;

// The SHA-256 digest of the terminal request `pedido` as received: the header without bytes
// 16-19, which the hub does not use, and the whole body. A request shorter than its header
// digests what there is.
ImpressaoPedido Impressao(std::span<const std::uint8_t> pedido);

// Whether requests are checked for repeats; LeConfiguracaoRepeticao reads it from
// `arquivo_cfg` ([Mirvak] DetectaRepeticao, 1 unless set to 0), LigaRepeticao sets it (tests,
// benchmarks).
bool RepeticaoLigada();
void LigaRepeticao(bool ligada);
void LeConfiguracaoRepeticao(const char* arquivo_cfg);

// Under the hub lock, for the transaction request `pedido` (a whole header at least): when a
// transaction of the same company, terminal and request number is in flight, handles the
// request as a repeat or a reused number (above) and returns true; the caller then does
// nothing more with it. Returns false when there is none, or checking is off: the request is a
// new transaction. The time-out entry is held only during the look.
bool TrataPedidoRepetido(std::span<const std::uint8_t> pedido);

}  // namespace mirvak
