/*
 * Keeps fixed-size records in a std::map from key text to heap nodes. Each node owns one block:
 * the first kPrefix bytes hold a pointer back to the node, and the caller's record follows. Public
 * calls that touch records lock the table's recursive mutex. Hold and Release count per-thread
 * holds. Threads that must wait, for a held record or for room, sleep on the one condition
 * variable and are woken by broadcasts after releases and erasures. Released records go on an
 * intrusive idle list, newest first, which the full policy and sweeps scan for records to erase.
 */
#include "biblkovra/radix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qxpr/clock.h"
#include "qxpr/condition.h"
#include "qxpr/memory.h"
#include "qxpr/mutex.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "biblkovra/radix";
// Set in every node at construction and zeroed by Erase, so BK_RadixDecreaseCounter can refuse a
// data pointer whose node has not kept this value.
constexpr std::uint64_t kNodeMagic = 0x4B4F565241444958ull;  // "KOVRADIX"
// Bytes in front of a record's data that lead back to its node; keeps the data aligned.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
static_assert(kPrefix >= sizeof(void*), "the prefix must hold the node pointer");

// One record, owned by the table's map through unique_ptr. `holds` counts the nested holds of
// `owner`, `waiters` counts threads blocked in Hold for it, and `remove_pending` defers a
// BK_RadixRemove to a later release.
struct Node {
  std::uint64_t magic = kNodeMagic;
  BK_RADIX* table = nullptr;
  std::string key;
  qxpr::MemPtr<> block;  // kPrefix bytes, then the caller's data
  std::uint32_t holds = 0;
  std::uint32_t owner = 0;
  std::uint32_t waiters = 0;
  bool remove_pending = false;
  // Coarse monotonic time of the last release that left no holds; BK_RadixSweep measures a
  // record's idle age from it.
  std::int64_t released_ms = 0;
  // Links of the idle list (intrusive: releasing a record allocates nothing).
  Node* idle_prev = nullptr;
  Node* idle_next = nullptr;
  bool idle = false;

  // The address handed to callers; NodeOf steps back kPrefix bytes from it to read the node
  // pointer Insert stored there.
  void* data() { return block.get() + kPrefix; }
};

}  // namespace

struct BK_RADIX {
  std::size_t record_size = 0;
  BK_RADIX_BUSY busy = nullptr;
  BK_RADIX_OPTIONS options{};
  QX_MUTEX lock{};
  QX_COND cond{};
  // std::less<> lets lookups by string_view skip building a std::string. Ordered keys give ForEach
  // its byte-order walk and contiguous prefix ranges.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> map;
  Node* idle_head = nullptr;  // released records, most recently released first
  Node* idle_tail = nullptr;
  // Counted so that WakeAll skips the broadcast when nobody waits.
  std::uint32_t waiting = 0;  // threads waiting on `cond`, for records or for room
  // Stays -1 until the first sweep, so the first BK_RadixSweep always runs.
  std::int64_t last_sweep_ms = -1;

  // A null callback means no record is ever busy.
  bool Busy(Node* n) const { return busy != nullptr && busy(n->data()) != 0; }
  bool Removable(Node* n) const { return n->holds == 0 && n->waiters == 0 && !Busy(n); }

  // The count brackets the whole wait, so a broadcast issued while this thread waits is never
  // skipped. It is called only with the lock held.
  void Wait() {
    ++waiting;
    QX_CondWait(&cond, &lock);
    --waiting;
  }

  void WakeAll() {
    if (waiting > 0) QX_CondBroadcast(&cond);
  }

  void Unidle(Node* n) {
    // When the node is listed, each neighbour is pointed past it. A missing neighbour means the
    // node sits at that end, so idle_head or idle_tail moves instead.
    if (!n->idle) return;
    (n->idle_prev != nullptr ? n->idle_prev->idle_next : idle_head) = n->idle_next;
    (n->idle_next != nullptr ? n->idle_next->idle_prev : idle_tail) = n->idle_prev;
    n->idle_prev = n->idle_next = nullptr;
    n->idle = false;
  }

  void PushIdle(Node* n) {
    n->idle_prev = nullptr;
    // Pushes at the head. On an empty list the tail becomes n as well, so idle_tail stays at the
    // oldest release.
    n->idle_next = idle_head;
    (idle_head != nullptr ? idle_head->idle_prev : idle_tail) = n;
    idle_head = n;
    n->idle = true;
  }

  // Takes `n` for the calling thread, waiting while another thread holds it.
  void Hold(Node* n) {
    const std::uint32_t self = QX_ThreadCurrentId();
    // Loops because a broadcast wakes every waiter, and another thread may take the record first.
    // The owning thread nests holds without waiting.
    while (n->holds > 0 && n->owner != self) {
      ++n->waiters;
      Wait();
      --n->waiters;
    }
    // Only the first hold sets the owner. Taking the record off the idle list keeps ClearIdle and
    // sweeps away from it.
    if (n->holds++ == 0) n->owner = self;
    Unidle(n);
  }

  void Erase(Node* n) {
    // on_remove runs under the lock while the data and its key are still intact.
    if (options.on_remove != nullptr) options.on_remove(n->data());
    Unidle(n);
    n->magic = 0;
    map.erase(n->key);  // frees the node and wipes its data
    // Wakes inserters waiting for room, since the map has just shrunk.
    WakeAll();
  }

  // Removes every idle record that may go; returns how many went.
  std::size_t ClearIdle() {
    std::size_t removed = 0;
    for (Node* next = idle_head; next != nullptr;) {
      Node* n = next;
      // next is read before Erase frees n, so the walk survives the removal.
      next = n->idle_next;
      if (Removable(n)) {
        Erase(n);
        ++removed;
      }
    }
    return removed;
  }

  // Makes room for one more record according to the full policy; false when there is none.
  bool MakeRoom() {
    const std::size_t max = options.maximum;
    // A maximum of 0 means no bound. The size is checked again after every wait or sweep, because
    // another thread may have used the room first.
    while (max != 0 && map.size() >= max) {
      const std::int64_t start = QX_MonotonicMs();
      // When both flags are set, the clear policy wins.
      if ((options.flags & BK_RADIXFLAGS_CLEAR_IF_FULL) != 0) {
        QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "'BK_RADIXFLAGS_CLEAR_IF_FULL' - Radix de tamanho %zu lotada. (%zu/%zu)",
              record_size, map.size(), max);
        const std::size_t removed = ClearIdle();
        QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory,
              "'BK_RADIXFLAGS_CLEAR_IF_FULL' - Levou %llums para varrer a radix de tamanho %zu. (%zu/%zu)",
              static_cast<unsigned long long>(QX_MonotonicMs() - start), record_size, map.size(), max);
        // Every record is held: wait for a release instead of sweeping again at once, which
        // would spin while holding the lock the holders need to release.
        if (removed == 0) Wait();
      } else if ((options.flags & BK_RADIXFLAGS_WAIT_IF_FULL) != 0) {
        QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "'BK_RADIXFLAGS_WAIT_IF_FULL' - Radix de tamanho %zu lotada. (%zu/%zu)",
              record_size, map.size(), max);
        Wait();
        QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory,
              "'BK_RADIXFLAGS_WAIT_IF_FULL' - Levou %llums para algum node ser liberado na radix de tamanho %zu. (%zu/%zu)",
              static_cast<unsigned long long>(QX_MonotonicMs() - start), record_size, map.size(), max);
      } else {
        // Neither flag is set, so a full table refuses the insert at once.
        return false;
      }
    }
    return true;
  }

  // Makes and holds the record of `key`. A key that exists (perhaps inserted by another thread
  // while this one waited for room) is held instead when `or_existing`, else refused.
  void* Insert(const char* key, bool or_existing) {
    const std::size_t len = std::strlen(key);
    // len + 1 counts the NUL: with record_size 16, keys of up to 15 bytes fit.
    if (len + 1 > record_size || !MakeRoom()) return nullptr;
    if (Node* existing = Find(std::string_view(key, len))) {
      if (!or_existing) return nullptr;
      Hold(existing);
      return existing->data();
    }
    auto node = std::make_unique<Node>();
    // The zero-filled block gives the record its zeroed bytes. On failure the node is dropped
    // before it ever enters the map.
    node->block = qxpr::MemAllocOwned(kPrefix + record_size, QX_MEM_DEFAULT_ZERO);
    if (node->block == nullptr) return nullptr;
    node->table = this;
    node->key.assign(key, len);
    Node* n = node.get();
    // Stores the node's address in the prefix for NodeOf.
    std::memcpy(node->block.get(), &n, sizeof n);
    // The bytes that follow the key are still zero and end it with its NUL.
    std::memcpy(n->data(), key, len);
    // The map key is a copy of n->key; moving the unique_ptr hands ownership to the map.
    map.emplace(n->key, std::move(node));
    Hold(n);
    return n->data();
  }

  Node* Find(std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
  }

  // Releases one hold of `n` (the caller holds the lock).
  void Release(Node* n) {
    if (--n->holds > 0) return;
    n->owner = 0;
    // Last hold gone: a pending removal happens now unless a waiter still wants the record or busy
    // vetoes it. Otherwise the record goes idle and keeps its pending mark.
    if (n->waiters == 0 && n->remove_pending && !Busy(n)) {
      Erase(n);
      return;
    }
    n->released_ms = QX_MonotonicCoarseMs();
    PushIdle(n);
    // Wakes threads waiting for this record, and inserters whose clear policy can now erase it.
    WakeAll();
  }

  // The record at or after `key` in the walk's direction, within `prefix`; null at the end.
  Node* Next(const std::string& key, bool first, std::string_view prefix, bool descending) {
    if (!descending) {
      // The first step uses lower_bound so a key equal to the prefix is visited. Later steps use
      // upper_bound to move past the last visited key. The first key outside the prefix ends the
      // walk.
      auto it = first ? map.lower_bound(key) : map.upper_bound(key);
      if (it == map.end() || it->first.compare(0, prefix.size(), prefix) != 0) return nullptr;
      return it->second.get();
    }
    // Descending: the last key not after `key` (the whole prefix range on the first step).
    auto it = first ? map.end() : map.lower_bound(key);
    if (first) {
      // The bound just past the prefix range is the prefix, minus trailing 0xFF bytes, with its
      // last byte raised by one: "b" gives "c". An empty or all-0xFF prefix has no such bound, so
      // the walk starts from map.end().
      std::string after(prefix);
      while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xFF) after.pop_back();
      if (!after.empty()) {
        after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
        it = map.lower_bound(after);
      }
    }
    // Nothing precedes the first key, so the walk ends.
    if (it == map.begin()) return nullptr;
    --it;
    if (it->first.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return it->second.get();
  }
};

namespace {

Node* NodeOf(void* data) {
  if (data == nullptr) return nullptr;
  Node* n = nullptr;
  // Reads the pointer bytewise from the prefix Insert wrote.
  std::memcpy(&n, static_cast<std::uint8_t*>(data) - kPrefix, sizeof n);
  return n;
}

}  // namespace

QX_RESULT BK_RadixCreate(BK_RADIX** table, std::size_t record_size, BK_RADIX_BUSY busy) {
  if (table == nullptr || record_size < 2) return QX_EINVAL;
  auto t = std::make_unique<BK_RADIX>();
  t->record_size = record_size;
  t->busy = busy;
  if (const QX_RESULT rc = QX_MutexCreate(&t->lock, QX_MUTEX_RECURSIVE); rc != QX_OK) return rc;
  if (const QX_RESULT rc = QX_CondCreate(&t->cond, 0); rc != QX_OK) {
    // The mutex made before the failure is destroyed; the unique_ptr frees the table.
    QX_MutexDestroy(&t->lock);
    return rc;
  }
  *table = t.release();  // owned by the caller until BK_RadixDestroy
  return QX_OK;
}

QX_RESULT BK_RadixConfigure(BK_RADIX* table, const BK_RADIX_OPTIONS* options,
                            std::size_t options_size) {
  if (table == nullptr || options == nullptr || options_size != sizeof(BK_RADIX_OPTIONS)) {
    return QX_EINVAL;
  }
  qxpr::MutexGuard hold(table->lock);
  table->options = *options;
  return QX_OK;
}

void* BK_RadixGet(BK_RADIX* table, const char* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  qxpr::MutexGuard hold(table->lock);
  // Holds an existing record directly. Otherwise Insert takes over and still holds the key if
  // another thread inserted it meanwhile.
  if (Node* n = table->Find(key)) {
    table->Hold(n);
    return n->data();
  }
  return table->Insert(key, true);
}

void* BK_RadixInsertNew(BK_RADIX* table, const char* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  qxpr::MutexGuard hold(table->lock);
  return table->Insert(key, false);
}

void* BK_RadixFind(BK_RADIX* table, const char* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  qxpr::MutexGuard hold(table->lock);
  Node* n = table->Find(key);
  if (n == nullptr) return nullptr;
  table->Hold(n);
  return n->data();
}

QX_RESULT BK_RadixDecreaseCounter(void* data) {
  Node* n = NodeOf(data);
  if (n == nullptr) return QX_EINVAL;
  // Checked before locking, because the table is reached only through the node.
  if (n->magic != kNodeMagic) {
    QX_TRACE_TEXT(QX_TRACE_DETAIL, kCategory, "Referencia liberada indevidamente [%.255s]", "?");
    std::abort();
  }
  BK_RADIX* table = n->table;
  qxpr::MutexGuard hold(table->lock);
  // A release without a matching hold ends the process rather than letting the unsigned count
  // wrap.
  if (n->holds == 0) {
    QX_TRACE_TEXT(QX_TRACE_DETAIL, kCategory, "Referencia liberada indevidamente [%.255s]", n->key.c_str());
    std::abort();
  }
  table->Release(n);
  return QX_OK;
}

QX_RESULT BK_RadixRemove(BK_RADIX* table, const char* key) {
  if (table == nullptr || key == nullptr) return QX_EINVAL;
  qxpr::MutexGuard hold(table->lock);
  Node* n = table->Find(key);
  if (n == nullptr) return QX_ENOENT;
  if (table->Removable(n)) {
    table->Erase(n);
  } else {
    // Held, waited for or busy: Release erases it when a last hold ends and nothing else keeps it.
    n->remove_pending = true;
  }
  return QX_OK;
}

int BK_RadixForEach(BK_RADIX* table, const char* prefix, BK_RADIX_VISIT visit, bool descending,
                    void* user) {
  if (table == nullptr || visit == nullptr) return 0;
  const std::string_view want = prefix != nullptr ? prefix : "";
  qxpr::MutexGuard hold(table->lock);
  // A copy of the last visited key, so the walk can go on even after visit or Release erases that
  // node.
  std::string at(want);
  bool first = true;
  while (Node* n = table->Next(at, first, want, descending)) {
    first = false;
    at = n->key;
    // Hold may wait for another thread's hold. visit then runs under the table lock.
    table->Hold(n);
    const int rc = visit(n->data(), user);
    // Released before the result is checked, so a walk that stops still leaves the holds balanced.
    table->Release(n);
    if (rc != 0) return rc;
  }
  return 0;
}

QX_RESULT BK_RadixSweep(BK_RADIX* table, std::uint32_t min_age_s) {
  if (table == nullptr) return QX_EINVAL;
  qxpr::MutexGuard hold(table->lock);
  const std::int64_t now = QX_MonotonicCoarseMs();
  // Widened to 64 bits before multiplying, so a large number of seconds cannot overflow.
  const std::int64_t age_ms = static_cast<std::int64_t>(min_age_s) * 1000;
  // With a minimum age of 60 s (60000 ms), a sweep 10 s after the last one returns without
  // visiting anything.
  if (table->last_sweep_ms >= 0 && now - table->last_sweep_ms < age_ms) return QX_OK;
  for (Node* next = table->idle_head; next != nullptr;) {
    Node* n = next;
    next = n->idle_next;
    // Held records are not on the idle list, so only released ones are considered.
    if (now - n->released_ms >= age_ms && table->Removable(n)) table->Erase(n);
  }
  table->last_sweep_ms = now;
  return QX_OK;
}

QX_RESULT BK_RadixDestroy(BK_RADIX* table) {
  if (table == nullptr) return QX_EINVAL;
  // Frees the table after the condition variable and mutex are destroyed below.
  std::unique_ptr<BK_RADIX> owned(table);
  {
    // Erase calls on_remove for each record while the map drains.
    qxpr::MutexGuard hold(table->lock);
    while (!table->map.empty()) table->Erase(table->map.begin()->second.get());
  }
  QX_CondDestroy(&table->cond);
  QX_MutexDestroy(&table->lock);
  return QX_OK;
}

std::size_t BK_RadixCount(BK_RADIX* table) {
  if (table == nullptr) return 0;
  qxpr::MutexGuard hold(table->lock);
  return table->map.size();
}
