// Switch answers: every message the central switch delivers is the answer to one of the hub's
// own requests for a transaction in flight (CardQX's answer to the start, the acquirer's
// answer, CardQX's answer to the finish). TrataMsgKov matches it to its transaction through
// the time-out table and the log, checks the network it comes from, moves the transaction on
// and sends the next leg to the switch or the final answer to the terminal.
//
// Everything here runs on the switch channel's receiving thread with Gsemaforo held. The
// handlers work on the hub work area (mirvak/work_area.h): the switch message in
// Area().kov_entrada (its received length, Area().tam_kov_entrada, bounds every read), the
// transaction in Area().reg_busca / Area().ext_busca, requests composed in Area().kov_saida,
// answers in Area().pdv_saida. Output goes through EnviaPdv / EnviaKov (mirvak/saidas.h).
//
// The log never says less than a peer was told: the message that shows where an answer took
// the transaction (the next leg's request, the terminal's answer) leaves only after the
// rewrite that records the new state, so a hub that dies between the two leaves a record that
// is already approved, closed or at its next leg, and recovery at the next start never undoes
// what the terminal was told. Undo messages leave before the rewrite instead (DesfazEmVoo,
// mirvak/timeouts.h): a repeated undo is refused harmlessly, a lost one could not be made good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "basico/audit.h"
#include "mirvak/hub_records.h"

namespace mirvak {

// The message a leg hands back to TrataMsgKov to send once the record is rewritten: `msg` (a
// work-area buffer, not owned) of `tamanho` bytes, to the terminal (`envia` EnviaPdv) or to the
// switch (EnviaKov); nothing when `envia` is null. `mascara` holds the masked ranges its
// composer registered (the card data of the acquirer request), put back for its dump.
struct Revelacao {
  void (*envia)(void* msg, std::size_t tamanho) = nullptr;
  std::uint8_t* msg = nullptr;
  std::size_t tamanho = 0;
  QX_AUDIT_MASCARA mascara{};
};

}  // namespace mirvak

// The switch handler (QX_TRATA_MSG_KOV): copies `msg` into the work area, finds and handles
// its transaction. A repeat of an answer already taken in (a message from the network of the
// leg before the awaited one: CardQX while the acquirer is awaited, the acquirer while
// CardQX's finish is) is discarded with an audit entry and leaves the transaction and its
// time-out entry as they were. Returns 0 when the message was handled (answered, forwarded or
// discarded with an audit entry), or non-zero with the answer index in `*indice` (answer 10,
// "Servico indisp.", when no other is named) when the terminal must get an error answer with
// status 255. The message stays the caller's.
int TrataMsgKov(std::span<const std::uint8_t> msg, int* indice, void* dados);

// The CardQX leg (expected network 271), by sub-state: the start answer goes to
// TrataMsgKov_CardQX_CD_Inicializa, the finish answers to TrataMsgKov_CardQX_CD_Finaliza, a
// refusal is forwarded to the terminal as it came. On failure the transaction is undone and
// `*indice` names answer 10. Returns 0 on success, 1 on failure. `to` is the transaction's
// time-out record (the caller's). The message to the next leg or to the terminal is put in
// `*revela` for the caller to send after the rewrite; undo messages are sent here.
int TrataMsgKov_CardQX(mirvak::QX_REG_TIMEOUT* to, int* indice, mirvak::Revelacao* revela);

// CardQX's answer to the start of a type-2 or type-3 transaction: keeps its H, service-5
// items, Z and Q077, composes the acquirer request for the network CardQX names into
// `*revela` and makes that network the expected one (sub-state 2). Returns 0, or 1 with the
// discard text written.
int TrataMsgKov_CardQX_CD_Inicializa(mirvak::QX_REG_TIMEOUT* to, mirvak::Revelacao* revela);

// The acquirer's answer (any network but 271): keeps its H, Z, Q130, host NSU, display text
// and response code, saves the whole answer in `to` for the terminal, and composes CardQX's
// finish request into `*revela` (sub-state 3 when approved, 4 when refused). Returns 0, or 1
// with the discard text written (`*indice` is left as it is: the caller names answer 10).
int TrataMsgKov_Adquirente(mirvak::QX_REG_TIMEOUT* to, int* indice, mirvak::Revelacao* revela);

// CardQX's answer to the finish: keeps its H, Z, Q043, Q115 and Q077. When CardQX and the
// acquirer both approved, the terminal gets the saved acquirer answer with the hub's Z service
// as its only and last Z (state 2, waiting for the terminal's confirmation); when CardQX
// refused what the acquirer approved, the acquirer gets a network undo for `CODREDE` and the
// terminal CardQX's answer as it came (state 4); when the acquirer refused, the terminal gets
// its saved answer as it came (state 4). The network undo goes at once, the terminal's answer
// into `*revela`. Returns 0, or 1 with the discard text written.
int TrataMsgKov_CardQX_CD_Finaliza(mirvak::QX_REG_TIMEOUT* to, mirvak::Revelacao* revela);
