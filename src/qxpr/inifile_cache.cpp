#include "qxpr/inifile_cache.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qxpr/clock.h"
#include "qxpr/inifile_io.h"
#include "qxpr/inifile_tree.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

using qxpr::IniKey;
using qxpr::IniSection;
using qxpr::IniStatus;
using qxpr::IniTree;

// Per-file options, found by exact path or by the longest prefix.
struct FileConfig {
  bool check = true;
  bool identity = true;
  bool deferred = false;
  bool codec_enabled = false;
  QX_INIFILE_CODEC codec{};
};

enum LoadState : int { kIdle = 0, kLoading = 1, kLoaded = 2 };

// Idle lists: 0 unwritten changes (unbounded), 1 others, 2 read once, 3 read repeatedly.
enum IdleList : int { kNone = -1, kChanged = 0, kOther = 1, kReadOnce = 2, kReadOften = 3 };
constexpr std::array<std::size_t, 4> kIdleBound = {SIZE_MAX, 2, 4, 8};
constexpr std::int64_t kStaleReadMs = 5001;
constexpr int kStaleChecks = 3;

// The key of a file in the cache: its path as given, with '\' taken as '/' (the separator the
// platform sees). Never folded: on a file system that keeps case, `Dorn.ini` and `dorn.ini` are
// two files, and one cached content for both would show each the other's values. A file
// replaced or renamed under the same path is caught by the status check, which compares the
// identity (device, inode) along with the size and times.
std::string CacheKey(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

struct Entry {
  std::string key;   // the path as given, '\' taken as '/' (never folded: see CacheKey)
  std::string path;  // as first given
  int refs = 0;
  IniTree tree;
  int state = kIdle;
  IniStatus status;
  std::uint64_t reads = 0;
  std::uint8_t top_counter = 0;  // the highest read counter of any key
  std::int64_t last_read_ms = 0;
  bool last_read_valid = false;
  int idle = kNone;
  std::list<Entry*>::iterator idle_pos;
};

class Cache {
 public:
  // Made once, on first use, and deliberately never destroyed: a thread still reading a
  // setting while the process exits (a reversal's log search, say) must not meet a cache
  // torn down by the static destructors. A library its host unloads asks otherwise
  // (QX_InifileCacheFreeOnUnload).
  static Cache& Get();

  // An entry in use: acquired on construction, released on destruction, both under the lock.
  class Use {
   public:
    Use(Cache& c, std::unique_lock<std::mutex>& lock, const char* path)
        : cache_(c), lock_(lock), entry_(c.Acquire(path)) {}
    ~Use() {
      if (!lock_.owns_lock()) lock_.lock();
      cache_.Release(entry_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Entry* operator->() const { return entry_; }
    Entry* get() const { return entry_; }

   private:
    Cache& cache_;
    std::unique_lock<std::mutex>& lock_;
    Entry* entry_;
  };

  std::mutex mu;
  std::condition_variable cv;

  // Makes the entry's tree match the file on disk, loading it when its status changed.
  QX_RESULT Fresh(std::unique_lock<std::mutex>& lock, Entry* e) {
    const FileConfig cfg = ConfigFor(e->key);
    if (e->state == kLoaded && !cfg.check) return QX_OK;
    bool need = e->state != kLoaded;
    if (!need) {
      lock.unlock();
      IniStatus now;
      const QX_RESULT rc = qxpr::IniStatusOf(e->path.c_str(), &now);
      lock.lock();
      need = rc != QX_OK || e->state != kLoaded || !now.Same(e->status, cfg.identity);
    }
    return need ? Load(lock, e, cfg) : QX_OK;
  }

  // Loads (or, with unwritten changes, rewrites) the file; one load per entry at a time.
  QX_RESULT Load(std::unique_lock<std::mutex>& lock, Entry* e, const FileConfig& cfg) {
    bool waited = false;
    while (e->state == kLoading) {
      waited = true;
      cv.wait(lock);
    }
    if (waited && e->state == kLoaded && !e->tree.modified) return QX_OK;
    return RunLoad(lock, e, cfg);
  }

  // Writes the entry's changes to its file, if it has any.
  QX_RESULT Flush(std::unique_lock<std::mutex>& lock, Entry* e) {
    WaitIdle(lock, e);
    if (!e->tree.modified) return QX_OK;
    return RunLoad(lock, e, ConfigFor(e->key));
  }

  void WaitIdle(std::unique_lock<std::mutex>& lock, Entry* e) {
    cv.wait(lock, [e] { return e->state != kLoading; });
  }

  void NoteRead(Entry* e, IniKey* key) {
    if (key != nullptr) {
      if (key->reads < IniKey::kMaxReads) ++key->reads;
      ++e->reads;
      if (key->reads > e->top_counter) e->top_counter = key->reads;
    }
    if (e->top_counter != 1) {
      e->last_read_ms = latest_read_ms_ = QX_MonotonicMs();
      e->last_read_valid = true;
    }
  }

  FileConfig ConfigFor(std::string_view key) const {
    if (auto it = exact_.find(key); it != exact_.end()) return it->second;
    const FileConfig* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [prefix, cfg] : prefixes_) {
      if (prefix.size() >= best_len && key.substr(0, prefix.size()) == prefix) {
        best = &cfg;
        best_len = prefix.size();
      }
    }
    return best != nullptr ? *best : FileConfig{};
  }

  // The record that a configuration call changes: created from what is in force now.
  FileConfig& ConfigRecord(const char* path, bool prefix) {
    const std::string key = CacheKey(path);
    auto& records = prefix ? prefixes_ : exact_;
    if (auto it = records.find(key); it != records.end()) return it->second;
    const FileConfig current = ConfigFor(key);
    return records.emplace(key, current).first->second;
  }

  // Forgets what is loaded of every entry the path (or prefix) names, so the next use reads
  // the file again under the new settings. Entries with unwritten changes keep them.
  void Invalidate(const char* path, bool prefix) {
    const std::string wanted = CacheKey(path);
    for (auto& [key, e] : entries_) {
      const bool match = prefix ? key.compare(0, wanted.size(), wanted) == 0 : key == wanted;
      if (match && e->state == kLoaded) e->state = kIdle;
    }
  }

  // Records a write in the entry's tree once no load or rewrite of it runs and, unless the
  // file defers its writes, rewrites the file at once. A rewrite that fails puts the tree back
  // as it was before this write, so a value the caller was told was not written is never read
  // back by this process nor carried to the file by a later write of another key. The lock is
  // held from the change to the start of the rewrite (whose load state keeps others out), so
  // no other write slips in between and none is undone with this one.
  QX_RESULT Write(std::unique_lock<std::mutex>& lock, Entry* e, const char* section,
                  const char* key, const char* value) {
    WaitIdle(lock, e);
    const FileConfig cfg = ConfigFor(e->key);
    std::optional<IniTree> before;
    if (!cfg.deferred) before = e->tree;
    const std::string_view k = key != nullptr ? key : "";
    const std::string_view v = value != nullptr ? value : "";
    e->tree.Write(section, key != nullptr ? &k : nullptr, value != nullptr ? &v : nullptr);
    if (cfg.deferred || !e->tree.modified) return QX_OK;
    const QX_RESULT rc = RunLoad(lock, e, cfg);
    if (rc != QX_OK) e->tree = std::move(*before);
    return rc;
  }

  QX_RESULT Clear(std::unique_lock<std::mutex>& lock) {
    // Entries are picked one at a time by name: while the lock is released for a flush, other
    // threads may flush and free entries of the list.
    QX_RESULT first = QX_OK;
    std::unordered_map<std::string, bool> tried;
    for (;;) {
      Entry* next = nullptr;
      for (Entry* e : idle_[kChanged]) {
        if (tried.emplace(e->key, true).second) {
          next = e;
          break;
        }
      }
      if (next == nullptr) break;
      const QX_RESULT rc = FlushIdle(lock, next);
      if (rc != QX_OK && first == QX_OK) first = rc;
    }
    for (int list : {kOther, kReadOnce, kReadOften}) {
      while (!idle_[list].empty()) Free(idle_[list].back());
    }
    return first;
  }

  QX_INIFILE_STATS Stats() const { return {loads_, rewrites_, entries_.size()}; }

 private:
  Entry* Acquire(const char* path) {
    std::string key = CacheKey(path);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      auto e = std::make_unique<Entry>();
      e->key = key;
      e->path = path;
      it = entries_.emplace(std::move(key), std::move(e)).first;
    }
    Entry* e = it->second.get();
    Unlist(e);
    ++e->refs;
    return e;
  }

  void Release(Entry* e) {
    if (--e->refs > 0) return;
    List(e, e->tree.modified ? kChanged
            : e->top_counter == 1 ? kReadOnce
            : e->last_read_valid ? kReadOften
                                 : kOther);
    Tidy();
  }

  QX_RESULT FlushIdle(std::unique_lock<std::mutex>& lock, Entry* e) {
    Unlist(e);
    ++e->refs;
    const QX_RESULT rc = Flush(lock, e);
    Release(e);
    return rc;
  }

  QX_RESULT RunLoad(std::unique_lock<std::mutex>& lock, Entry* e, const FileConfig& cfg) {
    const int before = e->state;
    e->state = kLoading;
    const bool rewrite = e->tree.modified;
    lock.unlock();
    IniTree fresh;
    IniStatus status;
    const QX_RESULT rc = qxpr::IniLoadFile(e->path.c_str(), cfg.codec_enabled ? &cfg.codec : nullptr,
                                           rewrite ? &e->tree : nullptr, &fresh, &status);
    lock.lock();
    if (rc == QX_OK) {
      std::swap(e->tree, fresh);
      e->status = status;
      e->reads = 0;
      e->top_counter = 0;
      e->last_read_valid = false;
      e->state = kLoaded;
      ++(rewrite ? rewrites_ : loads_);
    } else if (e->state == kLoading) {
      e->state = before;
    }
    cv.notify_all();
    return rc;
  }

  void List(Entry* e, int list) {
    idle_[list].push_front(e);
    e->idle = list;
    e->idle_pos = idle_[list].begin();
  }

  void Unlist(Entry* e) {
    if (e->idle == kNone) return;
    idle_[e->idle].erase(e->idle_pos);
    e->idle = kNone;
  }

  void Move(Entry* e, int list) {
    Unlist(e);
    List(e, list);
  }

  void Free(Entry* e) {
    Unlist(e);
    entries_.erase(e->key);
  }

  // Entries read repeatedly but not lately become "read once" candidates; then the bounds.
  void Tidy() {
    for (int i = 0; i < kStaleChecks && !idle_[kReadOften].empty(); ++i) {
      Entry* oldest = idle_[kReadOften].back();
      if (oldest->last_read_valid && latest_read_ms_ - oldest->last_read_ms < kStaleReadMs) break;
      Move(oldest, kReadOnce);
    }
    while (idle_[kReadOften].size() > kIdleBound[kReadOften]) Move(idle_[kReadOften].back(), kReadOnce);
    while (idle_[kReadOnce].size() > kIdleBound[kReadOnce]) Move(idle_[kReadOnce].back(), kOther);
    while (idle_[kOther].size() > kIdleBound[kOther]) Free(idle_[kOther].back());
  }

  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
  std::array<std::list<Entry*>, 4> idle_;
  std::map<std::string, FileConfig, std::less<>> exact_, prefixes_;
  std::int64_t latest_read_ms_ = 0;
  std::uint64_t loads_ = 0, rewrites_ = 0;
};

// Frees the cache when this copy of the runtime is finalised, for a library that asked for it
// (QX_InifileCacheFreeOnUnload): once its host unloads it, nothing else would. Constant-
// initialised, so it is there before any use of the cache.
struct FreeOnUnload {
  std::atomic<Cache*> cache{nullptr};
  std::atomic<bool> asked{false};
  ~FreeOnUnload() {
    if (asked.load()) delete cache.exchange(nullptr);
  }
};
FreeOnUnload g_free_on_unload;

Cache& Cache::Get() {
  static Cache* const cache = [] {
    Cache* c = std::make_unique<Cache>().release();
    g_free_on_unload.cache.store(c);
    return c;
  }();
  return *cache;
}

bool ValidPath(const char* file) { return file != nullptr && *file != '\0'; }

// Appends `bytes` and a NUL to `out`. A fixed buffer that is too small takes what fits with
// the NUL (QX_ERANGE; nothing at all when it has no room left); the text is cut before it is
// appended, so a text exactly as long as the room is never left without its NUL.
QX_RESULT PutText(QX_BUFFER* out, std::string_view bytes) {
  QX_RESULT cut = QX_OK;
  if ((out->flags & QX_BUFFER_FIXED) != 0) {
    const std::size_t room = out->size - out->end;
    if (room == 0) return QX_ERANGE;
    if (bytes.size() >= room) {
      bytes = bytes.substr(0, room - 1);
      cut = QX_ERANGE;
    }
  }
  QX_RESULT rc = QX_BufferAppend(out, bytes.data(), bytes.size());
  if (rc == QX_OK) rc = QX_BufferAppend(out, "", 1);
  return rc != QX_OK ? rc : cut;
}

// Appends NUL-terminated names and a closing NUL; in a fixed buffer only whole names that fit
// with room for the closing NUL.
class NameList {
 public:
  explicit NameList(QX_BUFFER* out) : out_(out) {}
  void Add(std::string_view name) {
    if (cut_) return;
    const std::size_t room = out_->size - out_->end;
    if ((out_->flags & QX_BUFFER_FIXED) != 0 && name.size() + 2 > room) {
      cut_ = true;
      return;
    }
    if (QX_BufferAppend(out_, name.data(), name.size()) != QX_OK ||
        QX_BufferAppend(out_, "", 1) != QX_OK) {
      cut_ = true;
    }
  }
  QX_RESULT Close() {
    if (QX_BufferAppend(out_, "", 1) != QX_OK) return QX_ERANGE;
    return cut_ ? QX_ERANGE : QX_OK;
  }

 private:
  QX_BUFFER* out_;
  bool cut_ = false;
};

// Runs `fn(lock, entry)` on the fresh entry of `file` under the lock.
template <typename Fn>
QX_RESULT WithFresh(const char* file, Fn fn) {
  if (!ValidPath(file)) return QX_EINVAL;
  Cache& c = Cache::Get();
  std::unique_lock<std::mutex> lock(c.mu);
  Cache::Use e(c, lock, file);
  const QX_RESULT rc = c.Fresh(lock, e.get());
  return rc != QX_OK ? rc : fn(lock, e.get());
}

const IniSection* LiveSection(Entry* e, const char* section) {
  const IniSection* s = qxpr::IniFindSection(e->tree.sections, section);
  return s == nullptr || s->removed ? nullptr : s;
}

// The live keys of `section` as a list of names, or of "key=value" entries.
QX_RESULT ListKeys(const char* file, const char* section, QX_BUFFER* out, bool with_values) {
  if (out == nullptr || section == nullptr) return QX_EINVAL;
  return WithFresh(file, [=](auto&, Entry* e) {
    NameList list(out);
    if (const IniSection* s = LiveSection(e, section)) {
      for (const auto& [folded, k] : s->keys) {
        if (!k.removed) list.Add(with_values ? k.name + "=" + k.value : k.name);
      }
    }
    return list.Close();
  });
}

}  // namespace

QX_RESULT QX_InifileCacheGetSections(const char* file, QX_BUFFER* out) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (out == nullptr) return QX_EINVAL;
  return WithFresh(file, [out](auto&, Entry* e) {
    NameList list(out);
    for (const auto& [folded, s] : e->tree.sections) {
      if (!folded.empty() && !s.removed) list.Add(s.name);
    }
    return list.Close();
  });
}

QX_RESULT QX_InifileCacheGetKeys(const char* file, const char* section, QX_BUFFER* out) {
  QX_TRACE_FRAME("qxpr/inifile");
  return ListKeys(file, section, out, false);
}

QX_RESULT QX_InifileCacheGetKeyValues(const char* file, const char* section, QX_BUFFER* out) {
  QX_TRACE_FRAME("qxpr/inifile");
  return ListKeys(file, section, out, true);
}

QX_RESULT QX_InifileCacheGetValue(const char* file, const char* section, const char* key,
                                  QX_BUFFER* out) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (out == nullptr || section == nullptr || key == nullptr) return QX_EINVAL;
  return WithFresh(file, [=](auto&, Entry* e) {
    IniSection* s = qxpr::IniFindSection(e->tree.sections, section);
    IniKey* k = s != nullptr && !s->removed ? qxpr::IniFindKey(s->keys, key) : nullptr;
    if (k != nullptr && k->removed) k = nullptr;
    Cache::Get().NoteRead(e, k);
    return k == nullptr ? QX_ENOENT : PutText(out, k->value);
  });
}

QX_RESULT QX_InifileCacheWrite(const char* file, const char* section, const char* key,
                               const char* value) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (section == nullptr) return QX_EINVAL;
  return WithFresh(file, [&](std::unique_lock<std::mutex>& lock, Entry* e) {
    return Cache::Get().Write(lock, e, section, key, value);
  });
}

QX_RESULT QX_InifileCacheClear_internal() {
  QX_TRACE_FRAME("qxpr/inifile");
  Cache& c = Cache::Get();
  std::unique_lock<std::mutex> lock(c.mu);
  return c.Clear(lock);
}

QX_RESULT QX_InifileCacheFlush_internal(const char* file, int /*mode*/) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (!ValidPath(file)) return QX_EINVAL;
  Cache& c = Cache::Get();
  std::unique_lock<std::mutex> lock(c.mu);
  Cache::Use e(c, lock, file);
  return c.Flush(lock, e.get());
}

QX_RESULT QX_InifileCacheConfigure(const char* file, int option, int value) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (!ValidPath(file)) return QX_EINVAL;
  const bool prefix = (static_cast<std::uint32_t>(option) & QX_INIFILE_PREFIX) != 0;
  option &= ~static_cast<int>(QX_INIFILE_PREFIX);
  Cache& c = Cache::Get();
  std::lock_guard<std::mutex> lock(c.mu);
  FileConfig& cfg = c.ConfigRecord(file, prefix);
  switch (option) {
    case QX_INIFILE_OPT_CHECK: cfg.check = value != 0; break;
    case QX_INIFILE_OPT_IDENTITY: cfg.identity = value != 0; break;
    case QX_INIFILE_OPT_DEFERRED: cfg.deferred = value != 0; break;
    default: return QX_EINVAL;
  }
  return QX_OK;
}

QX_RESULT QX_InifileCacheQuery(const char* file, int option, int* value) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (!ValidPath(file) || value == nullptr) return QX_EINVAL;
  Cache& c = Cache::Get();
  std::lock_guard<std::mutex> lock(c.mu);
  const FileConfig cfg = c.ConfigFor(CacheKey(file));
  switch (option) {
    case QX_INIFILE_OPT_CHECK: *value = cfg.check; return QX_OK;
    case QX_INIFILE_OPT_IDENTITY: *value = cfg.identity; return QX_OK;
    case QX_INIFILE_OPT_DEFERRED: *value = cfg.deferred; return QX_OK;
    default: return QX_EINVAL;
  }
}

QX_RESULT QX_InifileCacheConfigureCodec(const char* file, std::uint32_t flags,
                                        const QX_INIFILE_CODEC* codec) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (!ValidPath(file) || (flags & ~QX_INIFILE_PREFIX) != 0) return QX_EINVAL;
  const bool prefix = (flags & QX_INIFILE_PREFIX) != 0;
  Cache& c = Cache::Get();
  std::lock_guard<std::mutex> lock(c.mu);
  FileConfig& cfg = c.ConfigRecord(file, prefix);
  cfg.codec_enabled = codec != nullptr;
  cfg.codec = codec != nullptr ? *codec : QX_INIFILE_CODEC{};
  c.Invalidate(file, prefix);
  return QX_OK;
}

QX_RESULT QX_InifileCacheGetCodec(const char* file, QX_INIFILE_CODEC* codec) {
  QX_TRACE_FRAME("qxpr/inifile");
  if (!ValidPath(file) || codec == nullptr) return QX_EINVAL;
  Cache& c = Cache::Get();
  std::lock_guard<std::mutex> lock(c.mu);
  const FileConfig cfg = c.ConfigFor(CacheKey(file));
  if (!cfg.codec_enabled) return QX_ENOENT;
  *codec = cfg.codec;
  return QX_OK;
}

const QX_INIFILE_BACKEND* QX_InifileCacheBackend() {
  static constexpr QX_INIFILE_BACKEND kTable = {
      QX_InifileCacheGetSections,     QX_InifileCacheGetKeys,
      QX_InifileCacheGetKeyValues,    QX_InifileCacheGetValue,
      QX_InifileCacheWrite,           QX_InifileCacheClear_internal,
      QX_InifileCacheFlush_internal,  QX_InifileCacheConfigure,
      QX_InifileCacheQuery,           QX_InifileCacheConfigureCodec,
      QX_InifileCacheGetCodec,
  };
  return &kTable;
}

void QX_InifileCacheFreeOnUnload() { g_free_on_unload.asked.store(true); }

QX_INIFILE_STATS QX_InifileCacheStats() {
  Cache& c = Cache::Get();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.Stats();
}
