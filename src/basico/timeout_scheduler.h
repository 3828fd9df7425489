// The time-out scheduler: keyed time-outs that a module arms when it expects an answer, handed
// back to the module's call-back on a monitor thread when the answer does not come in time.
//
// There is one scheduler per process. Its entries live in one timed event queue
// (biblkovra/timed_queue.h), ordered by due time and named by their time-out key:
//
//   "T-" field1(8) field2(8) field3(6) field4(key length) field5(4)
//
// each field left-aligned, cut to its width and padded to it. Inserts pad with '_' (an absent
// field counts as empty). Finds and removes address the entry an insert of the same fields
// made: a given field, also an empty one, is padded with '_' as the insert padded it, so it
// matches only the same field ("PDV1" never matches "PDV12", "" only ""). When every field is
// given, the whole key is compared exactly. An absent (null) field is unknown: it is filled
// with '?' and the key matched as a pattern with case, '?' standing for any one character,
// so that field matches whatever the insert put there; a '*' or '?' inside a given field then
// acts as a pattern character too (fields are meant to be codes of letters and digits).
//
// An entry's block in the queue is: a 32-bit type (4 for time-outs), 4 zero bytes, the
// caller's data, 8 spare bytes. Callers only ever see the caller's data part.
//
// Threads: inserts, finds and removes may come from any thread; the queue's lock serialises
// them. A found entry keeps that lock until it is released, so it can be changed in place and
// cannot expire or be removed meanwhile. The call-back runs on the monitor thread with no lock
// of the scheduler held, so it may take the module's own locks and call the scheduler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// Limits of the key length (the width of field 4).
inline constexpr int QX_SCHEDULER_CHAVE_MIN = 8;
inline constexpr int QX_SCHEDULER_CHAVE_MAX = 32;

// Type word of a time-out entry.
inline constexpr std::uint32_t QX_SCHEDULER_TIPO_TIMEOUT = 4;

// Result of a remove that finds no entry.
inline constexpr QX_RESULT QX_SCHEDULER_NAO_ACHOU = 2;

// The module's call-back for an expired entry. `dados` is the entry's copy of the caller's data
// (as many bytes as the insert gave), `rascunho` a scratch buffer of the prepared data size + 1
// bytes that lives from one preparation to the next. Both belong to the scheduler: the entry is
// freed when the call-back returns.
using QX_SCHEDULER_CALLBACK = void (*)(void* dados, void* rascunho);

// Prepares the scheduler: keeps the key length (8..32) and the call-back, makes a new scratch
// buffer of `tamanho` + 1 bytes (zero-filled; a previous one is released once no call-back
// uses it), and, the first time in the process, creates the queue and starts the monitor thread.
// QX_EINVAL for a key length outside 8..32 or no call-back; QX_ENOMEM when the scratch buffer
// cannot be made; the queue's or the thread's error when they cannot be made (the next
// preparation tries again). Preparing again changes the key length, call-back and buffer for
// what follows; entries already armed keep their keys.
QX_RESULT QX_SchedulerTimeoutPrepare(int tam_chave, QX_SCHEDULER_CALLBACK callback,
                                     std::size_t tamanho);

// Arms a time-out due `segundos` seconds from now (0 or less: at once) with a copy of `tamanho`
// bytes at `dados`, keyed by the five fields padded with '_' (a null field counts as empty).
// The caller keeps its buffer. QX_OK, or the queue's result; QX_EINVAL before the first
// preparation (or after a shutdown) and for null data with a size; QX_ENOMEM when the entry's
// block cannot be allocated.
QX_RESULT QX_SchedulerTimeoutInsert(const char* campo1, const char* campo2, const char* campo3,
                                    const char* campo4, const char* campo5, const void* dados,
                                    std::size_t tamanho, int segundos);

// Finds the earliest armed entry whose key matches the five fields: each given field (also an
// empty one) as an insert pads it, each null field whatever it holds. Returns a pointer to the entry's
// live copy of the caller's data, and then keeps the queue locked: the caller may change the
// data in place and must call QX_SchedulerTimeoutRelease (on the same thread) when done. Returns null, holding nothing, when no entry matches or before the first
// preparation. Inserts, removes and expiries from other threads wait meanwhile, so keep it short.
void* QX_SchedulerTimeoutFind(const char* campo1, const char* campo2, const char* campo3,
                              const char* campo4, const char* campo5);

// Gives back the queue's lock kept by a successful QX_SchedulerTimeoutFind; `dados` is the
// pointer it returned. QX_EINVAL for a null pointer (nothing is released).
QX_RESULT QX_SchedulerTimeoutRelease(void* dados);

// Removes the earliest armed entry whose key matches the five fields as a find does and copies
// its data into `saida` (`tamanho` bytes; an entry holding fewer bytes fills the rest with
// zeros). QX_OK; QX_SCHEDULER_NAO_ACHOU (2) with `saida` zero-filled when no entry matches;
// QX_EINVAL for a null `saida` with a size.
QX_RESULT QX_SchedulerTimeoutRemove(const char* campo1, const char* campo2, const char* campo3,
                                    const char* campo4, const char* campo5, void* saida,
                                    std::size_t tamanho);

// Builds the time-out key of the five fields, each padded with `pad` (a null field all
// through), into `out` (`size` bytes, NUL included) with the prepared key length. QX_EINVAL before the first preparation, for a null
// `out` or a buffer too small for the key (260 bytes always suffice).
QX_RESULT QX_SchedulerTimeoutKey(const char* campo1, const char* campo2, const char* campo3,
                                 const char* campo4, const char* campo5, char pad, char* out,
                                 std::size_t size);

// Called by QX_SchedulerTimeoutPercorre with the caller's data of one entry (as many bytes as
// its insert gave). It runs under the scheduler's locks: it must not call the scheduler.
using QX_SCHEDULER_VISITA = void (*)(const void* dados, std::size_t tamanho, void* user);

// Calls `visita` for every entry armed now and for the one whose call-back is running or about
// to run (taken from the queue at its expiry but not yet handled), so that a walk under the
// module's own lock sees every entry the module has not yet been told about. An entry the
// monitor thread takes in the instant between the queue's hand-out and its mark as being
// delivered may be missed. Returns QX_OK (nothing visited before the first preparation);
// QX_EINVAL for a null visitor.
QX_RESULT QX_SchedulerTimeoutPercorre(QX_SCHEDULER_VISITA visita, void* user);

// The entries armed now: inserted and not yet removed or handed to the call-back. A figure for
// statistics, read without the queue's lock (an insert or expiry running meanwhile may or may
// not be in it).
std::int64_t QX_SchedulerTimeoutArmadas();

// Ends the scheduler: entries still armed are dropped without reaching the call-back, the
// monitor thread is joined, the queue and the scratch buffer are freed, and the next
// preparation starts afresh. The running program never calls it (its scheduler lives as long
// as the process); tests do, between cases. No other scheduler call may run meanwhile, and it
// must not be called from the call-back. Returns QX_OK (also when nothing was prepared).
QX_RESULT QX_SchedulerTimeoutShutdown();
