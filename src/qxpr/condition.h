// Condition variables and deadlines.
//
// A QX_COND is a plain record like QX_MUTEX: a struct member or a static with
// QX_COND_STATIC_INIT (zeroed memory) is created on its first wait. Waits use the monotonic
// clock, so changes of the wall clock never stretch or cut a time-out.
//
// The mutex of a wait must be a recursive QX_MUTEX (kind 0, or a statically initialised one)
// held by the caller. A wait gives up all of the caller's holds at once, however many times it
// locked the mutex, and restores the same number before returning; so a wait from inside
// nested critical sections neither deadlocks nor loses a hold, but the outer sections must be
// ready to see their data changed across the wait, as with any condition wait.
//
// Waits may wake without a signal; callers re-check their predicate in a loop. A QX_DEADLINE
// lets such a loop keep one overall time limit across the wake-ups.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qxpr/mutex.h"
#include "qxpr/result.h"

// Creation flag asking for the emulated condition variable. Accepted for compatibility; this
// runtime always uses the native one, which keeps the same wake-up guarantees.
enum : std::uint32_t { QX_COND_EMULATED = 0x04 };

struct QX_COND {
  std::atomic<std::uint32_t> state;  // 0 never created, 1 being created, 2 ready, 3 destroyed
  pthread_cond_t native;
};

// Constant initialiser of a condition variable created on its first wait.
#define QX_COND_STATIC_INIT {}

// Check words and states of a deadline.
enum : std::uint32_t {
  QX_DEADLINE_CHECK = 0x5A5A5A5A,
  QX_DEADLINE_FOREVER = 0xC0FFF0,      // a negative time-out: wait without limit
  QX_DEADLINE_NOT_STARTED = 0xC0FFEE,  // the first wait starts the clock
  QX_DEADLINE_STARTED = 0xC0FFEF,      // start_ms holds the monotonic start time
};

struct QX_DEADLINE {
  std::uint32_t check_head;  // QX_DEADLINE_CHECK
  std::int32_t timeout_ms;
  std::uint32_t state;
  std::int64_t start_ms;  // monotonic milliseconds of the first wait
  std::uint32_t check_tail;  // QX_DEADLINE_CHECK
};

// Prepares `deadline` for waits that together last at most `timeout_ms` milliseconds from the
// first wait on; a negative time-out means no limit. QX_EINVAL for a null deadline.
QX_RESULT QX_DeadlineInit(QX_DEADLINE* deadline, std::int32_t timeout_ms);

// Creates `cond`. `flags` is 0 or QX_COND_EMULATED; other bits give QX_EINVAL, as does a null
// cond. A converted platform error when the native variable cannot be made.
QX_RESULT QX_CondCreate(QX_COND* cond, std::uint32_t flags);

// Releases `cond`; no thread may be waiting on it. QX_EINVAL when already destroyed or null,
// QX_EBUSY while it is being created.
QX_RESULT QX_CondDestroy(QX_COND* cond);

// Waits for a signal, giving up `mutex` meanwhile (see above). Returns 0 on a wake-up,
// QX_EINVAL for a null or destroyed cond, a null mutex or a mutex that is not recursive,
// QX_EPERM when the caller does not hold `mutex`.
QX_RESULT QX_CondWait(QX_COND* cond, QX_MUTEX* mutex);

// As QX_CondWait for at most `timeout_ms` milliseconds (negative: no limit; 0: no waiting,
// so normally QX_ETIMEDOUT at once). QX_ETIMEDOUT when the time ran out.
QX_RESULT QX_CondTimedWait(QX_COND* cond, QX_MUTEX* mutex, std::int64_t timeout_ms);

// As QX_CondTimedWait with the time left of `deadline`: the first wait of a not started
// deadline starts its clock and waits the full time-out, later waits the rest (0 once it is
// used up, giving QX_ETIMEDOUT). QX_EINVAL for a null deadline, a deadline whose check words
// are damaged or whose state is none of the QX_DEADLINE_ states.
QX_RESULT QX_CondWaitDeadline(QX_COND* cond, QX_MUTEX* mutex, QX_DEADLINE* deadline);

// Wakes one waiter (signal) or all of them (broadcast); nothing when none waits, including
// on a cond never waited on. QX_EINVAL for a null or destroyed cond.
QX_RESULT QX_CondSignal(QX_COND* cond);
QX_RESULT QX_CondBroadcast(QX_COND* cond);
