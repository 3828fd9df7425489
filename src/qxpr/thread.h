// Threads, run-once, thread-local keys, thread ids and sleeping.
//
// QX_ThreadInit starts a thread on a start function and hands back a handle (or none).
// Every thread it starts carries a per-thread record on its own stack (see thread_record.h),
// may register cleanup handlers, and leaves an exit value for the thread that joins it.
// Attributes choose the stack size, a creation hook that may start the thread in its own
// way, a run hook that calls the start function, and detachment. The process keeps default
// attributes for callers that pass none.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// The thread block behind a handle; opaque to callers.
struct QX_THREAD;

// A thread's start function; its result becomes the thread's exit value.
using QX_THREAD_START = std::intptr_t (*)(void* arg);

// Runs a thread's start function in place of the plain call (to wrap it with set-up and
// tear-down of the caller's own); returns the exit value.
using QX_THREAD_RUN_HOOK = std::intptr_t (*)(QX_THREAD_START start, void* arg);

struct QX_THREAD_ATTR;

// Gets every argument of QX_ThreadInit (with the attributes in effect). QX_CONTINUE lets the
// start go on as usual; any other result ends QX_ThreadInit with that result (so a hook that
// started the thread itself fills `out` and returns 0). While a hook runs, QX_ThreadInit
// calls made from it on the same thread skip the hook.
using QX_THREAD_CREATE_HOOK = QX_RESULT (*)(QX_THREAD** out, QX_THREAD_START start, void* arg,
                                            std::size_t arg_size, const QX_THREAD_ATTR* attr);

// Detach marker of QX_THREAD_ATTR::detach.
inline constexpr std::uint32_t QX_THREAD_DETACHED = 0x6FAC;

struct QX_THREAD_ATTR {
  std::size_t stack_size;             // bytes; 0 = the platform default
  QX_THREAD_CREATE_HOOK create_hook;  // null = none
  QX_THREAD_RUN_HOOK run_hook;        // null = call the start function directly
  std::uint32_t detach;               // QX_THREAD_DETACHED = detached; other values = joinable
};

// Starts a thread running start(arg).
//   out       receives the handle, to be given back through QX_ThreadJoin or QX_ThreadDetach;
//             null when the caller does not want one (the thread then cleans up after itself).
//   arg_size  when greater than 0, the `arg_size` bytes at `arg` are copied and the thread
//             gets the copy, so the caller may reuse its buffer as soon as this returns.
//   attr      the attributes, or null for the process defaults.
// A detached start (QX_THREAD_DETACHED) takes neither a handle nor an argument copy: either
// gives QX_EINVAL. QX_EINVAL also for a null start or a null arg with a size; QX_ENOMEM when
// the block cannot be allocated; a creation hook's own result; a converted platform error
// (for example QX_EAGAIN, or QX_EINVAL for a stack size the platform refuses).
QX_RESULT QX_ThreadInit(QX_THREAD** out, QX_THREAD_START start, void* arg, std::size_t arg_size,
                        const QX_THREAD_ATTR* attr);

// Waits without limit for `thread` to end, stores its exit value in `exit_value` (when not
// null) and releases the handle, which must not be used again. QX_EINVAL for a null handle;
// a converted platform error (QX_EDEADLK when a thread joins itself), the handle then stays
// valid.
QX_RESULT QX_ThreadJoin(QX_THREAD* thread, std::intptr_t* exit_value);

// Gives up the handle without waiting; the thread cleans up after itself when it ends.
// QX_EINVAL for a null handle; a converted platform error (the handle then stays valid).
QX_RESULT QX_ThreadDetach(QX_THREAD* thread);

// Replaces the process default attributes with a copy of `attr` (null: all zero, that is
// joinable, default stack, no hooks). Returns 0.
QX_RESULT QX_ThreadSetDefaultAttr(const QX_THREAD_ATTR* attr);

// Copies the process default attributes into `out`. QX_EINVAL for a null `out`.
QX_RESULT QX_ThreadGetDefaultAttr(QX_THREAD_ATTR* out);

// Registers fn(arg) to run when the calling thread's start function has returned; handlers
// run last-registered first. QX_EOPNOTSUPP on a thread not started by QX_ThreadInit,
// QX_ENOMEM when the thread already has 16 handlers, QX_EINVAL for a null fn.
QX_RESULT QX_ThreadCleanupPush(void (*fn)(void* arg), void* arg);

// Run-once flag: zero-initialise it (QX_ONCE_INIT). Values: 0 not run, 2 running, 1 done.
using QX_ONCE = std::int32_t;
enum : QX_ONCE { QX_ONCE_INIT = 0, QX_ONCE_DONE = 1, QX_ONCE_RUNNING = 2 };

// Runs fn() once per flag in the process. Returns 0 to the caller that ran it, QX_FINISHED to
// the others (a caller arriving while another thread runs it waits until it has finished),
// QX_EDEADLK when called for the same flag from inside fn, QX_EINVAL for a null argument or a
// flag holding another value. All first-time runs of the process are serialised with one
// process-wide lock, so fn must not wait for another thread's first-time run.
QX_RESULT QX_RunOnce(void (*fn)(), QX_ONCE* flag);

// Thread-local storage keys: one value per thread, null until set.
using QX_TLS_KEY = std::uint32_t;

// Creates a key. QX_EAGAIN when the platform has no free key, QX_EINVAL for a null `out`.
QX_RESULT QX_TlsCreate(QX_TLS_KEY* out);

// Deletes a key; values still set are not freed (they belong to their owners).
// QX_EINVAL for a key that does not exist.
QX_RESULT QX_TlsDelete(QX_TLS_KEY key);

// The calling thread's value of `key`; null when not set or for a key that does not exist.
void* QX_TlsGet(QX_TLS_KEY key);

// Sets the calling thread's value of `key`. QX_EINVAL on failure (unknown key, no memory).
QX_RESULT QX_TlsSet(QX_TLS_KEY key, void* value);

// The calling thread's system-wide id (the kernel thread id).
std::uint32_t QX_ThreadCurrentId();

// Suspends the calling thread for at least `ms` milliseconds; 0 only yields the processor.
void QX_Sleep(std::uint32_t ms);

namespace qxpr {

// Hook points for the crash report: on_start runs first thing on every thread started by
// QX_ThreadInit (after its record is in place), on_exit last thing before it ends. Both are
// empty until the crash report unit sets them, typically to give each thread its own
// alternate signal stack. A null function means nothing to do.
struct ThreadCrashHooks {
  void (*on_start)();
  void (*on_exit)();
};
void SetThreadCrashHooks(ThreadCrashHooks hooks);

// Fills `at` with the monotonic time `ms` (>= 0) milliseconds from now, as the absolute
// time-outs of the platform's waits take it. A converted platform error when the clock
// cannot be read.
QX_RESULT MonotonicTimeAfter(std::int64_t ms, timespec* at);

}  // namespace qxpr
