// Recovery at start: the transactions an earlier run of the hub left in flight.
//
// Time-outs live in the hub's memory only. A hub that dies (a crash, kill -9, a power cut)
// leaves every transaction it had in flight in state 1 in the log: never answered, never timed
// out, never undone, although a network may already have approved it. At start, once both
// channels and the time-out scheduler are ready and before the first request is handled,
// RecuperaTransacoes ends each of them as its time-out would have (DesfazEmVoo,
// mirvak/timeouts.h): the undo towards CardQX and, once named, the acquirer `CODREDE`, then
// state 5 and the rewrite.
//
// Which records. This module's records (module number at offset 210) in state 1, in the log
// files of today and, while the hub's day has not turned yet (before the day-turnover time,
// config/kovracfg.ini [HoraTransicao] Mirvak), of the previous calendar day: a transaction is
// filed under the calendar day it was logged, and until the turnover the previous day's
// transactions still belong to the hub's current day. Records of other modules are never
// touched.
//
// Idempotence. The undo goes out before the rewrite to state 5, record by record: a hub that
// dies during recovery leaves at most the record it was at in state 1 with its undo already
// sent, and the next start undoes that one once more, which the networks refuse harmlessly.
// The records before it are in state 5 and are not met again; the ones after it get their
// first undo.
//
// Damaged records. A record in flight is undone only when it is whole (its NSU of six digits,
// the day it is filed under, a company and a terminal, a sub-state 1-4, an acquirer network
// that is a number, identities of 12 characters) and its own keys lead back to the very record
// the walk read, so the rewrite lands on it. Anything else is written to the audit (level 17)
// and passed over. The day's walk over every company stops at a record it cannot read; each
// company's file is then walked again from both ends, and what lies between is reported. No
// record and no file makes the start fail.
#pragma once

#include <string_view>

#include "qxpr/clock.h"

namespace mirvak {

// What a recovery did.
struct ResultadoRecuperacao {
  int desfeitas = 0;    // transactions undone and rewritten in state 5
  int danificadas = 0;  // damaged records, or unreadable files or stretches, passed over
};

// Ends every transaction in flight of this module in the days that `agora` (the local time)
// and `hora_transicao` (the day-turnover time "hhmmss", validated as the hub's day-turnover
// check validates it) make current: today, and the previous day while `agora` is not past the
// turnover time. Each gets its undo sequence (sent through the handlers' outputs,
// mirvak/saidas.h), state 5, the rewrite in the handlers' log, a count in the live counters
// and an audit entry of level 16 naming its company, terminal, NSU and sub-state. A damaged
// record, file or stretch gets an audit entry of level 17. At the end one status message and
// one audit entry give the counts. Call it with the hub lock held, the switch channel up and
// no request handled yet. Never fails: what it cannot do is reported.
ResultadoRecuperacao RecuperaTransacoes(const QX_TIME& agora, std::string_view hora_transicao);

}  // namespace mirvak
