#include "qxpr/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "qxpr/mutex.h"
#include "qxpr/thread_record.h"
#include "qxpr/trace.h"

// The thread block. Two references at start: the creator's (held by the handle) and the
// thread's; whoever drops the last one frees it.
struct QX_THREAD {
  std::atomic<int> references{2};
  pthread_t native{};
  QX_THREAD_START start = nullptr;
  QX_THREAD_RUN_HOOK run_hook = nullptr;
  void* arg = nullptr;
  std::vector<std::byte> arg_copy;  // the caller's argument bytes, when it gave a size
  std::intptr_t exit_value = 0;
  bool detached = false;
};

namespace {

constexpr const char* kCategory = "qxpr/process";

// The runtime's global lock and what it guards here: the default attributes.
std::mutex g_global_lock;
QX_THREAD_ATTR g_default_attr{};

// Serialises first-time initialisers of QX_RunOnce. Recursive, so an initialiser may run
// another one.
QX_MUTEX g_once_lock = QX_MUTEX_STATIC_INIT;

std::atomic<void (*)()> g_crash_on_start{nullptr};
std::atomic<void (*)()> g_crash_on_exit{nullptr};

// Set while a creation hook runs on this thread, so that the hook may start its thread with
// QX_ThreadInit without being called again.
thread_local bool t_in_create_hook = false;

void Release(QX_THREAD* thread) {
  if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::unique_ptr<QX_THREAD> last(thread);
  }
}

void RunHook(const std::atomic<void (*)()>& hook) {
  if (auto* fn = hook.load(std::memory_order_acquire); fn != nullptr) fn();
}

std::intptr_t RunStart(QX_THREAD_START start, QX_THREAD_RUN_HOOK run_hook, void* arg) {
  return run_hook != nullptr ? run_hook(start, arg) : start(arg);
}

void* ThreadMain(void* block) {
  auto* thread = static_cast<QX_THREAD*>(block);
  qxpr::ThreadRecord record;
  record.started_by_runtime = true;
  const qxpr::ThreadRecordScope scope(record);
  RunHook(g_crash_on_start);
  if (thread->detached) {
    // Nobody joins a detached thread and it has no argument copy: the block is not needed.
    const QX_THREAD_START start = thread->start;
    const QX_THREAD_RUN_HOOK run_hook = thread->run_hook;
    void* const arg = thread->arg;
    Release(thread);
    RunStart(start, run_hook, arg);
    record.RunCleanups();
  } else {
    thread->exit_value = RunStart(thread->start, thread->run_hook, thread->arg);
    record.RunCleanups();
    Release(thread);
  }
  RunHook(g_crash_on_exit);
  return nullptr;
}

QX_THREAD_ATTR DefaultAttr() {
  const std::lock_guard lock(g_global_lock);
  return g_default_attr;
}

struct ThreadAttrRelease {
  pthread_attr_t* attr;
  ~ThreadAttrRelease() { pthread_attr_destroy(attr); }
};

// Starts the platform thread. Without a handle to join it with, it is detached from the start.
QX_RESULT StartNative(QX_THREAD& thread, std::size_t stack_size, bool joinable) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return QX_TRACE_ERRNO(kCategory, "pthread_attr_init", err);
  const ThreadAttrRelease release{&attr};
  if (stack_size != 0 && (err = pthread_attr_setstacksize(&attr, stack_size)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_attr_setstacksize", err);
  }
  if (!joinable &&
      (err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_attr_setdetachstate", err);
  }
  if ((err = pthread_create(&thread.native, &attr, &ThreadMain, &thread)) != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_create", err);
  }
  return QX_OK;
}

// Allocates the block, with its private copy of the argument bytes when asked for.
std::unique_ptr<QX_THREAD> MakeBlock(QX_THREAD_START start, void* arg, std::size_t arg_size,
                                     const QX_THREAD_ATTR& attr) {
  try {
    auto block = std::make_unique<QX_THREAD>();
    block->start = start;
    block->run_hook = attr.run_hook;
    block->detached = attr.detach == QX_THREAD_DETACHED;
    block->arg = arg;
    if (arg_size > 0) {
      const auto* bytes = static_cast<const std::byte*>(arg);
      block->arg_copy.assign(bytes, bytes + arg_size);
      block->arg = block->arg_copy.data();
    }
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

QX_RESULT CallCreateHook(const QX_THREAD_ATTR& attr, QX_THREAD** out, QX_THREAD_START start,
                         void* arg, std::size_t arg_size) {
  if (attr.create_hook == nullptr || t_in_create_hook) return QX_CONTINUE;
  t_in_create_hook = true;
  const QX_RESULT rc = attr.create_hook(out, start, arg, arg_size, &attr);
  t_in_create_hook = false;
  return rc;
}

}  // namespace

QX_RESULT QX_ThreadInit(QX_THREAD** out, QX_THREAD_START start, void* arg, std::size_t arg_size,
                        const QX_THREAD_ATTR* attr) {
  // The per-thread slot is a C++ thread_local: it always exists, so there is nothing to
  // allocate before the first start.
  if (start == nullptr || (arg_size > 0 && arg == nullptr)) return QX_EINVAL;
  if (out != nullptr) *out = nullptr;
  const QX_THREAD_ATTR effective = attr != nullptr ? *attr : DefaultAttr();
  if (const QX_RESULT rc = CallCreateHook(effective, out, start, arg, arg_size);
      rc != QX_CONTINUE) {
    return rc;
  }
  if (effective.detach == QX_THREAD_DETACHED && (out != nullptr || arg_size > 0)) {
    return QX_EINVAL;
  }
  std::unique_ptr<QX_THREAD> block = MakeBlock(start, arg, arg_size, effective);
  if (block == nullptr) return QX_ENOMEM;
  if (const QX_RESULT rc = StartNative(*block, effective.stack_size, out != nullptr);
      rc != QX_OK) {
    return rc;
  }
  QX_THREAD* const thread = block.release();  // now owned through its reference count
  if (out != nullptr) {
    *out = thread;
  } else {
    Release(thread);
  }
  return QX_OK;
}

QX_RESULT QX_ThreadJoin(QX_THREAD* thread, std::intptr_t* exit_value) {
  if (thread == nullptr) return QX_EINVAL;
  if (const int err = pthread_join(thread->native, nullptr); err != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_join", err);
  }
  if (exit_value != nullptr) *exit_value = thread->exit_value;
  Release(thread);
  return QX_OK;
}

QX_RESULT QX_ThreadDetach(QX_THREAD* thread) {
  if (thread == nullptr) return QX_EINVAL;
  if (const int err = pthread_detach(thread->native); err != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_detach", err);
  }
  Release(thread);
  return QX_OK;
}

QX_RESULT QX_ThreadSetDefaultAttr(const QX_THREAD_ATTR* attr) {
  const std::lock_guard lock(g_global_lock);
  g_default_attr = attr != nullptr ? *attr : QX_THREAD_ATTR{};
  return QX_OK;
}

QX_RESULT QX_ThreadGetDefaultAttr(QX_THREAD_ATTR* out) {
  if (out == nullptr) return QX_EINVAL;
  *out = DefaultAttr();
  return QX_OK;
}

QX_RESULT QX_ThreadCleanupPush(void (*fn)(void* arg), void* arg) {
  qxpr::ThreadRecord* record = qxpr::CurrentThreadRecord();
  if (record == nullptr || !record->started_by_runtime) return QX_EOPNOTSUPP;
  return record->PushCleanup(fn, arg);
}

QX_RESULT QX_RunOnce(void (*fn)(), QX_ONCE* flag) {
  if (fn == nullptr || flag == nullptr) return QX_EINVAL;
  std::atomic_ref<QX_ONCE> state(*flag);
  const QX_ONCE seen = state.load(std::memory_order_acquire);
  if (seen == QX_ONCE_DONE) return QX_FINISHED;
  if (seen != QX_ONCE_INIT && seen != QX_ONCE_RUNNING) return QX_EINVAL;
  // Every change of a flag happens under the once-lock, so holding it shows the flag settled:
  // done, not run, or running on this very thread (its runner holds the lock throughout).
  const qxpr::MutexGuard guard(g_once_lock);
  if (!guard.owns()) return guard.result();
  switch (state.load(std::memory_order_acquire)) {
    case QX_ONCE_DONE:
      return QX_FINISHED;
    case QX_ONCE_RUNNING:
      return QX_EDEADLK;
    case QX_ONCE_INIT:
      break;
    default:
      return QX_EINVAL;
  }
  state.store(QX_ONCE_RUNNING, std::memory_order_relaxed);
  fn();
  state.store(QX_ONCE_DONE, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_TlsCreate(QX_TLS_KEY* out) {
  static_assert(sizeof(QX_TLS_KEY) == sizeof(pthread_key_t));
  if (out == nullptr) return QX_EINVAL;
  pthread_key_t key{};
  if (const int err = pthread_key_create(&key, nullptr); err != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_key_create", err);
  }
  *out = key;
  return QX_OK;
}

QX_RESULT QX_TlsDelete(QX_TLS_KEY key) {
  if (const int err = pthread_key_delete(key); err != 0) {
    return QX_TRACE_ERRNO(kCategory, "pthread_key_delete", err);
  }
  return QX_OK;
}

void* QX_TlsGet(QX_TLS_KEY key) {
  if (key >= PTHREAD_KEYS_MAX) return nullptr;
  return pthread_getspecific(key);
}

QX_RESULT QX_TlsSet(QX_TLS_KEY key, void* value) {
  if (const int err = pthread_setspecific(key, value); err != 0) {
    QX_TRACE_ERRNO(kCategory, "pthread_setspecific", err);
    return QX_EINVAL;
  }
  return QX_OK;
}

namespace {

// The kernel's thread id, asked once per thread: gettid is a system call, and the id is read
// on every hold of a keyed record. A forked child's only thread has a new id, so the child
// forgets the cached one.
thread_local std::uint32_t t_thread_id = 0;

void ForgetThreadIdInChild() { t_thread_id = 0; }

}  // namespace

std::uint32_t QX_ThreadCurrentId() {
  if (t_thread_id == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
    (void)registered;
    t_thread_id = static_cast<std::uint32_t>(gettid());
  }
  return t_thread_id;
}

void QX_Sleep(std::uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // An absolute wake-up time keeps interrupted sleeps from drifting.
  timespec until{};
  if (qxpr::MonotonicTimeAfter(ms, &until) != QX_OK) return;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

namespace qxpr {

void SetThreadCrashHooks(ThreadCrashHooks hooks) {
  g_crash_on_start.store(hooks.on_start, std::memory_order_release);
  g_crash_on_exit.store(hooks.on_exit, std::memory_order_release);
}

QX_RESULT MonotonicTimeAfter(std::int64_t ms, timespec* at) {
  if (clock_gettime(CLOCK_MONOTONIC, at) != 0) {
    return QX_TRACE_ERRNO(kCategory, "clock_gettime", errno);
  }
  // Cannot overflow: the largest time-out in seconds plus the clock's seconds fits in time_t.
  constexpr long kNsPerSecond = 1'000'000'000;
  at->tv_sec += static_cast<time_t>(ms / 1000);
  at->tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  if (at->tv_nsec >= kNsPerSecond) {
    at->tv_nsec -= kNsPerSecond;
    ++at->tv_sec;
  }
  return QX_OK;
}

}  // namespace qxpr
