#include "qxpr/trace.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "qxpr/thread_record.h"

namespace {

constexpr std::size_t kMaxSinks = 16;
constexpr std::size_t kNameSize = 64;
constexpr std::uint32_t kRemoveAll = 0x6000;
constexpr std::uint32_t kRestore = 0x5000;
constexpr std::uint32_t kFirst = 0x10;
enum : std::uint32_t { kAddOrReplace = 3, kAddOrReplaceToo = 0, kAddOnly = 5, kRemove = 6 };

QX_RESULT NoSink(const QX_TRACEMSG*, QX_TRACESINK*) { return QX_OK; }
QX_TRACESINK g_no_sink{&NoSink};

struct Slot {
  QX_TRACESINK* sink = nullptr;
  std::array<char, kNameSize> name{};
};

class Registry {
 public:
  Registry() { Restore(); }

  // Copies the sinks in order into `out`; returns how many.
  std::size_t Snapshot(std::array<QX_TRACESINK*, kMaxSinks>& out) const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    for (std::size_t i = 0; i < count_; ++i) out[i] = slots_[i].sink;
    return count_;
  }

  // True while only the silent default sink is installed: a record would reach nobody, so
  // emitting it can stop before any lock is taken. Read without the lock; a record emitted
  // while a sink is being added may miss that sink, as it may with the lock.
  bool Silent() const { return silent_.load(std::memory_order_acquire); }

  QX_RESULT Change(QX_TRACESINK* sink, const char* name, std::uint32_t op) {
    if (sink != nullptr && sink->fn == nullptr) return QX_EINVAL;
    if (name == nullptr) name = "";
    if (std::strlen(name) >= kNameSize) return QX_EINVAL;
    std::unique_lock<std::shared_mutex> hold(lock_);
    const QX_RESULT rc = ChangeLocked(sink, name, op);
    silent_.store(count_ == 0 || (count_ == 1 && slots_[0].sink == &g_no_sink),
                  std::memory_order_release);
    return rc;
  }

 private:
  QX_RESULT ChangeLocked(QX_TRACESINK* sink, const char* name, std::uint32_t op) {
    if (op == kRemoveAll) {
      count_ = 0;
      return QX_OK;
    }
    if (op == kRestore) {
      Restore();
      return QX_OK;
    }
    const std::uint32_t selector = op & 7;
    if (selector != kAddOrReplace && selector != kAddOrReplaceToo && selector != kAddOnly &&
        selector != kRemove) {
      return QX_EINVAL;
    }
    const std::size_t found = Find(name);
    if (selector == kRemove || sink == nullptr) {
      if (found == count_) return QX_ENOENT;
      Erase(found);
      return QX_OK;
    }
    if (found != count_) {
      if (selector == kAddOnly) return QX_EEXIST;
      slots_[found].sink = sink;
      return QX_OK;
    }
    if (count_ == kMaxSinks) return QX_ENOMEM;
    Insert((op & 0x30) == kFirst ? 0 : count_, sink, name);
    return QX_OK;
  }

  void Restore() {
    slots_ = {};
    slots_[0].sink = &g_no_sink;
    count_ = 1;
  }

  std::size_t Find(const char* name) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::strcmp(slots_[i].name.data(), name) == 0) return i;
    }
    return count_;
  }

  void Erase(std::size_t at) {
    for (std::size_t i = at; i + 1 < count_; ++i) slots_[i] = slots_[i + 1];
    --count_;
  }

  void Insert(std::size_t at, QX_TRACESINK* sink, const char* name) {
    for (std::size_t i = count_; i > at; --i) slots_[i] = slots_[i - 1];
    slots_[at] = Slot{};
    slots_[at].sink = sink;
    std::memcpy(slots_[at].name.data(), name, std::strlen(name) + 1);
    ++count_;
  }

  mutable std::shared_mutex lock_;
  std::array<Slot, kMaxSinks> slots_{};
  std::size_t count_ = 0;
  std::atomic<bool> silent_{true};
};

Registry& Sinks() {
  static Registry registry;
  return registry;
}

// The last part of a chain (or null for a record without parts). `*reaches` tells whether
// the chain already passes through `frame`, which must then not be linked again.
QX_TRACEPART* LastPart(const QX_TRACEMSG* record, const QX_TRACEPART* frame, bool* reaches) {
  auto* part = const_cast<QX_TRACEPART*>(record->attachments);
  *reaches = part != nullptr && part == frame;
  while (part != nullptr && part->next != nullptr) {
    part = const_cast<QX_TRACEPART*>(part->next);
    *reaches = *reaches || part == frame;
  }
  return part;
}

const QX_TRACEPART* InnermostFrame(const qxpr::ThreadRecord& rec) {
  return rec.depth == 0 ? nullptr : static_cast<const QX_TRACEPART*>(rec.frames[rec.depth - 1]);
}

QX_RESULT Dispatch(const QX_TRACEMSG* record) {
  std::array<QX_TRACESINK*, kMaxSinks> sinks;
  const std::size_t n = Sinks().Snapshot(sinks);
  QX_RESULT rc = QX_OK;
  for (std::size_t i = 0; i < n; ++i) {
    rc = sinks[i]->fn(record, sinks[i]);
    if (rc == QX_FINISHED) break;
  }
  return rc;
}

}  // namespace

QX_RESULT QX_TraceEmit(const QX_TRACEMSG* record) {
  if (record == nullptr) return QX_EINVAL;
  if (Sinks().Silent()) return QX_OK;  // what the silent default sink answers
  qxpr::ThreadRecord* rec = qxpr::CurrentThreadRecord();
  // A thread without a record of its own dispatches with a temporary one, installed so that
  // records made by its sinks find the flag set; it has no frames to attach.
  std::optional<qxpr::ThreadRecord> temporary;
  std::optional<qxpr::ThreadRecordScope> scope;
  if (rec == nullptr) {
    temporary.emplace();
    scope.emplace(*temporary);
    rec = &*temporary;
  }
  if (rec->dispatching) return QX_FINISHED;
  rec->dispatching = true;

  // Link the frames behind the record for the duration of the call.
  QX_TRACEMSG linked = *record;
  const QX_TRACEPART* frames = InnermostFrame(*rec);
  bool reaches = false;
  QX_TRACEPART* last = LastPart(record, frames, &reaches);
  if (reaches) frames = nullptr;
  if (frames != nullptr) {
    if (last != nullptr) {
      last->next = frames;
    } else {
      linked.attachments = frames;
    }
  }
  const QX_RESULT rc = Dispatch(&linked);
  if (last != nullptr && frames != nullptr) last->next = nullptr;
  rec->dispatching = false;
  return rc;
}

int QX_TraceLibc(int level, const char* category, const char* call, int error,
                 const char* file, int line) {
  QX_TRACEMSG_LIBC part{{"QX_TRACEMSG_LIBC", nullptr}, call, error};
  QX_TRACEMSG record{"QX_TRACEMSG", &part.part, category, "", file, line, level};
  QX_TraceEmit(&record);
  return error;
}

void QX_TraceText(int level, const char* category, const char* file, int line, const char* format,
                  ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QX_TRACEMSG record{"QX_TRACEMSG", nullptr, category, text, file, line, level};
  QX_TraceEmit(&record);
}

QX_RESULT QX_TracePushFrame(QX_TRACEMSG_SRC* frame) {
  if (frame == nullptr) return QX_EINVAL;
  qxpr::ThreadRecord* rec = qxpr::CurrentThreadRecord();
  if (rec == nullptr) return QX_EOPNOTSUPP;
  if (rec->depth == rec->frames.size()) return QX_ENOMEM;
  frame->part.kind = "QX_TRACEMSG_SRC";
  frame->part.next = InnermostFrame(*rec);
  rec->frames[rec->depth++] = &frame->part;
  return QX_OK;
}

QX_RESULT QX_TracePopFrame(QX_TRACEMSG_SRC* frame) {
  qxpr::ThreadRecord* rec = qxpr::CurrentThreadRecord();
  if (rec == nullptr || rec->depth == 0) return QX_ENOENT;
  if (frame != nullptr && rec->frames[rec->depth - 1] != &frame->part) return QX_EINVAL;
  --rec->depth;
  return QX_OK;
}

QX_RESULT QX_TraceSinks(QX_TRACESINK* sink, const char* name, std::uint32_t op) {
  return Sinks().Change(sink, name, op);
}

QX_RESULT QX_TraceRegisterSink(QX_TRACESINK* sink) {
  return Sinks().Change(sink != nullptr ? sink : &g_no_sink, "", kAddOrReplace);
}
