/*
 * Implements condition variables on pthread condition variables bound to the monotonic clock; each
 * QX_COND carries an atomic state so a zeroed one is created by its first waiter. All waits pass
 * through Wait, which ensures creation, turns a millisecond time-out into an absolute monotonic
 * time and hands a lambda doing the pthread wait to qxpr::WaitGivingUpHolds together with the
 * caller's mutex. Deadline waits put TimeLeft in front of Wait so that repeated waits share one
 * limit. Signal and broadcast read the state without creating anything.
 */
#include "qxpr/condition.h"

#include <errno.h>

#include <algorithm>

#include "qxpr/clock.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/process";

enum CondState : std::uint32_t {
  kCondNotCreated = 0,
  kCondBeingCreated = 1,
  kCondReady = 2,
  kCondDestroyed = 3,
};

// Releases the attribute on every return path of InitNative. It is constructed only after
// pthread_condattr_init succeeded, so an attribute that was never initialised is not destroyed.
struct CondAttrRelease {
  pthread_condattr_t* attr;
  ~CondAttrRelease() { pthread_condattr_destroy(attr); }
};

QX_RESULT InitNative(pthread_cond_t* native) {
  pthread_condattr_t attr;
  int err = pthread_condattr_init(&attr);
  if (err != 0) return QX_TRACE_ERRNO(kCategory, "pthread_condattr_init", err);
  const CondAttrRelease release{&attr};
  // With the monotonic clock bound here, the absolute time given to pthread_cond_timedwait must be
  // a monotonic time, which MonotonicTimeAfter supplies.
  if ((err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_condattr_setclock", err);
  }
  if ((err = pthread_cond_init(native, &attr)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_cond_init", err);
  }
  return QX_OK;
}

// A cond that was never created is created by its first waiter.
QX_RESULT EnsureCreated(QX_COND& cond) {
  return qxpr::SetUpOnFirstUse(cond.state, kCondReady,
                               [&cond] { return InitNative(&cond.native); });
}

QX_RESULT Wait(QX_COND* cond, QX_MUTEX* mutex, std::int64_t timeout_ms) {
  if (cond == nullptr || mutex == nullptr) return QX_EINVAL;
  if (const QX_RESULT rc = EnsureCreated(*cond); rc != QX_OK) return rc;
  // Negative means no limit; 0 yields an absolute time that is already due, so the timed wait
  // normally returns ETIMEDOUT at once.
  const bool forever = timeout_ms < 0;
  timespec at{};
  if (!forever) {
    // The absolute time is fixed before the mutex holds are given up, so time spent releasing them
    // counts against the time-out.
    if (const QX_RESULT rc = qxpr::MonotonicTimeAfter(timeout_ms, &at); rc != QX_OK) return rc;
  }
  // Receives the native mutex from WaitGivingUpHolds. ETIMEDOUT is an expected outcome and is
  // mapped without a trace; other errors are traced with the name of the pthread call.
  const auto wait = [cond, forever, &at](pthread_mutex_t* native) -> QX_RESULT {
    const int err = forever ? pthread_cond_wait(&cond->native, native)
                            : pthread_cond_timedwait(&cond->native, native, &at);
    if (err == 0) return QX_OK;
    if (err == ETIMEDOUT) return QX_ETIMEDOUT;
    return QX_TRACE_ERRNO(kCategory, forever ? "pthread_cond_wait" : "pthread_cond_timedwait",
                          err);
  };
  return qxpr::WaitGivingUpHolds(*mutex, wait);
}

// The milliseconds left to wait for `deadline` (negative: no limit); starts its clock on the
// first call.
QX_RESULT TimeLeft(QX_DEADLINE& deadline, std::int64_t* left_ms) {
  // Both check words must match; a record that QX_DeadlineInit never filled is refused rather than
  // read.
  if (deadline.check_head != QX_DEADLINE_CHECK || deadline.check_tail != QX_DEADLINE_CHECK) {
    return QX_EINVAL;
  }
  // Example: a 100 ms deadline started at 5000 ms and checked at 5130 ms gives 100 - 130 = -30,
  // clamped to 0, so Wait returns QX_ETIMEDOUT at once.
  const std::int64_t timeout = std::max<std::int64_t>(deadline.timeout_ms, 0);
  switch (deadline.state) {
    case QX_DEADLINE_FOREVER:
      *left_ms = -1;
      return QX_OK;
    case QX_DEADLINE_NOT_STARTED:
      // The first call only records the start and grants the full time-out.
      deadline.start_ms = QX_MonotonicMs();
      deadline.state = QX_DEADLINE_STARTED;
      *left_ms = timeout;
      return QX_OK;
    case QX_DEADLINE_STARTED:
      *left_ms = std::max<std::int64_t>(timeout - (QX_MonotonicMs() - deadline.start_ms), 0);
      return QX_OK;
    default:
      return QX_EINVAL;
  }
}

// Wakes waiters of a cond. One that was never created has no waiters: its creator would
// have been the first of them.
QX_RESULT Wake(QX_COND* cond, int (*wake)(pthread_cond_t*), const char* call) {
  if (cond == nullptr) return QX_EINVAL;
  // The acquire load pairs with the release stores of QX_CondCreate, so a ready state means the
  // native variable is initialised.
  switch (cond->state.load(std::memory_order_acquire)) {
    case kCondNotCreated:
    case kCondBeingCreated:
      return QX_OK;
    case kCondReady:
      if (const int err = wake(&cond->native); err != 0) {
        return QX_TRACE_ERRNO(kCategory, call, err);
      }
      return QX_OK;
    default:
      return QX_EINVAL;
  }
}

}  // namespace

QX_RESULT QX_DeadlineInit(QX_DEADLINE* deadline, std::int32_t timeout_ms) {
  if (deadline == nullptr) return QX_EINVAL;
  *deadline = QX_DEADLINE{QX_DEADLINE_CHECK, timeout_ms,
                          timeout_ms < 0 ? QX_DEADLINE_FOREVER : QX_DEADLINE_NOT_STARTED, 0,
                          QX_DEADLINE_CHECK};
  return QX_OK;
}

QX_RESULT QX_CondCreate(QX_COND* cond, std::uint32_t flags) {
  if (cond == nullptr || (flags & ~QX_COND_EMULATED) != 0) return QX_EINVAL;
  if (const QX_RESULT rc = InitNative(&cond->native); rc != QX_OK) {
    // A failed creation leaves the state destroyed, so later signals, broadcasts and destroys
    // report QX_EINVAL for it.
    cond->state.store(kCondDestroyed, std::memory_order_release);
    return rc;
  }
  cond->state.store(kCondReady, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_CondDestroy(QX_COND* cond) {
  if (cond == nullptr) return QX_EINVAL;
  std::uint32_t state = cond->state.load(std::memory_order_acquire);
  switch (state) {
    case kCondNotCreated:
      // A first waiter may start creating the variable between the load and this exchange; the
      // exchange then fails and the caller gets QX_EBUSY instead of destroying it underneath.
      return cond->state.compare_exchange_strong(state, kCondDestroyed) ? QX_OK : QX_EBUSY;
    case kCondBeingCreated:
      return QX_EBUSY;
    case kCondReady:
      // If the native destroy fails, the state stays ready.
      if (const int err = pthread_cond_destroy(&cond->native); err != 0) {
        return QX_TRACE_ERRNO(kCategory, "pthread_cond_destroy", err);
      }
      cond->state.store(kCondDestroyed, std::memory_order_release);
      return QX_OK;
    default:
      return QX_EINVAL;
  }
}

QX_RESULT QX_CondWait(QX_COND* cond, QX_MUTEX* mutex) { return Wait(cond, mutex, -1); }

QX_RESULT QX_CondTimedWait(QX_COND* cond, QX_MUTEX* mutex, std::int64_t timeout_ms) {
  return Wait(cond, mutex, timeout_ms);
}

QX_RESULT QX_CondWaitDeadline(QX_COND* cond, QX_MUTEX* mutex, QX_DEADLINE* deadline) {
  if (deadline == nullptr) return QX_EINVAL;
  std::int64_t left_ms = 0;
  // For a deadline without limit TimeLeft yields -1, which Wait treats as waiting forever.
  if (const QX_RESULT rc = TimeLeft(*deadline, &left_ms); rc != QX_OK) return rc;
  return Wait(cond, mutex, left_ms);
}

QX_RESULT QX_CondSignal(QX_COND* cond) {
  return Wake(cond, &pthread_cond_signal, "pthread_cond_signal");
}

QX_RESULT QX_CondBroadcast(QX_COND* cond) {
  return Wake(cond, &pthread_cond_broadcast, "pthread_cond_broadcast");
}
