// The timed event queue: entries that become due at a moment, handed to a consumer thread in
// due-time order.
//
// Each entry may carry a name (so a caller can ask whether an event of that name is already
// scheduled) and a copy of a block of data. Due times are local wall-clock moments: a change
// of the system clock moves every pending entry with it. Entries are handed out up to 5 ms
// before they are due; entries due in the same millisecond come out in the order they were put.
// Each queue has one consuming thread; producers may be any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

struct BK_TIMEDQUEUE;

// Match modes of the name look-ups: 0 whole names exactly; odd: the name is a pattern with '*'
// and '?' matched without regard to ASCII case; even non-zero: a pattern matched with case.
enum : int { BK_TQ_EXACT = 0, BK_TQ_PATTERN_NOCASE = 1, BK_TQ_PATTERN_CASE = 2 };

// Creates an empty queue; the caller destroys it with BK_TimedQueueDestroy.
QX_RESULT BK_TimedQueueCreate(BK_TIMEDQUEUE** queue);

// Queues an entry due `delay_ms` from now (a negative delay counts as 0, one beyond about a
// hundred years as that: such an entry comes after every shorter one and, in effect, never),
// named `name` (may be null) with a copy of `size` bytes at `data` (may be null with size 0).
// QX_EINTR once the queue is closing; QX_ENOMEM; QX_EEXIST when no unique key could be made in
// 50 tries.
QX_RESULT BK_TimedQueuePut(BK_TIMEDQUEUE* queue, const char* name, const void* data,
                           std::size_t size, std::int64_t delay_ms);

// Waits at most `timeout_ms` (negative: without limit) for the next due entry, copies its data
// into `buf` (`size` bytes) and zero-fills the rest. QX_ETIMEDOUT (buffer zero-filled) when the
// time ran out first; QX_EINTR when the queue is closing and empty; QX_ERANGE when the entry's
// data was larger than the buffer (the buffer holds its first bytes; the entry is consumed).
QX_RESULT BK_TimedQueueWait(BK_TIMEDQUEUE* queue, void* buf, std::size_t size,
                            std::int64_t timeout_ms);

// As BK_TimedQueueWait, handing out the entry's data itself: `*data` (null for an entry without
// data) is the caller's, to free with BK_TimedQueueFree; `*size` (when not null) its size.
QX_RESULT BK_TimedQueueTake(BK_TIMEDQUEUE* queue, void** data, std::int64_t timeout_ms,
                            std::size_t* size = nullptr);

// Frees data handed out by BK_TimedQueueTake or BK_TimedQueueRemove (null is fine).
void BK_TimedQueueFree(void* data);

// True when an entry whose name matches `name` in `mode` is queued.
bool BK_TimedQueueFind(BK_TIMEDQUEUE* queue, const char* name, int mode);

// Removes the earliest entry whose name matches (any entry when `name` is null) and hands out
// its data in `*data` (null when it had none; free with BK_TimedQueueFree). QX_ENOENT when no
// entry matches.
QX_RESULT BK_TimedQueueRemove(BK_TIMEDQUEUE* queue, const char* name, int mode, void** data);

// Takes the queue lock and looks for the earliest entry that has data and a matching name. When
// there is one, returns its data and keeps the lock: the caller may change the data in place,
// and must call BK_TimedQueueRelease. Otherwise releases the lock and returns null.
void* BK_TimedQueueFindHold(BK_TIMEDQUEUE* queue, const char* name, int mode);

// Gives back the lock kept by a successful BK_TimedQueueFindHold.
QX_RESULT BK_TimedQueueRelease(BK_TIMEDQUEUE* queue);

// Called by BK_TimedQueueForEach with each entry's data (null for none) and size, under the
// queue's lock: it must not call the queue.
using BK_TIMEDQUEUE_VISIT = void (*)(const void* data, std::size_t size, void* user);

// Calls `visit(data, size, user)` for every queued entry, earliest first, under the queue's
// lock, so that puts, takes and removes wait until the walk ends. QX_EINVAL for a null queue or
// visitor; QX_OK otherwise.
QX_RESULT BK_TimedQueueForEach(BK_TIMEDQUEUE* queue, BK_TIMEDQUEUE_VISIT visit, void* user);

// Starts closing: puts fail with QX_EINTR; waits hand out what is queued at once, whatever its
// due time, and then return QX_EINTR. Consumer loops end on QX_EINTR.
QX_RESULT BK_TimedQueueClose(BK_TIMEDQUEUE* queue);

// Frees every entry and the queue. No thread may be using it.
QX_RESULT BK_TimedQueueDestroy(BK_TIMEDQUEUE* queue);
