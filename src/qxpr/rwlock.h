// Reader/writer locks.
//
// Many threads may hold a QX_RWLOCK shared, or one thread exclusively. Writers are preferred:
// once a writer waits, new shared lockers wait behind it, so a steady stream of readers cannot
// starve writers. The lock is not recursive in either kind: a thread that holds it must not
// lock it again (with a writer waiting, a second shared lock of the same thread would wait
// for ever; a second exclusive lock fails with QX_EDEADLK).
//
// A QX_RWLOCK is a plain record: a struct member or a static with QX_RWLOCK_STATIC_INIT
// (zeroed memory) is set up on its first use; QX_RWLockCreate sets it up at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qxpr/result.h"

// Lock kinds.
enum : int {
  QX_RWLOCK_SHARED = 5,
  QX_RWLOCK_EXCLUSIVE = 6,
};

struct QX_RWLOCK {
  std::atomic<std::uint32_t> state;  // 0 not set up, 1 being set up, 2 ready, 3 destroyed
  pthread_rwlock_t native;
};

// Constant initialiser of a lock set up on its first use.
#define QX_RWLOCK_STATIC_INIT {}

// Sets up `lock`, overwriting whatever the memory held. QX_EINVAL for a null lock; a
// converted platform error when the native lock cannot be made.
QX_RESULT QX_RWLockCreate(QX_RWLOCK* lock);

// Releases `lock`; it must not be held. QX_EINVAL when already destroyed or null, QX_EBUSY
// while it is being set up.
QX_RESULT QX_RWLockDestroy(QX_RWLOCK* lock);

// Takes `lock` in `kind` (QX_RWLOCK_SHARED or QX_RWLOCK_EXCLUSIVE), waiting as long as it
// takes. QX_EINVAL for another kind, a null or destroyed lock; QX_EDEADLK for an exclusive
// lock by the thread holding it exclusively.
QX_RESULT QX_RWLockLock(QX_RWLOCK* lock, int kind);

// As QX_RWLockLock without waiting: QX_EBUSY when the lock is not free for `kind` now (a
// shared try-lock also fails while a writer waits).
QX_RESULT QX_RWLockTryLock(QX_RWLOCK* lock, int kind);

// Gives up a hold the caller took in `kind` (the caller must hold it so; this is not
// checked). QX_EINVAL for another kind, a null, never used or destroyed lock.
QX_RESULT QX_RWLockUnlock(QX_RWLOCK* lock, int kind);
