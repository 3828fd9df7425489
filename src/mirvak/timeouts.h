// Time-outs of the transactions in flight, and the undo sequence.
//
// Each transaction waiting for a switch answer has one scheduler entry keyed by its company,
// terminal and request number ("%03u"); the entry's data is the transaction's time-out record
// (hub_records.h), a flat block the scheduler copies. Finds and removes give all five key
// fields as the insert gave them (the two unused ones empty), so the scheduler compares whole
// keys: a find or remove addresses exactly one transaction, whatever the codes hold (terminal
// "PDV1" is not "PDV12", an empty code is not a wildcard).
//
// The undo sequence tells CardQX and, once it has named one, the acquirer network to undo the
// transaction: by identity message when the network's identity is known, by network undo
// otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "mirvak/hub_records.h"
#include "qxpr/result.h"

namespace mirvak {

// Time-out insert: removes any armed entry of the same company, terminal and request number
// (its record is dropped), clears the record's undo flag and arms a copy of the bytes of `to`
// in use (QX_REG_TIMEOUT::TamanhoUsado) for `to->timeout` seconds. Returns 1 on success, 0 on failure. The caller keeps `to`.
int insere_timeout(QX_REG_TIMEOUT* to);

// Time-out remove: takes the entry of (empresa, terminal, numero) out of the scheduler and
// copies its record into `*to`. Returns 0, or 2 with `*to` zeroed when there is none.
int remove_timeout(QX_REG_TIMEOUT* to, std::string_view empresa, std::string_view terminal,
                   std::uint8_t numero);

// Time-out find: the live record of (empresa, terminal, numero), held until the object goes.
// While it is held the scheduler's queue stays locked (no entry expires, is inserted or is
// removed), so change the record in place and let go soon, on the same thread. The scheduler
// holds only the record's bytes in use: touch the fixed fields (the undo flag), never `dados`
// beyond the tail and answer lengths.
class TimeoutAchado {
 public:
  TimeoutAchado(std::string_view empresa, std::string_view terminal, std::uint8_t numero);
  ~TimeoutAchado();
  TimeoutAchado(const TimeoutAchado&) = delete;
  TimeoutAchado& operator=(const TimeoutAchado&) = delete;

  // The live record, or null when there is no entry.
  QX_REG_TIMEOUT* get() const { return to_; }
  explicit operator bool() const { return to_ != nullptr; }
  // Lets the entry go now (the object then holds nothing).
  void Libera();

 private:
  QX_REG_TIMEOUT* to_ = nullptr;
};

// The undo sequence of the transaction (`reg`, `ext`): to CardQX an identity message with the
// CardQX identity, or a network undo for 271 when it has none; then, when `CODREDE` is set, to
// the acquirer an identity message with its identity, or a network undo for `CODREDE` when it
// has none. Each message goes to the switch with send-and-clear (mirvak/saidas.h).
void DesfazTransacao(const RegistroPrincipal& reg, const RegistroExtensao& ext);

// Ends the transaction in flight `reg`, `ext` (read under the log keys `k`) as its time-out
// does: the undo sequence, then state 5 in `reg`, then the rewrite of both records under `k`
// in the handlers' log. The undo leaves first: a process that dies between the two leaves the
// record in flight, and the next start undoes it again, which the networks refuse harmlessly;
// the other order could leave a record undone on disk whose undo never left. Crash point
// "desfeita_sem_regravar" (basico/fault_point.h) lies between the two. Returns QX_OK or the
// rewrite's failure; the caller keeps the records and counts the outcome.
QX_RESULT DesfazEmVoo(RegistroPrincipal& reg, const RegistroExtensao& ext, const ChaveLog& k);

}  // namespace mirvak

// The scheduler's call-back for an expired entry (`dados`: the entry's time-out record). Under
// the hub lock: reads the transaction and, when it is still in flight (state 1), runs the undo
// sequence, sets state 5 and rewrites it. A transaction a handler ended between the expiry and
// the lock (a reversal that undid it, say) is left as it is. The terminal gets no message. A
// failing lock or unlock ends the process with status 1.
void verifica_timeout(void* dados, void* rascunho);
