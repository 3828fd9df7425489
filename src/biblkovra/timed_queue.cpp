#include "biblkovra/timed_queue.h"

#include <time.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qxpr/condition.h"
#include "qxpr/memory.h"
#include "qxpr/mutex.h"
#include "qxpr/text.h"
#include "qxpr/thread.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kEarlyMs = 5;  // entries are handed out this much before they are due
constexpr int kPutTries = 50;
constexpr std::uint32_t kPutRetryMs = 5;
constexpr int kMaxUnique = 999;
// The longest delay a put keeps, about a hundred years: longer ones are shortened to it, so
// that the due time in nanoseconds cannot overflow. No wait comes near it (the time-out
// scheduler's longest, INT_MAX seconds, is 68 years).
constexpr std::int64_t kMaxDelayMs = 100LL * 366 * 24 * 3600 * 1000;

struct Entry {
  std::int64_t due_ns = 0;  // wall-clock nanoseconds since the epoch
  std::optional<std::string> name;
  bool marker = false;
  std::uint64_t marker_id = 0;
  qxpr::MemPtr<> data;
  std::size_t size = 0;
};

std::int64_t WallNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

bool NameMatches(const Entry& e, const char* name, int mode) {
  if (e.marker) return false;
  if (name == nullptr) return true;
  if (!e.name) return false;
  if (mode == BK_TQ_EXACT) return *e.name == name;
  return QX_StrMatch(e.name->c_str(), name, (mode & 1) != 0 ? 0u : static_cast<std::uint32_t>(QX_MATCH_EXACT));
}


}  // namespace

struct BK_TIMEDQUEUE {
  QX_MUTEX lock{};
  QX_COND signal{};
  using Map = std::map<std::string, Entry>;
  Map map;  // ordered by due time through the key text
  // Named entries by name (the value is the entry's key in `map`), so that a look-up by an
  // exact name, or by a pattern with case whose first characters are plain, reads only the
  // names that can match instead of every entry.
  std::multimap<std::string, std::string> by_name;
  std::uint32_t waiters = 0;
  std::uint64_t markers = 0;
  int unique = 0;
  bool closing = false;

  // The key of the moment `delay_ms` (0 or more) from now, and that moment in `*due_ns`. Keys
  // are local wall-clock texts "%04d%02d%02d%02d%02d%02d%09d"; the uniqueness counter added to
  // the nanoseconds keeps entries of one millisecond apart and in order. A delay beyond
  // kMaxDelayMs, or beyond what the clock's nanoseconds can still count, is shortened to it.
  std::string MakeKey(std::int64_t delay_ms, std::int64_t* due_ns) {
    if (unique > kMaxUnique) {
      QX_Sleep(1);
      unique = 0;
    }
    const std::int64_t now = WallNowNs() / kNsPerMs * kNsPerMs;  // millisecond precision
    const std::int64_t room_ms = (INT64_MAX - kMaxUnique - now) / kNsPerMs;
    const std::int64_t delay = std::min({delay_ms, kMaxDelayMs, room_ms});
    const std::int64_t due = now + delay * kNsPerMs + unique++;
    *due_ns = due;
    const std::time_t secs = static_cast<std::time_t>(due / kNsPerSecond);
    const int nanos = static_cast<int>(due % kNsPerSecond);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char key[64];  // 23 characters for any year the calendar gives here
    std::snprintf(key, sizeof key, "%04d%02d%02d%02d%02d%02d%09d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
    return key;
  }

  // Inserts `e` under a fresh key; false when 50 keys in a row were taken.
  std::optional<std::string> Insert(Entry&& e, std::int64_t delay_ms) {
    for (int i = 0; i < kPutTries; ++i) {
      std::string key = MakeKey(delay_ms, &e.due_ns);
      if (map.find(key) == map.end()) {
        if (e.name) by_name.emplace(*e.name, key);
        map.emplace(key, std::move(e));
        return key;
      }
      QX_Sleep(kPutRetryMs);
    }
    return std::nullopt;
  }

  void WaitSignal(std::int64_t ms) {
    ++waiters;
    QX_CondTimedWait(&signal, &lock, ms);
    --waiters;
  }

  // The next entry for a consumer whose own marker is `id`: QX_OK with the entry in `*out`,
  // QX_ETIMEDOUT when its marker came first, QX_EINTR when closing and empty.
  QX_RESULT Next(std::uint64_t id, Entry* out) {
    for (;;) {
      if (map.empty()) {
        if (closing) return QX_EINTR;
        WaitSignal(-1);
        continue;
      }
      auto first = map.begin();
      if (!closing) {
        const std::int64_t due_ms = (first->second.due_ns - WallNowNs()) / kNsPerMs;
        if (due_ms > kEarlyMs) {
          WaitSignal(due_ms > INT_MAX ? INT_MAX : due_ms);
          continue;
        }
      }
      Entry e = std::move(first->second);
      Erase(first);
      if (!e.marker) {
        *out = std::move(e);
        return QX_OK;
      }
      if (e.marker_id == id && !closing) return QX_ETIMEDOUT;
      // A marker of another wait (or any marker while closing) is dropped.
    }
  }

  // One consumer wait: with a time-out, a marker due then ends the wait; it is taken out
  // again when an entry comes first, so markers never pile up.
  QX_RESULT Consume(std::int64_t timeout_ms, Entry* out) {
    qxpr::MutexGuard hold(lock);
    const std::uint64_t id = ++markers;
    std::optional<std::string> marker_key;
    if (timeout_ms >= 0 && !closing) {
      Entry marker;
      marker.marker = true;
      marker.marker_id = id;
      marker_key = Insert(std::move(marker), timeout_ms);
    }
    const QX_RESULT rc = Next(id, out);
    if (rc != QX_ETIMEDOUT && marker_key) {
      const auto it = map.find(*marker_key);
      if (it != map.end() && it->second.marker && it->second.marker_id == id) Erase(it);
    }
    return rc;
  }

  // Removes the entry at `it` from the queue and from the name index.
  void Erase(Map::iterator it) {
    if (it->second.name) {
      auto [first, last] = by_name.equal_range(*it->second.name);
      for (; first != last; ++first) {
        if (first->second == it->first) {
          by_name.erase(first);
          break;
        }
      }
    }
    map.erase(it);
  }

  // The earliest entry whose name matches `name` in `mode` (and that has data, when asked).
  Map::iterator FindEntry(const char* name, int mode, bool with_data) {
    const auto usable = [&](const Entry& e) {
      return NameMatches(e, name, mode) && (!with_data || e.data);
    };
    const std::string_view plain = PlainPrefix(name, mode);
    if (name == nullptr || (mode & 1) != 0 || (mode != BK_TQ_EXACT && plain.empty())) {
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (usable(it->second)) return it;
      }
      return map.end();
    }
    Map::iterator best = map.end();
    for (auto i = by_name.lower_bound(std::string(plain));
         i != by_name.end() && i->first.compare(0, plain.size(), plain) == 0; ++i) {
      if (mode == BK_TQ_EXACT && i->first != plain) break;
      if (best != map.end() && i->second >= best->first) continue;
      const auto it = map.find(i->second);
      if (it != map.end() && usable(it->second)) best = it;
    }
    return best;
  }

  // The characters of `name` before its first wildcard (all of it for an exact look-up).
  static std::string_view PlainPrefix(const char* name, int mode) {
    if (name == nullptr) return {};
    const std::string_view n(name);
    return mode == BK_TQ_EXACT ? n : n.substr(0, std::min(n.find_first_of("*?"), n.size()));
  }
};

QX_RESULT BK_TimedQueueCreate(BK_TIMEDQUEUE** queue) {
  if (queue == nullptr) return QX_EINVAL;
  auto q = std::make_unique<BK_TIMEDQUEUE>();
  if (const QX_RESULT rc = QX_MutexCreate(&q->lock, QX_MUTEX_RECURSIVE); rc != QX_OK) return rc;
  if (const QX_RESULT rc = QX_CondCreate(&q->signal, 0); rc != QX_OK) {
    QX_MutexDestroy(&q->lock);
    return rc;
  }
  *queue = q.release();  // the caller's until BK_TimedQueueDestroy
  return QX_OK;
}

QX_RESULT BK_TimedQueuePut(BK_TIMEDQUEUE* queue, const char* name, const void* data,
                           std::size_t size, std::int64_t delay_ms) {
  if (queue == nullptr || (data == nullptr && size != 0)) return QX_EINVAL;
  Entry e;
  if (name != nullptr) e.name = name;
  if (size > 0) {
    e.data = qxpr::MemAllocOwned(size);
    if (!e.data) return QX_ENOMEM;
    std::memcpy(e.data.get(), data, size);
    e.size = size;
  }
  qxpr::MutexGuard hold(queue->lock);
  if (queue->closing) return QX_EINTR;
  const std::optional<std::string> key = queue->Insert(std::move(e), delay_ms < 0 ? 0 : delay_ms);
  if (!key) return QX_EEXIST;
  // A consumer waits for the earliest entry (or for any, when there was none): only a new
  // earliest entry changes what it waits for. Waking it for every later one would cost a
  // context switch per put.
  if (queue->waiters > 0 && queue->map.begin()->first == *key) QX_CondSignal(&queue->signal);
  return QX_OK;
}

QX_RESULT BK_TimedQueueWait(BK_TIMEDQUEUE* queue, void* buf, std::size_t size,
                            std::int64_t timeout_ms) {
  if (queue == nullptr || (buf == nullptr && size != 0)) return QX_EINVAL;
  if (size > 0) std::memset(buf, 0, size);
  Entry e;
  const QX_RESULT rc = queue->Consume(timeout_ms, &e);
  if (rc != QX_OK) return rc;
  const std::size_t n = e.size < size ? e.size : size;
  if (n > 0) std::memcpy(buf, e.data.get(), n);
  return e.size > size ? QX_ERANGE : QX_OK;
}

QX_RESULT BK_TimedQueueTake(BK_TIMEDQUEUE* queue, void** data, std::int64_t timeout_ms,
                            std::size_t* size) {
  if (queue == nullptr || data == nullptr) return QX_EINVAL;
  *data = nullptr;
  if (size != nullptr) *size = 0;
  Entry e;
  const QX_RESULT rc = queue->Consume(timeout_ms, &e);
  if (rc != QX_OK) return rc;
  if (size != nullptr) *size = e.size;
  *data = e.data.release();
  return QX_OK;
}

void BK_TimedQueueFree(void* data) { QX_MemFree(data, QX_MEM_DEFAULT); }

bool BK_TimedQueueFind(BK_TIMEDQUEUE* queue, const char* name, int mode) {
  if (queue == nullptr || name == nullptr) return false;
  qxpr::MutexGuard hold(queue->lock);
  return queue->FindEntry(name, mode, false) != queue->map.end();
}

QX_RESULT BK_TimedQueueRemove(BK_TIMEDQUEUE* queue, const char* name, int mode, void** data) {
  if (queue == nullptr) return QX_EINVAL;
  if (data != nullptr) *data = nullptr;
  qxpr::MutexGuard hold(queue->lock);
  const auto it = queue->FindEntry(name, mode, false);
  if (it == queue->map.end()) return QX_ENOENT;
  if (data != nullptr) *data = it->second.data.release();
  queue->Erase(it);
  return QX_OK;
}

QX_RESULT BK_TimedQueueForEach(BK_TIMEDQUEUE* queue, BK_TIMEDQUEUE_VISIT visit, void* user) {
  if (queue == nullptr || visit == nullptr) return QX_EINVAL;
  qxpr::MutexGuard hold(queue->lock);
  for (const auto& [key, e] : queue->map) {
    if (!e.marker) visit(e.data.get(), e.size, user);
  }
  return QX_OK;
}

void* BK_TimedQueueFindHold(BK_TIMEDQUEUE* queue, const char* name, int mode) {
  if (queue == nullptr || name == nullptr) return nullptr;
  QX_MutexLock(&queue->lock);
  const auto it = queue->FindEntry(name, mode, true);
  if (it == queue->map.end()) {
    QX_MutexUnlock(&queue->lock);
    return nullptr;
  }
  return it->second.data.get();  // the lock stays with the caller until BK_TimedQueueRelease
}

QX_RESULT BK_TimedQueueRelease(BK_TIMEDQUEUE* queue) {
  if (queue == nullptr) return QX_EINVAL;
  return QX_MutexUnlock(&queue->lock);
}

QX_RESULT BK_TimedQueueClose(BK_TIMEDQUEUE* queue) {
  if (queue == nullptr) return QX_EINVAL;
  qxpr::MutexGuard hold(queue->lock);
  queue->closing = true;
  QX_CondBroadcast(&queue->signal);
  return QX_OK;
}

QX_RESULT BK_TimedQueueDestroy(BK_TIMEDQUEUE* queue) {
  if (queue == nullptr) return QX_EINVAL;
  std::unique_ptr<BK_TIMEDQUEUE> owned(queue);
  queue->map.clear();
  queue->by_name.clear();
  QX_CondDestroy(&queue->signal);
  QX_MutexDestroy(&queue->lock);
  return QX_OK;
}
