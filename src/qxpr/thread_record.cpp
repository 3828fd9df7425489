#include "qxpr/thread_record.h"

#include <atomic>

namespace qxpr {
namespace {

// The pool for foreign threads. Both arrays are constant-initialised and trivially
// destructible, so they are usable from any static constructor or destructor.
std::array<ThreadRecord, kForeignRecordPoolSize> g_pool{};
std::array<std::atomic<bool>, kForeignRecordPoolSize> g_pool_taken{};

// The process-wide thread-local slot. Plain pointers and flags: reading them costs nothing
// and they need no destructor of their own.
thread_local ThreadRecord* t_record = nullptr;
// Set once the lease below has been destroyed at thread exit. From then on the thread may no
// longer borrow from the pool (the lease object is gone and could not give the record back).
thread_local bool t_lease_gone = false;

// Gives a borrowed record back when its thread exits. Only threads that actually borrow touch
// this object, so only they pay for registering its destructor.
struct PoolLease {
  ThreadRecord* record = nullptr;

  ~PoolLease() {
    if (record != nullptr) {
      if (t_record == record) t_record = nullptr;
      const auto index = static_cast<std::size_t>(record - g_pool.data());
      g_pool_taken[index].store(false, std::memory_order_release);
    }
    t_lease_gone = true;
  }
};
thread_local PoolLease t_lease;

ThreadRecord* BorrowFromPool() {
  for (std::size_t i = 0; i < g_pool.size(); ++i) {
    bool expected = false;
    if (g_pool_taken[i].load(std::memory_order_relaxed) ||
        !g_pool_taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      continue;
    }
    g_pool[i] = ThreadRecord{};
    return &g_pool[i];
  }
  return nullptr;
}

}  // namespace

QX_RESULT ThreadRecord::PushCleanup(CleanupFn fn, void* arg) {
  if (fn == nullptr) return QX_EINVAL;
  if (cleanup_count >= cleanup.size()) return QX_ENOMEM;
  cleanup[cleanup_count++] = CleanupHandler{fn, arg};
  return QX_OK;
}

void ThreadRecord::RunCleanups() {
  while (cleanup_count > 0) {
    const CleanupHandler handler = cleanup[--cleanup_count];
    handler.fn(handler.arg);
  }
}

ThreadRecord* CurrentThreadRecord() {
  if (t_record != nullptr || t_lease_gone) return t_record;
  // A thread keeps at most one borrowed record; a thread that found the pool empty tries
  // again on its next call, since other threads may have returned theirs meanwhile.
  if (t_lease.record == nullptr) t_lease.record = BorrowFromPool();
  t_record = t_lease.record;
  return t_record;
}

ThreadRecordScope::ThreadRecordScope(ThreadRecord& record) noexcept : previous_(t_record) {
  t_record = &record;
}

ThreadRecordScope::~ThreadRecordScope() { t_record = previous_; }

}  // namespace qxpr
