// Mutexes of the runtime.
//
// A QX_MUTEX is a plain record: it can be a member of any struct, a static with a constant
// initialiser (QX_MUTEX_STATIC_INIT, or simply zero-initialised memory), or, for the
// process-shared kind, live in memory shared between processes (it holds no pointers).
// Its kind is chosen by the flags of QX_MutexCreate:
//
//   0                   recursive: the owner may lock again; each lock needs an unlock.
//   QX_MUTEX_ERRORCHECK error-checking: a second lock by the owner fails with QX_EDEADLK (and
//                       is traced); the mutex stays locked once.
//   QX_MUTEX_SHARED     process-shared and recursive: when the previous owner ended without
//                       unlocking, the next lock returns QX_ABANDONED and the caller owns it.
//   QX_MUTEX_STATIC     statically initialised: needs no create call and becomes a recursive
//                       mutex on its first lock.
//
// Recursive mutexes track their owner and hold count themselves (over a plain native mutex),
// which lets a condition wait give up every hold of the owner at once and restore them after.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qxpr/result.h"

enum : std::uint32_t {
  QX_MUTEX_RECURSIVE = 0x00,
  QX_MUTEX_SHARED = 0x04,
  QX_MUTEX_STATIC = 0x08,
  QX_MUTEX_ERRORCHECK = 0x10,
};

struct QX_MUTEX {
  std::atomic<std::uint32_t> state;  // one of qxpr::MutexState; 0 = static, not yet set up
  std::uint32_t depth;               // recursive kind: holds of the owner (owner-only field)
  std::atomic<std::uintptr_t> owner;  // recursive kind: qxpr::ThreadTag() of the holder, or 0
  pthread_mutex_t native;
};

// Constant initialiser of a statically initialised mutex: `QX_MUTEX m = QX_MUTEX_STATIC_INIT;`.
#define QX_MUTEX_STATIC_INIT {}

// Sets up `mutex` with the kind `flags` (see above), overwriting whatever the memory held.
// QX_ENOSYS for QX_MUTEX_ERRORCHECK together with QX_MUTEX_SHARED or QX_MUTEX_STATIC, and for
// QX_MUTEX_SHARED together with QX_MUTEX_STATIC (a lazily set up mutex cannot be shared
// between processes safely); QX_EINVAL for a null mutex or unknown flag bits; a converted
// platform error when the native mutex cannot be made (the mutex then counts as destroyed).
QX_RESULT QX_MutexCreate(QX_MUTEX* mutex, std::uint32_t flags);

// Releases the native mutex; afterwards every operation but create gives QX_EINVAL.
// QX_EBUSY when it is locked or being set up, QX_EINVAL when already destroyed or null.
QX_RESULT QX_MutexDestroy(QX_MUTEX* mutex);

// Locks `mutex`, waiting as long as it takes. Returns 0; QX_ABANDONED when a process-shared
// mutex was left locked by an owner that ended (the caller now owns it and should repair what
// it protects); QX_EDEADLK for a second lock of an error-checking mutex by its owner;
// QX_EAGAIN when a recursive mutex's hold count would overflow; QX_EINVAL for a destroyed or
// null mutex.
QX_RESULT QX_MutexLock(QX_MUTEX* mutex);

// Like QX_MutexLock without waiting: QX_EBUSY when another thread holds it (or, for the
// error-checking kind, when the caller itself does).
QX_RESULT QX_MutexTryLock(QX_MUTEX* mutex);

// Gives up one hold. QX_EPERM when the caller does not own it; QX_EINVAL for a statically
// initialised mutex that was never locked, a destroyed or a null one.
QX_RESULT QX_MutexUnlock(QX_MUTEX* mutex);

namespace qxpr {

// The state word of a QX_MUTEX.
enum MutexState : std::uint32_t {
  kMutexNotSetUp = 0,   // statically initialised, first lock still to come
  kMutexBeingSetUp = 1,
  kMutexRecursive = 2,
  kMutexErrorCheck = 3,
  kMutexShared = 4,
  kMutexDestroyed = 5,
};

// Locks for the lifetime of the guard. For C++ callers; check owns() (or result()) before
// relying on the lock: a failed lock is not unlocked on destruction.
class MutexGuard {
 public:
  explicit MutexGuard(QX_MUTEX& mutex) noexcept : mutex_(&mutex), rc_(QX_MutexLock(&mutex)) {}
  ~MutexGuard() {
    if (owns()) QX_MutexUnlock(mutex_);
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

  bool owns() const noexcept { return rc_ == QX_OK || rc_ == QX_ABANDONED; }
  QX_RESULT result() const noexcept { return rc_; }

 private:
  QX_MUTEX* mutex_;
  QX_RESULT rc_;
};

// A number that identifies the calling thread among the living ones (never 0). Recursive
// mutexes record their owner with it; it costs less than asking the platform for the id.
std::uintptr_t ThreadTag();

// One step of waiting for another thread's first-use set-up of a lock object: the first ten
// steps yield the processor, later ones sleep 1 ms. `tries` counts the steps taken.
void SetUpBackOff(unsigned& tries);

// Makes sure the lock object with the state word `state` is set up. When the state is 0 (not
// set up), the first caller moves it to 1 (being set up), runs `set_up()` and publishes
// `ready` (or 0 again when set_up fails); concurrent callers back off until the state has
// settled. Returns set_up's failure to the thread that ran it, 0 when the state is `ready`
// and QX_EINVAL when it is anything else (destroyed, for instance).
template <typename SetUp>
QX_RESULT SetUpOnFirstUse(std::atomic<std::uint32_t>& state, std::uint32_t ready,
                          SetUp&& set_up) {
  constexpr std::uint32_t kNotSetUp = 0;
  constexpr std::uint32_t kBeingSetUp = 1;
  for (unsigned tries = 0;; SetUpBackOff(tries)) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if (seen == kBeingSetUp) continue;
    if (seen != kNotSetUp) return seen == ready ? QX_OK : QX_EINVAL;
    if (!state.compare_exchange_strong(seen, kBeingSetUp, std::memory_order_acquire)) continue;
    const QX_RESULT rc = set_up();
    state.store(rc == QX_OK ? ready : kNotSetUp, std::memory_order_release);
    return rc;
  }
}

// For condition waits. When `mutex` is a recursive mutex held by the caller, gives up all of
// the caller's holds for the duration of `wait(pthread_mutex_t*)` (a native condition wait
// that releases and re-takes the native mutex) and restores them afterwards; returns what
// `wait` returns. QX_EINVAL for any other kind of mutex, QX_EPERM when the caller does not
// hold it.
template <typename Wait>
QX_RESULT WaitGivingUpHolds(QX_MUTEX& mutex, Wait&& wait) {
  if (mutex.state.load(std::memory_order_acquire) != kMutexRecursive) return QX_EINVAL;
  const std::uintptr_t self = ThreadTag();
  if (mutex.owner.load(std::memory_order_relaxed) != self) return QX_EPERM;
  const std::uint32_t depth = mutex.depth;
  mutex.depth = 0;
  mutex.owner.store(0, std::memory_order_relaxed);
  const QX_RESULT rc = wait(&mutex.native);
  mutex.owner.store(self, std::memory_order_relaxed);
  mutex.depth = depth;
  return rc;
}

}  // namespace qxpr
