// Trace records: what the runtime reports instead of writing log text itself.
//
// When something worth reporting happens (a failed platform call, a failed allocation, a full
// table, a fatal signal), the runtime builds a record on the emitting thread's stack: a head
// part (QX_TRACEMSG) and a chain of attached parts, each beginning with its kind tag. The
// record goes to the registered sinks, which decide what to print and where. Records are
// valid only while QX_TraceEmit runs; sinks copy what they keep.
//
// Runtime operations that may fail push a source-location frame (QX_TRACEMSG_SRC) on a
// per-thread stack for their duration; a record emitted meanwhile carries those frames at the
// end of its chain, innermost first, so a sink can tell where the failure happened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// Trace levels.
enum : int {
  QX_TRACE_DETAIL = 10,
  QX_TRACE_NOTICE = 20,   // allocation failures, full tables, exceptions
  QX_TRACE_FAILURE = 30,  // platform call failures
  // A step of normal work (a call's entry, a frame read or written, a lock found taken, a
  // helper started): for a sink that wants every step. Sinks route the records at or below
  // their levels, and the framework's sink writes those it sends to the audit as errors, so a
  // normal event must stay above every level a sink is given.
  QX_TRACE_PASSO = 90,
};

// Every part begins with its kind tag and the next part of the chain.
struct QX_TRACEPART {
  const char* kind;
  const QX_TRACEPART* next;
};

// The head record. kind is "QX_TRACEMSG".
struct QX_TRACEMSG {
  const char* kind;
  const QX_TRACEPART* attachments;
  const char* category;  // "qxpr/process", "qxpr/memory", ...
  const char* message;   // may be empty, never null
  const char* file;
  int line;
  int level;
};

// "QX_TRACEMSG_LIBC": a failed runtime-library (here: any POSIX) call.
struct QX_TRACEMSG_LIBC {
  QX_TRACEPART part;
  const char* call;
  int error;  // errno value
};

// "QX_TRACEMSG_ALLOC": a failed allocation or resize.
struct QX_TRACEMSG_ALLOC {
  QX_TRACEPART part;
  std::size_t size;
  const void* previous;  // the block being resized, or null
  std::uint32_t flags;
};

// "QX_TRACEMSG_SRC": a source-location frame.
struct QX_TRACEMSG_SRC {
  QX_TRACEPART part;
  const char* category;
  const char* function;
  const char* file;
  int line;
};

// A sink: its first field is the function; further fields of a larger record belong to it.
struct QX_TRACESINK;
using QX_TRACESINK_FN = QX_RESULT (*)(const QX_TRACEMSG* record, QX_TRACESINK* sink);
struct QX_TRACESINK {
  QX_TRACESINK_FN fn;
};

// Hands `record` to the registered sinks in order, stopping after the first that returns
// QX_FINISHED, and returns the last sink's result. The calling thread's frames are linked behind
// the record's last part for the duration of the call, so the parts must be writable (they are
// the emitter's own stack objects). A record made on a thread while one of its sinks runs is
// dropped: QX_FINISHED. QX_EINVAL for a null record.
QX_RESULT QX_TraceEmit(const QX_TRACEMSG* record);

// Emits a record with a QX_TRACEMSG_LIBC part for a failed call. Returns `error` unchanged, so
// the caller can convert it in the same expression.
int QX_TraceLibc(int level, const char* category, const char* call, int error,
                 const char* file, int line);

// Pushes `frame` on the calling thread's frame stack; its `part` is filled in here. The caller
// keeps the frame alive until it pops it. QX_EOPNOTSUPP when the thread has no per-thread
// record, QX_ENOMEM when its stack is full: such a frame must not be popped.
QX_RESULT QX_TracePushFrame(QX_TRACEMSG_SRC* frame);

// Pops the innermost frame, which must be `frame`. QX_ENOENT on an empty stack, QX_EINVAL when
// `frame` is not the innermost one (nothing is popped then).
QX_RESULT QX_TracePopFrame(QX_TRACEMSG_SRC* frame);

// The sink registry: at most 16 sinks, called in order. At start it holds one sink, named "",
// that does nothing. `op`:
//   0x6000  remove every sink;          0x5000  restore the start state;
//   low three bits 3 (or 0): add, or replace the sink of the same name;
//                  5: add only (QX_EEXIST when the name is there);
//                  6: remove by name (QX_ENOENT when absent); a null `sink` also removes;
//   bits 0x30: where an added sink goes, 0x10 first, 0x20 (the default) last.
// QX_ENOMEM when adding to a full registry; QX_EINVAL for another selector, a sink without a
// function, or a name of 64 bytes or more. The caller keeps a registered sink alive.
// The registry is meant to be set up at start; dispatch reads it under a shared lock.
QX_RESULT QX_TraceSinks(QX_TRACESINK* sink, const char* name, std::uint32_t op);

// Replaces the sink named "" with `sink` (adding it when there is none); null puts the
// do-nothing sink back.
QX_RESULT QX_TraceRegisterSink(QX_TRACESINK* sink);

// Emits a record of `category` and `level` whose message is the printf-style text (cut at 511
// characters), made at the caller's source line.
void QX_TraceText(int level, const char* category, const char* file, int line, const char* format,
                  ...) __attribute__((format(printf, 5, 6)));
#define QX_TRACE_TEXT(level, category, ...) \
  QX_TraceText((level), (category), __FILE__, __LINE__, __VA_ARGS__)

// Convenience for the runtime: trace a failed POSIX call of the current source line and
// give back its converted result code.
#define QX_TRACE_ERRNO(category, call, err) \
  QX_ErrorFromErrno(QX_TraceLibc(QX_TRACE_FAILURE, (category), (call), (err), __FILE__, __LINE__))

namespace qxpr {

// A source-location frame for the life of a scope; popped only if its push succeeded.
class TraceFrame {
 public:
  TraceFrame(const char* category, const char* function, const char* file, int line) noexcept
      : frame_{{nullptr, nullptr}, category, function, file, line},
        pushed_(QX_TracePushFrame(&frame_) == QX_OK) {}
  ~TraceFrame() {
    if (pushed_) QX_TracePopFrame(&frame_);
  }
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;

 private:
  QX_TRACEMSG_SRC frame_;
  bool pushed_;
};

}  // namespace qxpr

// Pushes a frame of `category` naming the enclosing function until the end of the scope.
#define QX_TRACE_FRAME(category) \
  ::qxpr::TraceFrame qx_trace_frame_(category, __func__, __FILE__, __LINE__)
