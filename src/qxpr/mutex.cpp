#include "qxpr/mutex.h"

#include <errno.h>
#include <sched.h>

#include <limits>

#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "qxpr/process";
constexpr std::uint32_t kKnownFlags = QX_MUTEX_SHARED | QX_MUTEX_STATIC | QX_MUTEX_ERRORCHECK;
constexpr std::uint32_t kUnsupported = std::numeric_limits<std::uint32_t>::max();

// Maps creation flags to the state the mutex will record, or kUnsupported for a combination
// this runtime does not offer.
std::uint32_t KindOf(std::uint32_t flags) {
  const bool checked = (flags & QX_MUTEX_ERRORCHECK) != 0;
  const bool shared = (flags & QX_MUTEX_SHARED) != 0;
  const bool lazy = (flags & QX_MUTEX_STATIC) != 0;
  if ((checked && (shared || lazy)) || (shared && lazy)) return kUnsupported;
  if (checked) return qxpr::kMutexErrorCheck;
  if (shared) return qxpr::kMutexShared;
  if (lazy) return qxpr::kMutexNotSetUp;
  return qxpr::kMutexRecursive;
}

struct MutexAttrRelease {
  pthread_mutexattr_t* attr;
  ~MutexAttrRelease() { pthread_mutexattr_destroy(attr); }
};

// Makes the native mutex for a kind. Recursion of the recursive kind is counted in the
// record, so its native mutex is the plain (fastest) one. The process-shared kind is a robust
// recursive mutex, so that an owner's death is reported to the next locker.
QX_RESULT InitNative(pthread_mutex_t* native, std::uint32_t kind) {
  if (kind == qxpr::kMutexRecursive) {
    const int err = pthread_mutex_init(native, nullptr);
    return err == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "pthread_mutex_init", err);
  }
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err != 0) return QX_TRACE_ERRNO(kCategory, "pthread_mutexattr_init", err);
  const MutexAttrRelease release{&attr};
  const bool shared = kind == qxpr::kMutexShared;
  const char* call = nullptr;
  if ((err = pthread_mutexattr_settype(&attr, shared ? PTHREAD_MUTEX_RECURSIVE
                                                     : PTHREAD_MUTEX_ERRORCHECK)) != 0) {
    call = "pthread_mutexattr_settype";
  } else if (shared && (err = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED)) != 0) {
    call = "pthread_mutexattr_setpshared";
  } else if (shared && (err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST)) != 0) {
    call = "pthread_mutexattr_setrobust";
  } else if ((err = pthread_mutex_init(native, &attr)) != 0) {
    call = "pthread_mutex_init";
  }
  return err == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, call, err);
}

// The address of a thread-local object: unique among living threads, and read without a
// call into the platform.
thread_local const char t_thread_tag = 0;

inline std::uintptr_t Tag() { return reinterpret_cast<std::uintptr_t>(&t_thread_tag); }

void ClearHolds(QX_MUTEX& m) {
  m.depth = 0;
  m.owner.store(0, std::memory_order_relaxed);
}

// First lock of a statically initialised mutex: it becomes a recursive one.
QX_RESULT SetUpStatic(QX_MUTEX& m) {
  return qxpr::SetUpOnFirstUse(m.state, qxpr::kMutexRecursive, [&m] {
    ClearHolds(m);
    return InitNative(&m.native, qxpr::kMutexRecursive);
  });
}

template <bool kWait>
QX_RESULT LockRecursive(QX_MUTEX& m) {
  const std::uintptr_t self = Tag();
  if (m.owner.load(std::memory_order_relaxed) == self) {
    if (m.depth == std::numeric_limits<std::uint32_t>::max()) return QX_EAGAIN;
    ++m.depth;
    return QX_OK;
  }
  const int err = kWait ? pthread_mutex_lock(&m.native) : pthread_mutex_trylock(&m.native);
  if (err != 0) {
    if (!kWait && err == EBUSY) return QX_EBUSY;
    return QX_TRACE_ERRNO(kCategory, kWait ? "pthread_mutex_lock" : "pthread_mutex_trylock", err);
  }
  m.owner.store(self, std::memory_order_relaxed);
  m.depth = 1;
  return QX_OK;
}

// The previous owner of a robust mutex died holding it: mark it usable again; the caller
// owns it and learns that what it protects may be half-updated.
QX_RESULT RecoverAbandoned(QX_MUTEX& m) {
  const int err = pthread_mutex_consistent(&m.native);
  if (err == 0) return QX_ABANDONED;
  const QX_RESULT rc = QX_TRACE_ERRNO(kCategory, "pthread_mutex_consistent", err);
  pthread_mutex_unlock(&m.native);
  return rc;
}

template <bool kWait>
QX_RESULT LockNative(QX_MUTEX& m) {
  const int err = kWait ? pthread_mutex_lock(&m.native) : pthread_mutex_trylock(&m.native);
  if (err == 0) return QX_OK;
  if (err == EOWNERDEAD) return RecoverAbandoned(m);
  if (!kWait && err == EBUSY) return QX_EBUSY;
  return QX_TRACE_ERRNO(kCategory, kWait ? "pthread_mutex_lock" : "pthread_mutex_trylock", err);
}

template <bool kWait>
QX_RESULT Acquire(QX_MUTEX* m) {
  if (m == nullptr) return QX_EINVAL;
  for (;;) {
    switch (m->state.load(std::memory_order_acquire)) {
      case qxpr::kMutexRecursive:
        return LockRecursive<kWait>(*m);
      case qxpr::kMutexErrorCheck:
      case qxpr::kMutexShared:
        return LockNative<kWait>(*m);
      case qxpr::kMutexNotSetUp:
      case qxpr::kMutexBeingSetUp:
        if (const QX_RESULT rc = SetUpStatic(*m); rc != QX_OK) return rc;
        break;  // read the state again: it is set up now
      default:
        return QX_EINVAL;
    }
  }
}

QX_RESULT UnlockRecursive(QX_MUTEX& m) {
  if (m.owner.load(std::memory_order_relaxed) != Tag()) {
    return QX_TRACE_ERRNO(kCategory, "pthread_mutex_unlock", EPERM);
  }
  if (--m.depth > 0) return QX_OK;
  m.owner.store(0, std::memory_order_relaxed);
  const int err = pthread_mutex_unlock(&m.native);
  return err == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "pthread_mutex_unlock", err);
}

}  // namespace

namespace qxpr {

std::uintptr_t ThreadTag() { return Tag(); }

void SetUpBackOff(unsigned& tries) {
  constexpr unsigned kYields = 10;
  if (tries < kYields) {
    ++tries;
    sched_yield();
  } else {
    QX_Sleep(1);
  }
}

}  // namespace qxpr

QX_RESULT QX_MutexCreate(QX_MUTEX* mutex, std::uint32_t flags) {
  if (mutex == nullptr || (flags & ~kKnownFlags) != 0) return QX_EINVAL;
  const std::uint32_t kind = KindOf(flags);
  if (kind == kUnsupported) return QX_ENOSYS;
  ClearHolds(*mutex);
  if (kind != qxpr::kMutexNotSetUp) {
    if (const QX_RESULT rc = InitNative(&mutex->native, kind); rc != QX_OK) {
      mutex->state.store(qxpr::kMutexDestroyed, std::memory_order_release);
      return rc;
    }
  }
  mutex->state.store(kind, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_MutexDestroy(QX_MUTEX* mutex) {
  if (mutex == nullptr) return QX_EINVAL;
  std::uint32_t state = mutex->state.load(std::memory_order_acquire);
  switch (state) {
    case qxpr::kMutexNotSetUp:
      // Nothing native to release; the exchange fails only if a first lock is racing us.
      return mutex->state.compare_exchange_strong(state, qxpr::kMutexDestroyed)
                 ? QX_OK
                 : QX_EBUSY;
    case qxpr::kMutexBeingSetUp:
      return QX_EBUSY;
    case qxpr::kMutexRecursive:
    case qxpr::kMutexErrorCheck:
    case qxpr::kMutexShared:
      if (const int err = pthread_mutex_destroy(&mutex->native); err != 0) {
        return QX_TRACE_ERRNO(kCategory, "pthread_mutex_destroy", err);
      }
      mutex->state.store(qxpr::kMutexDestroyed, std::memory_order_release);
      return QX_OK;
    default:
      return QX_EINVAL;
  }
}

QX_RESULT QX_MutexLock(QX_MUTEX* mutex) { return Acquire<true>(mutex); }

QX_RESULT QX_MutexTryLock(QX_MUTEX* mutex) { return Acquire<false>(mutex); }

QX_RESULT QX_MutexUnlock(QX_MUTEX* mutex) {
  if (mutex == nullptr) return QX_EINVAL;
  switch (mutex->state.load(std::memory_order_acquire)) {
    case qxpr::kMutexRecursive:
      return UnlockRecursive(*mutex);
    case qxpr::kMutexErrorCheck:
    case qxpr::kMutexShared:
      if (const int err = pthread_mutex_unlock(&mutex->native); err != 0) {
        return QX_TRACE_ERRNO(kCategory, "pthread_mutex_unlock", err);
      }
      return QX_OK;
    default:
      return QX_EINVAL;  // never locked (static, not set up), being set up, or destroyed
  }
}
