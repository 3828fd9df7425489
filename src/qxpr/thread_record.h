// The per-thread record: the small block of state every thread of the program carries.
//
// It holds the thread's stack of source-location frames (read by the trace dispatcher when a
// record is made), the dispatcher's re-entrancy flag and the thread's cleanup handlers.
// Threads started by QX_ThreadInit keep their record on their own stack for their whole life.
// Every other thread (the main thread, threads of libraries and platform call-backs) borrows
// one of a small static pool on first use and gives it back when it exits; once the pool is
// exhausted such a thread simply has no record, and callers must cope with nullptr.
#pragma once

#include <array>
#include <cstddef>

#include "qxpr/result.h"

namespace qxpr {

inline constexpr std::size_t kTraceFrameCapacity = 32;
inline constexpr std::size_t kCleanupHandlerCapacity = 16;
// Records lent to threads that were not started by QX_ThreadInit.
inline constexpr std::size_t kForeignRecordPoolSize = 8;

using CleanupFn = void (*)(void* arg);

struct CleanupHandler {
  CleanupFn fn = nullptr;
  void* arg = nullptr;
};

struct ThreadRecord {
  // Source-location frames, outermost first; frames[0, depth) are valid.
  std::array<const void*, kTraceFrameCapacity> frames{};
  std::size_t depth = 0;

  // Set while the trace dispatcher runs a sink on this thread.
  bool dispatching = false;

  // True for the threads started by QX_ThreadInit: only they run cleanup handlers.
  bool started_by_runtime = false;

  // Handlers in registration order; handlers[0, cleanup_count) are valid.
  std::array<CleanupHandler, kCleanupHandlerCapacity> cleanup{};
  std::size_t cleanup_count = 0;

  // Appends a handler. QX_EINVAL for a null `fn`, QX_ENOMEM when the list is full.
  QX_RESULT PushCleanup(CleanupFn fn, void* arg);

  // Runs the handlers last-registered first and empties the list. A handler may push further
  // handlers; they run too, before the older ones.
  void RunCleanups();
};

// Returns the calling thread's record, taking one from the static pool when the thread has
// none yet; nullptr when the pool is exhausted (or the thread is already tearing down its
// thread-local state). The record belongs to the thread: never free it, never hand it to
// another thread. The first call on a foreign thread registers a thread-exit action, so it is
// not safe to make from a signal handler.
ThreadRecord* CurrentThreadRecord();

// Makes `record` the calling thread's record while the scope lives and restores the previous
// one afterwards. Used by the thread start of QX_ThreadInit, whose record lives on the new
// thread's stack; the caller keeps `record` alive for the whole scope.
class ThreadRecordScope {
 public:
  explicit ThreadRecordScope(ThreadRecord& record) noexcept;
  ~ThreadRecordScope();
  ThreadRecordScope(const ThreadRecordScope&) = delete;
  ThreadRecordScope& operator=(const ThreadRecordScope&) = delete;

 private:
  ThreadRecord* previous_;
};

}  // namespace qxpr
