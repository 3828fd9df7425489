#include "qxpr/thread_record.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace qxpr {
namespace {

// The pool for foreign threads. Both arrays are constant-initialised and trivially
// destructible, so they are usable from any static constructor or destructor.
std::array<ThreadRecord, kForeignRecordPoolSize> g_pool{};
std::array<std::atomic<bool>, kForeignRecordPoolSize> g_pool_taken{};

// The process-wide thread-local slot. Plain pointers and flags: reading them costs nothing
// and they need no destructor of their own.
thread_local ThreadRecord* t_record = nullptr;
// Set once the thread's borrowed record was given back at thread exit. From then on the thread
// may no longer borrow from the pool (nothing would give the record back again).
thread_local bool t_lease_gone = false;

// Gives a borrowed record back when its thread exits: the value of a pthread key whose
// destructor runs after the thread's C++ thread-local destructors (so those may still trace).
// A C++ thread_local with a destructor would do the same, but the C++ runtime then keeps the
// shared object that holds this code loaded until the thread ends, and a library that links
// the runtime (the configuration package) must be unloadable by the host that dlopened it.
// The key is made on first use and deleted when this copy of the runtime is finalised (process
// exit or dlclose), so no thread exit ever calls into an unmapped library.
void ReturnLease(void* lease) {
  auto* record = static_cast<ThreadRecord*>(lease);
  if (t_record == record) t_record = nullptr;
  const auto index = static_cast<std::size_t>(record - g_pool.data());
  g_pool_taken[index].store(false, std::memory_order_release);
  t_lease_gone = true;
}

enum KeyState : int { kKeyNotMade, kKeyReady, kKeyFailed, kKeyDeleted };
std::atomic<int> g_key_state{kKeyNotMade};
pthread_key_t g_key;
std::mutex g_key_mu;  // serialises making the key; constant-initialised, trivially destroyed

// Deletes the key when this copy of the runtime is finalised. Constant-initialised: the
// destructor is registered with the other static objects.
struct LeaseKeyDeleter {
  ~LeaseKeyDeleter() {
    std::lock_guard lock(g_key_mu);
    if (g_key_state.exchange(kKeyDeleted) == kKeyReady) pthread_key_delete(g_key);
  }
};
LeaseKeyDeleter g_key_deleter;

// Registers `record` to be given back when the calling thread exits. False when the key
// cannot be made or is already gone (the runtime is being finalised).
bool RegisterLease(ThreadRecord* record) {
  if (g_key_state.load(std::memory_order_acquire) == kKeyNotMade) {
    std::lock_guard lock(g_key_mu);
    if (g_key_state.load(std::memory_order_relaxed) == kKeyNotMade) {
      g_key_state.store(pthread_key_create(&g_key, ReturnLease) == 0 ? kKeyReady : kKeyFailed,
                        std::memory_order_release);
    }
  }
  return g_key_state.load(std::memory_order_acquire) == kKeyReady &&
         pthread_setspecific(g_key, record) == 0;
}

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
  ThreadRecord* record = BorrowFromPool();
  if (record == nullptr) return nullptr;
  if (!RegisterLease(record)) {
    // It could never be given back: leave it in the pool.
    g_pool_taken[static_cast<std::size_t>(record - g_pool.data())].store(
        false, std::memory_order_release);
    return nullptr;
  }
  t_record = record;
  return t_record;
}

ThreadRecordScope::ThreadRecordScope(ThreadRecord& record) noexcept : previous_(t_record) {
  t_record = &record;
}

ThreadRecordScope::~ThreadRecordScope() { t_record = previous_; }

}  // namespace qxpr
