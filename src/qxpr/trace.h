// Trace records: what the runtime reports instead of writing log text itself.
//
// A record is a head part (QX_TRACEMSG) with a chain of attached parts, built on the emitting
// thread's stack and valid only while QX_TraceEmit runs; sinks copy what they keep.
// This unit holds the record layouts and the dispatcher; the full sink registry and the
// source-location frames grow here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

// Trace levels.
enum : int {
  QX_TRACE_DETAIL = 10,
  QX_TRACE_NOTICE = 20,   // allocation failures, full tables, exceptions
  QX_TRACE_FAILURE = 30,  // platform call failures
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

// A sink: its first field is the function; further fields of a larger record belong to it.
struct QX_TRACESINK;
using QX_TRACESINK_FN = QX_RESULT (*)(const QX_TRACEMSG* record, QX_TRACESINK* sink);
struct QX_TRACESINK {
  QX_TRACESINK_FN fn;
};

// Hands `record` to the registered sinks in order, stopping after one returns QX_FINISHED.
// Records made on a thread while one of its sinks runs are dropped (returns QX_FINISHED).
// Returns the last sink's result.
QX_RESULT QX_TraceEmit(const QX_TRACEMSG* record);

// Replaces the unnamed sink (the one present at start, which does nothing) with `sink`;
// null restores the do-nothing sink. The caller keeps `sink` alive while it is registered.
QX_RESULT QX_TraceRegisterSink(QX_TRACESINK* sink);

// Emits a record with a QX_TRACEMSG_LIBC part for a failed call. Returns `error` unchanged, so
// the caller can convert it in the same expression.
int QX_TraceLibc(int level, const char* category, const char* call, int error,
                 const char* file, int line);

// Convenience for the runtime: trace a failed POSIX call of the current source line and
// give back its converted result code.
#define QX_TRACE_ERRNO(category, call, err) \
  QX_ErrorFromErrno(QX_TraceLibc(QX_TRACE_FAILURE, (category), (call), (err), __FILE__, __LINE__))
