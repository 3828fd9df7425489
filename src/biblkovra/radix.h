// The bounded keyed table of held records.
//
// Per-key state that several threads use at once (one record per terminal, per company, per
// open log file) lives here in fixed-size records keyed by a text. A record is held by one
// thread at a time: get and find hand it over (the holder may take it again) and make other
// threads wait for it; BK_RadixDecreaseCounter gives it back. The table bounds the number of
// records and forgets those nobody has used for a while.
//
// The caller sees only a record's data: `record size` bytes, zero-filled when the record is
// made, beginning with the key as a NUL-terminated text. Traces go out with category
// "biblkovra/radix".
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

struct BK_RADIX;

// Full policies of BK_RADIX_OPTIONS::flags.
enum : std::uint32_t {
  BK_RADIXFLAGS_WAIT_IF_FULL = 1,   // an insert into a full table waits for room
  BK_RADIXFLAGS_CLEAR_IF_FULL = 2,  // an insert into a full table first removes idle records
};

// Called with a record's data (which begins with its key), under the table lock: non-zero
// while the record must stay (a file still in use, say). Must not wait for other records of
// the same table.
using BK_RADIX_BUSY = int (*)(void* data);
// Called with the data of every record removed, under the table lock, just before it goes.
using BK_RADIX_ONREMOVE = void (*)(void* data);
// Called by BK_RadixForEach with each record's data, held; a non-zero result stops the walk.
using BK_RADIX_VISIT = int (*)(void* data, void* user);

struct BK_RADIX_OPTIONS {
  std::size_t maximum;         // records at most; 0 for no bound
  std::uint32_t flags;         // BK_RADIXFLAGS_...
  std::uint64_t idle_limit_ms; // kept for the callers' sweeps; 0 for none
  BK_RADIX_ONREMOVE on_remove; // may be null
};

// Creates an empty table of records of `record_size` bytes (at least 2: a key and its NUL).
// `busy` may be null. The caller destroys the table with BK_RadixDestroy.
QX_RESULT BK_RadixCreate(BK_RADIX** table, std::size_t record_size, BK_RADIX_BUSY busy);

// Sets the options; `options_size` must be sizeof(BK_RADIX_OPTIONS) (else QX_EINVAL).
QX_RESULT BK_RadixConfigure(BK_RADIX* table, const BK_RADIX_OPTIONS* options,
                            std::size_t options_size);

// Holds the record of `key`, waiting while another thread holds it; makes a new zero-filled
// record when there is none (BK_RadixInsertNew). Returns its data, or null when the key does not
// fit the record (with its NUL), the table is full and its policy gives no room, or memory ran
// out. Each successful call needs one BK_RadixDecreaseCounter.
void* BK_RadixGet(BK_RADIX* table, const char* key);

// The insert step of BK_RadixGet, for a key the caller knows to be missing: null when the key
// is already there.
void* BK_RadixInsertNew(BK_RADIX* table, const char* key);

// Holds the existing record of `key` as BK_RadixGet does; null when there is none.
void* BK_RadixFind(BK_RADIX* table, const char* key);

// Gives back one hold of the record whose data is `data`. Releasing a record nobody holds is a
// misuse of the program: it is traced and ends the process. QX_EINVAL for a null pointer.
QX_RESULT BK_RadixDecreaseCounter(void* data);

// Removes the record of `key`: at once when it is idle and not busy, otherwise at its last
// release. QX_OK, or QX_ENOENT when there is no such record.
QX_RESULT BK_RadixRemove(BK_RADIX* table, const char* key);

// Calls `visit(data, user)` for every record whose key begins with `prefix` (null or "" for
// all), in byte order of the keys or, with `descending`, in reverse; each record is held during
// its call. Records added or removed by `visit` are seen or skipped as the walk reaches their
// place. Returns the first non-zero result of `visit`, or 0.
int BK_RadixForEach(BK_RADIX* table, const char* prefix, BK_RADIX_VISIT visit, bool descending,
                    void* user);

// Removes the records that are idle, have no waiters, were released at least `min_age_s`
// seconds ago and are not busy; does nothing when the last sweep is more recent than that.
QX_RESULT BK_RadixSweep(BK_RADIX* table, std::uint32_t min_age_s);

// Removes every record (calling on-remove) and frees the table. No record may be held.
QX_RESULT BK_RadixDestroy(BK_RADIX* table);

// The number of records in the table (for tests and statistics).
std::size_t BK_RadixCount(BK_RADIX* table);
