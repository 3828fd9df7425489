// The terminal's last word on a transaction: its confirmation (kind 128), its non-confirmation
// (kind 129) and its reversal request (kind 2, "desfazimento").
//
// The three handlers run like every terminal request: on the terminal channel's thread, called
// by the dispatcher with Gsemaforo held, on the request in the work area (its received length
// bounds every read). A reversal for a terminal whose last transaction the hub does not know
// (the process started after it) is answered by a search thread of its own, which scans the
// log backwards for that terminal's latest transaction; it uses its own buffers and takes
// Gsemaforo only to read the current date and around the undo.
#pragma once

#include <array>
#include <string_view>

#include "mirvak/hub_records.h"
#include "nbibllog/log_search.h"

namespace mirvak {

// The day before the current date text `data_corrente` ("MM/DD/YY", years 2000-2099) as
// "MMDD" and a NUL, counting months of 31, 30 or 28 days and February 29 in years divisible
// by 4. An empty text (all NULs) when `data_corrente` is not such a date.
std::array<char, 5> DiaAnteriorMMDD(std::string_view data_corrente);

// Waits for every reversal search thread started so far to end and releases their handles.
// Call it without holding Gsemaforo (the threads take it). The running hub never needs it:
// finished threads are reaped as new ones start. Tests call it before looking at the results.
void AguardaBuscasDesfazimento();

}  // namespace mirvak

// Confirmation of an approved transaction (state 2): sends the switch two confirmations (with
// the acquirer's and then CardQX's identity) and closes the transaction (state 4). A body
// shorter than the 12-byte transaction identity, an unknown company or a transaction that is
// not waiting for confirmation is ignored. The terminal gets no answer.
void trata_confirmacao_pdv();

// Non-confirmation: stores the undo reason (`MD:`, default '2'). In flight (state 1): marks the
// live time-out entry so that the leg's answer undoes the transaction. Approved (state 2):
// response "00" → state 6 and the terminal's message sent twice to the switch with the
// acquirer's and CardQX's identity in its first 12 body bytes; otherwise state 4. Ignored as a
// confirmation is; the terminal gets no answer.
void trata_nao_confirmacao_pdv();

// Reversal of the terminal's last transaction, answered with the answer-text table: 76 a second
// time, 79 too old, 54 wrong request number, 17 not found or not undoable, 80 undo scheduled
// (in flight), 81 undone (also a transaction in flight whose time-out entry has already
// expired: its undo sequence is sent here, and the expiry then leaves it alone). A terminal with no known last transaction is answered by a search
// thread (86 when it cannot start).
void trata_trn_desfazimento();

// The search thread's body. `pedido` is the thread's copy of the reversal's first 30 bytes.
// Finds the terminal's last transaction (LeUltRegPdv) and answers the terminal: undone
// (state 2, next request number, this module's, also when read again under Gsemaforo by
// DesfazUltRegPdv) → status 0 with an empty body; in flight → nothing; otherwise answer 17.
void TrataDesfazimentoBuscaNaLog(const std::array<std::uint8_t, mirvak::msg::kCorpo>& pedido);

// The undo of the transaction a reversal's log search found (`reg`, `ext`, with the search
// `busca` left open on it). Under Gsemaforo it reads the record again by its key, since a
// handler may have ended the transaction while the search ran without the lock; when it is
// still approved (state 2), this module's and the one `pedido`'s request number follows, it
// runs the undo sequence, sets state 6 and rewrites it through `busca`. Returns 1 when it
// undid the transaction, 0 otherwise; `reg` and `ext` then hold the record as read again (or
// as found, when it cannot be read again). `busca` stays open for the caller to end. Call it
// without holding Gsemaforo.
int DesfazUltRegPdv(const std::array<std::uint8_t, mirvak::msg::kCorpo>& pedido,
                    mirvak::RegistroPrincipal* reg, mirvak::RegistroExtensao* ext,
                    QX_LogBusca* busca);

// The latest record of `terminal` of company `empresa` whose sub-kind is not 1, searched
// backwards through today's records (today: the current date text, read under Gsemaforo) and
// then the previous day's. Returns 1 with the record in `reg` and `ext` and the search left
// open on it in `*busca` (the caller rewrites it with QX_LogGravaBusca if needed and ends it
// with QX_LogFinalizaBusca); 0 when there is none, `*busca` then null. Uses the handlers' log
// context (LogSaidas) and no work-area buffer. Call it without holding Gsemaforo.
int LeUltRegPdv(const char* terminal, const char* empresa, mirvak::RegistroPrincipal* reg,
                mirvak::RegistroExtensao* ext, QX_LogBusca** busca);
