/*
 * Wraps a writer-preferring pthread read-write lock behind the QX_RWLOCK calls and tracks each
 * lock's life in an atomic state. QX_RWLockCreate sets up the native lock at once. Otherwise, the
 * first Lock or TryLock sets it up through SetUpOnFirstUse, which moves the state to kReady.
 * Unlock requires kReady, and Destroy acts on whatever state it finds; a failed Create leaves
 * kDestroyed, so both then return QX_EINVAL.
 */
#include "qxpr/rwlock.h"

#include <errno.h>

#include "qxpr/mutex.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/process";

enum RWLockState : std::uint32_t {
  kNotSetUp = 0,
  kBeingSetUp = 1,
  kReady = 2,
  kDestroyed = 3,
};

// Destroys the attribute on every return after pthread_rwlockattr_init has succeeded; it is
// declared only after that call, so a failed init is never destroyed.
struct RWLockAttrRelease {
  pthread_rwlockattr_t* attr;
  ~RWLockAttrRelease() { pthread_rwlockattr_destroy(attr); }
};

QX_RESULT InitNative(pthread_rwlock_t* native) {
  pthread_rwlockattr_t attr;
  int err = pthread_rwlockattr_init(&attr);
  if (err != 0) return QX_TRACE_ERRNO(kCategory, "pthread_rwlockattr_init", err);
  const RWLockAttrRelease release{&attr};
  // Writer preference; the "non-recursive" variant is the one that really holds new readers
  // back while a writer waits.
  err = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (err != 0) return QX_TRACE_ERRNO(kCategory, "pthread_rwlockattr_setkind_np", err);
  if ((err = pthread_rwlock_init(native, &attr)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_rwlock_init", err);
  }
  return QX_OK;
}

bool KnownKind(int kind) { return kind == QX_RWLOCK_SHARED || kind == QX_RWLOCK_EXCLUSIVE; }

QX_RESULT EnsureSetUp(QX_RWLOCK& lock) {
  return qxpr::SetUpOnFirstUse(lock.state, kReady, [&lock] { return InitNative(&lock.native); });
}

// The native operation for a kind, waiting or not, and its name for traces.
struct NativeOp {
  int (*fn)(pthread_rwlock_t*);
  const char* name;
};

NativeOp OpFor(int kind, bool wait) {
  if (kind == QX_RWLOCK_SHARED) {
    return wait ? NativeOp{&pthread_rwlock_rdlock, "pthread_rwlock_rdlock"}
                : NativeOp{&pthread_rwlock_tryrdlock, "pthread_rwlock_tryrdlock"};
  }
  return wait ? NativeOp{&pthread_rwlock_wrlock, "pthread_rwlock_wrlock"}
              : NativeOp{&pthread_rwlock_trywrlock, "pthread_rwlock_trywrlock"};
}

QX_RESULT Acquire(QX_RWLOCK* lock, int kind, bool wait) {
  // The kind is checked before set-up, so a bad kind never initializes the lock; OpFor treats
  // every kind other than shared as exclusive and relies on this check.
  if (lock == nullptr || !KnownKind(kind)) return QX_EINVAL;
  if (const QX_RESULT rc = EnsureSetUp(*lock); rc != QX_OK) return rc;
  const NativeOp op = OpFor(kind, wait);
  const int err = op.fn(&lock->native);
  if (err == 0) return QX_OK;
  // A busy try-lock is an expected outcome, so it returns QX_EBUSY without a trace; errors from
  // the waiting calls are always traced.
  if (!wait && err == EBUSY) return QX_EBUSY;
  return QX_TRACE_ERRNO(kCategory, op.name, err);
}

}  // namespace

QX_RESULT QX_RWLockCreate(QX_RWLOCK* lock) {
  if (lock == nullptr) return QX_EINVAL;
  if (const QX_RESULT rc = InitNative(&lock->native); rc != QX_OK) {
    lock->state.store(kDestroyed, std::memory_order_release);
    return rc;
  }
  lock->state.store(kReady, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_RWLockDestroy(QX_RWLOCK* lock) {
  if (lock == nullptr) return QX_EINVAL;
  std::uint32_t state = lock->state.load(std::memory_order_acquire);
  switch (state) {
    case kNotSetUp:
      // The exchange fails if another thread began set-up after the load, and that is reported as
      // QX_EBUSY rather than destroying a lock that is being built.
      return lock->state.compare_exchange_strong(state, kDestroyed) ? QX_OK : QX_EBUSY;
    case kBeingSetUp:
      return QX_EBUSY;
    case kReady:
      if (const int err = pthread_rwlock_destroy(&lock->native); err != 0) {
        return QX_TRACE_ERRNO(kCategory, "pthread_rwlock_destroy", err);
      }
      lock->state.store(kDestroyed, std::memory_order_release);
      return QX_OK;
    // kDestroyed lands here, so a second destroy returns QX_EINVAL.
    default:
      return QX_EINVAL;
  }
}

QX_RESULT QX_RWLockLock(QX_RWLOCK* lock, int kind) { return Acquire(lock, kind, true); }

QX_RESULT QX_RWLockTryLock(QX_RWLOCK* lock, int kind) { return Acquire(lock, kind, false); }

QX_RESULT QX_RWLockUnlock(QX_RWLOCK* lock, int kind) {
  if (lock == nullptr || !KnownKind(kind)) return QX_EINVAL;
  if (lock->state.load(std::memory_order_acquire) != kReady) return QX_EINVAL;
  // The kind is only validated here: the single pthread unlock call releases whichever mode the
  // calling thread holds.
  if (const int err = pthread_rwlock_unlock(&lock->native); err != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_rwlock_unlock", err);
  }
  return QX_OK;
}
