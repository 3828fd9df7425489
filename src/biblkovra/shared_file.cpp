#include "biblkovra/shared_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "biblkovra/init_once.h"
#include "biblkovra/radix.h"
#include "biblkovra/timed_queue.h"
#include "qxpr/clock.h"
#include "qxpr/file_status.h"
#include "qxpr/thread.h"

namespace {

constexpr std::size_t kDefaultMaxRecords = 12000;
// The key: access digit, request letter, the options (kOptionDigits), the path and its NUL.
constexpr std::size_t kOptionDigits = 8;
constexpr std::size_t kPathAt = 2 + kOptionDigits;
constexpr std::size_t kKeySize = kPathAt + BK_SHAREDFILE_MAX_PATH + 1;
constexpr std::int64_t kFlushEveryMs = 5000;  // at most one flush request per 5 s of releases
constexpr std::int64_t kFlushDelayMs = 6000;
constexpr std::int64_t kCheckEveryMs = 1000;  // at most one check request per second
constexpr std::int64_t kCheckDelayMs = 50;
constexpr std::int64_t kCloseSlackMs = 1000;  // a close due within this is done at once
// An open that finds the handle open asks the descriptor whether the file still has a name
// (one status call, about a fifth of an open and close), except when the last answer is
// younger than BK_SHAREDFILE_NAME_CHECK_US: a burst of uses shares one answer. That widens the gap
// between a check and the write it guards (the caller's lock, the write itself) by no more
// than those steps take themselves.
std::atomic<std::int64_t> g_links_check_every_us{BK_SHAREDFILE_NAME_CHECK_US};
// A look-up of the path on every open would cost half of opening the file, which is what
// sharing the handle saves: the path is asked whether it still names the open file (a file
// moved away keeps a name) at most this often.
std::atomic<std::int64_t> g_path_check_every_us{BK_SHAREDFILE_PATH_CHECK_US};

// Closer requests; the letter goes in the second character of the record's key.
enum Request : char { kClose = '1', kFlushAndCheck = '2', kCheck = '3' };

}  // namespace

// A record of the table: the key (mode digit, '0', options, path), then the shared handle's
// state.
struct BK_SHAREDFILE {
  char key[kKeySize];
  QX_FILE file;
  std::uint32_t keep_ms;
  std::uint64_t volume, index;  // identity taken at open
  bool stale;                   // the path no longer names the open file
  // Times on the monotonic clock in milliseconds: finer than the seconds the delays are
  // counted in, so "more than a second ago" means what it says.
  std::int64_t close_at_ms;     // 0 while no close is scheduled
  std::int64_t last_request_ms;
  // Times on the steady clock in microseconds: when the open file was last seen to have a
  // name, and when the path was last seen to name it.
  std::int64_t links_seen_us;
  std::int64_t path_seen_us;
};
static_assert(std::is_trivially_copyable_v<BK_SHAREDFILE>,
              "records live in zero-filled table memory");

namespace {

BK_RADIX* g_table = nullptr;
BK_TIMEDQUEUE* g_queue = nullptr;
std::atomic<int> g_started{BK_ONCE_PENDENTE};
std::atomic<std::size_t> g_open{0};

std::int64_t NowMs() { return QX_MonotonicCoarseMs(); }
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
const char* PathOf(const BK_SHAREDFILE* r) { return r->key + kPathAt; }

void CloseFile(BK_SHAREDFILE* r) {
  if (!qxpr::FileIsOpen(&r->file)) return;
  QX_FileClose(&r->file);
  --g_open;
}

// A full table clears its idle records; one whose file cannot be closed must stay.
int Busy(void* data) {
  auto* r = static_cast<BK_SHAREDFILE*>(data);
  if (!qxpr::FileIsOpen(&r->file)) return 0;
  if (QX_FileClose(&r->file) != QX_OK) return 1;
  --g_open;
  return 0;
}

void OnRemove(void* data) { CloseFile(static_cast<BK_SHAREDFILE*>(data)); }

// Queues request `letter` for the record unless one is already queued.
void Ask(const BK_SHAREDFILE* r, char letter, std::int64_t delay_ms) {
  char name[kKeySize];
  std::memcpy(name, r->key, sizeof name);
  name[1] = letter;
  if (BK_TimedQueueFind(g_queue, name, BK_TQ_EXACT)) return;
  // The request travels as the entry's data too: the closer receives only the data.
  BK_TimedQueuePut(g_queue, name, name, std::strlen(name) + 1, delay_ms);
}

void ScheduleClose(BK_SHAREDFILE* r, std::int64_t now) {
  const bool scheduled = r->close_at_ms != 0;
  r->close_at_ms = now + r->keep_ms;
  if (!scheduled) Ask(r, kClose, r->keep_ms);
}

// Marks the record stale when its path no longer names the file it has open (or that cannot
// be told); returns whether it is stale.
bool Check(BK_SHAREDFILE* r) {
  const std::int64_t now = NowUs();
  QX_FILE_STATUS st{};
  const bool same = QX_FileStatus(PathOf(r), QX_STATUS_IDENTITY, &st) == QX_OK &&
                    st.volume == r->volume && st.index == r->index;
  r->stale = !same;
  if (same) r->path_seen_us = now;
  return r->stale;
}

// Marks the record stale when its open file has no name left: deleted, or replaced by another
// file renamed over (or made at) its path. One status call on the descriptor, no path look-up;
// a file whose status cannot be had counts as nameless, so that the next open says why.
// Returns whether it is stale.
bool CheckLinks(BK_SHAREDFILE* r) {
  const std::int64_t now = NowUs();
  std::uint64_t links = 0;
  if (QX_FileLinks(&r->file, &links) != QX_OK || links == 0) {
    r->stale = true;
  } else {
    r->links_seen_us = now;
  }
  return r->stale;
}

// The key of a path, mode and options: the mode's access digit, '0', the options that shape
// the handle, and the path. A handle is shared only by callers asking for the same behaviour
// of it: one opened for appending must not serve a caller who writes at its position, nor the
// reverse, since an open that finds the handle open takes it as it is. Creation bits act only
// at the open and sharing kinds do not restrict anything on Linux, so neither is part of it.
// Linux names are case-sensitive (two spellings are two files), so the path is kept as
// written, never folded; only '\\' becomes '/'. `key` has room for kKeySize bytes;
// `len` <= BK_SHAREDFILE_MAX_PATH.
void MakeKey(std::uint32_t mode, const QX_FILE_OPTIONS* options, const char* path,
             std::size_t len, char* key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QX_FILE_OPTIONS o = options != nullptr ? *options : QX_FILE_OPTIONS{};
  const std::uint32_t flags = o.flags & (QX_FILE_APPEND | QX_FILE_WRITE_THROUGH);
  const std::uint32_t size =
      (o.buffering & QX_FILE_BUFFER_RULE_MASK) == QX_FILE_BUFFER_GIVEN
          ? std::min(o.buffer_size, QX_FILE_BUFFER_MAX)
          : 0;
  // Flags in bits 28..30, buffering kind and rule in 20..27, the size (at most 0x40000) below.
  const std::uint32_t shape =
      flags << 28 | (o.buffering & (QX_FILE_BUFFER_KIND_MASK | QX_FILE_BUFFER_RULE_MASK)) << 16 |
      size;
  key[0] = kHex[mode & 0xF];
  key[1] = '0';
  for (std::size_t i = 0; i < kOptionDigits; ++i)
    key[2 + i] = kHex[(shape >> (4 * (kOptionDigits - 1 - i))) & 0xF];
  for (std::size_t i = 0; i < len; ++i) key[kPathAt + i] = path[i] == '\\' ? '/' : path[i];
  key[kPathAt + len] = '\0';
}

// Whether the open file of a record found open may serve another use: not marked stale, still
// with a name (asked unless answered less than BK_SHAREDFILE_NAME_CHECK_US ago), and named by
// the record's path (asked at most every BK_SHAREDFILE_PATH_CHECK_US); tests may change both.
bool StillNamed(BK_SHAREDFILE* r) {
  if (r->stale) return false;
  const std::int64_t now = NowUs();
  if (now - r->links_seen_us >= g_links_check_every_us.load(std::memory_order_relaxed) &&
      CheckLinks(r)) {
    return false;
  }
  return now - r->path_seen_us < g_path_check_every_us.load(std::memory_order_relaxed) ||
         !Check(r);
}

void Serve(BK_SHAREDFILE* r, char letter) {
  if (!qxpr::FileIsOpen(&r->file)) return;
  switch (letter) {
    case kClose: {
      const std::int64_t left_ms = r->close_at_ms - NowMs();
      if (left_ms > kCloseSlackMs) {
        Ask(r, kClose, left_ms);
      } else {
        CloseFile(r);
        r->close_at_ms = 0;
        BK_RadixRemove(g_table, r->key);  // goes when the closer releases it below
      }
      break;
    }
    case kFlushAndCheck:
      QX_FileSync(&r->file);
      Check(r);
      break;
    case kCheck:
      Check(r);
      break;
  }
}

// The closer thread: serves requests for the life of the process.
std::intptr_t Closer(void*) {
  for (;;) {
    void* data = nullptr;
    std::size_t size = 0;
    const QX_RESULT rc = BK_TimedQueueTake(g_queue, &data, -1, &size);
    if (rc == QX_EINTR) return 0;
    if (rc != QX_OK || data == nullptr || size < kPathAt + 2) {
      BK_TimedQueueFree(data);
      continue;
    }
    char* key = static_cast<char*>(data);
    key[size - 1] = '\0';
    const char letter = key[1];
    key[1] = '0';
    if (auto* r = static_cast<BK_SHAREDFILE*>(BK_RadixFind(g_table, key))) {
      Serve(r, letter);
      BK_RadixDecreaseCounter(r);
    }
    BK_TimedQueueFree(data);
  }
}

QX_RESULT Start(void* data) {
  const std::size_t max = *static_cast<std::size_t*>(data);
  QX_RESULT rc = BK_RadixCreate(&g_table, sizeof(BK_SHAREDFILE), Busy);
  if (rc != QX_OK) return rc;
  BK_RADIX_OPTIONS options{max != 0 ? max : kDefaultMaxRecords, BK_RADIXFLAGS_CLEAR_IF_FULL, 0,
                           OnRemove};
  if ((rc = BK_RadixConfigure(g_table, &options, sizeof options)) == QX_OK &&
      (rc = BK_TimedQueueCreate(&g_queue)) == QX_OK &&
      (rc = QX_ThreadInit(nullptr, Closer, nullptr, 0, nullptr)) == QX_OK) {
    return QX_OK;
  }
  if (g_queue != nullptr) BK_TimedQueueDestroy(g_queue);
  BK_RadixDestroy(g_table);
  g_queue = nullptr;
  g_table = nullptr;
  return rc;
}

}  // namespace

QX_RESULT BK_SharedFileStart(std::size_t max_records) {
  return BK_InitOnce(&g_started, Start, &max_records);
}

QX_RESULT BK_SharedFileOpen(BK_SHAREDFILE** record, const char* path, std::uint32_t mode,
                            const QX_FILE_OPTIONS* options, std::uint32_t keep_ms) {
  if (record == nullptr || path == nullptr || *path == '\0') return QX_EINVAL;
  *record = nullptr;
  const std::size_t len = std::strlen(path);
  if (len > BK_SHAREDFILE_MAX_PATH) return QX_ENAMETOOLONG;
  if (const QX_RESULT rc = BK_SharedFileStart(0); rc != QX_OK) return rc;

  char key[kKeySize];
  MakeKey(mode, options, path, len, key);
  auto* r = static_cast<BK_SHAREDFILE*>(BK_RadixGet(g_table, key));
  if (r == nullptr) return QX_ENOMEM;
  if (qxpr::FileIsOpen(&r->file) && !StillNamed(r)) CloseFile(r);
  if (!qxpr::FileIsOpen(&r->file)) {
    QX_RESULT rc = QX_FileOpen(&r->file, PathOf(r), mode, options);
    QX_FILE_STATUS st{};
    if (rc == QX_OK) rc = QX_FileStatusOf(&r->file, QX_STATUS_IDENTITY, &st);
    if (rc != QX_OK) {
      if (qxpr::FileIsOpen(&r->file)) QX_FileClose(&r->file);
      BK_RadixRemove(g_table, key);  // goes at the release below
      BK_RadixDecreaseCounter(r);
      return rc;
    }
    ++g_open;
    r->volume = st.volume;
    r->index = st.index;
    r->links_seen_us = r->path_seen_us = NowUs();
  }
  r->stale = false;
  r->keep_ms = keep_ms;
  *record = r;
  return QX_OK;
}

void BK_SharedFileCheckIntervals(std::int64_t name_us, std::int64_t path_us) {
  g_links_check_every_us.store(name_us, std::memory_order_relaxed);
  g_path_check_every_us.store(path_us, std::memory_order_relaxed);
}

QX_RESULT BK_SharedFileCheck(BK_SHAREDFILE* record) {
  if (record == nullptr || !qxpr::FileIsOpen(&record->file)) return QX_EINVAL;
  return CheckLinks(record) || Check(record) ? QX_ESTALE : QX_OK;
}

QX_RESULT BK_SharedFileLinked(BK_SHAREDFILE* record) {
  if (record == nullptr || !qxpr::FileIsOpen(&record->file)) return QX_EINVAL;
  return CheckLinks(record) ? QX_ESTALE : QX_OK;
}

QX_FILE* BK_SharedFileHandle(BK_SHAREDFILE* record) {
  return record != nullptr ? &record->file : nullptr;
}

QX_RESULT BK_SharedFileRelease(BK_SHAREDFILE* record) {
  if (record == nullptr) return QX_EINVAL;
  const std::int64_t now = NowMs();
  if (now - record->last_request_ms > kFlushEveryMs) {
    Ask(record, kFlushAndCheck, kFlushDelayMs);
    record->last_request_ms = now;
  }
  ScheduleClose(record, now);
  return BK_RadixDecreaseCounter(record);
}

QX_RESULT BK_SharedFileOpenPrivate(QX_FILE* file, const char* path, std::uint32_t mode,
                                   const QX_FILE_OPTIONS* options, std::uint32_t keep_ms) {
  if (file == nullptr || qxpr::FileIsOpen(file)) return QX_EINVAL;
  BK_SHAREDFILE* r = nullptr;
  QX_RESULT rc = BK_SharedFileOpen(&r, path, mode, options, keep_ms);
  if (rc != QX_OK) return rc;
  // A new open of the same open file through its descriptor: same file even if renamed
  // meanwhile, but a file position of its own. Never create or truncate here.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", r->file.fd);
  rc = QX_FileOpen(file, self, (mode & QX_FILE_ACCESS_MASK) | QX_FILE_OPEN_EXISTING, options);
  const std::int64_t now = NowMs();
  if (now - r->last_request_ms > kCheckEveryMs) {
    Ask(r, kCheck, kCheckDelayMs);
    r->last_request_ms = now;
  }
  ScheduleClose(r, now);
  BK_RadixDecreaseCounter(r);
  return rc;
}

QX_RESULT BK_SharedFileReleasePrivate(QX_FILE* file) {
  if (!qxpr::FileIsOpen(file)) return QX_EINVAL;
  return QX_FileClose(file);
}

std::size_t BK_SharedFileOpenCount() { return g_open.load(); }
