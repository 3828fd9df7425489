// The time-out invariant of the transactions in flight.
//
// Every record of this run in state 1 (in flight) has exactly one armed time-out entry, and
// every armed entry names a record in state 1. A record in flight without its entry would stay
// in flight for ever: never answered, never timed out, never undone, although a network may
// have approved it. An entry without a record in flight would undo, at its expiry, nothing.
//
// The hub checks it for itself:
// - at every time-out insert, in debug builds: the entry an insert replaces must be the same
//   transaction's (timeouts.cpp);
// - every [Mirvak] VerificaTimeouts seconds of config/kovracfg.ini (default 60; 0: never), in
//   every build, from the main loop, over every transaction this run put in flight and every
//   armed entry. The hub keeps the keys of each transaction it logs in flight until a check
//   finds it ended (RegistraEmVoo); a terminal's entry in the terminal table names only its
//   last transaction, and the one left without its time-out is seldom the last. The ended
//   ones are found and forgotten without the hub lock (a record that left state 1 never
//   returns to it); the rest is checked under it.
// Each violation is written to the audit (level 16), counted in the live counters (`orphaned`)
// and healed:
// - a record in flight with no entry gets one, built from the record, due when the record's
//   own time-out would have been (its log time plus 3600 s; at once when that is past). The
//   entry knows no request tail nor saved acquirer answer: a leg answer that arrives later
//   fails its leg and the transaction is undone (answer 10), as an answer the hub cannot use;
// - a record in flight whose number another transaction's entry holds is undone at once, as
//   its time-out would have undone it (state 5);
// - an entry whose record is not in flight (ended, another module's, unreadable) is removed.
#pragma once

#include <cstdint>

#include "mirvak/hub_records.h"

namespace mirvak {

// What one check found (and healed).
struct ResultadoInvariante {
  int sem_timeout = 0;  // records in flight without their entry: armed again, or undone
  int sem_voo = 0;      // entries whose record is not in flight: removed
};

// Keeps the keys of the transaction in `reg`, just logged in flight by this run, for the
// checks. Any thread; the caller keeps `reg`.
void RegistraEmVoo(const RegistroPrincipal& reg);

// Checks the invariant now and heals what it finds (above). The caller holds the hub lock.
ResultadoInvariante VerificaTimeoutsEmVoo();

// Forgets the transactions the checks keep (tests, between cases).
void EsqueceEmVoo();

// Reads [Mirvak] VerificaTimeouts of `arquivo_cfg` (seconds between checks; default 60; 0 or
// less turns the periodic check off) and restarts the interval.
void LeConfiguracaoInvariante(const char* arquivo_cfg);

// The main loop's call, once a second, without the hub lock: when the check's interval has
// passed since the last one, forgets the transactions that ended, then takes the hub lock and
// runs the check.
void VerificaTimeoutsPeriodico();

// One violation found elsewhere (`texto`, in function `funcao`): written to the audit at level
// 16 and counted.
void RelataOrfao(const char* texto, const char* funcao);

}  // namespace mirvak
