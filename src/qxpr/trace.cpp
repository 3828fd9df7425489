#include "qxpr/trace.h"

#include <atomic>

namespace {

QX_RESULT NoSink(const QX_TRACEMSG*, QX_TRACESINK*) { return QX_OK; }

QX_TRACESINK g_no_sink{&NoSink};
std::atomic<QX_TRACESINK*> g_sink{&g_no_sink};

// Set while a sink runs on this thread: records made meanwhile are dropped, so a sink that
// itself fails a runtime call cannot recurse.
thread_local bool t_dispatching = false;

}  // namespace

QX_RESULT QX_TraceEmit(const QX_TRACEMSG* record) {
  if (record == nullptr) return QX_EINVAL;
  if (t_dispatching) return QX_FINISHED;
  t_dispatching = true;
  QX_TRACESINK* sink = g_sink.load(std::memory_order_acquire);
  const QX_RESULT rc = sink->fn(record, sink);
  t_dispatching = false;
  return rc;
}

QX_RESULT QX_TraceRegisterSink(QX_TRACESINK* sink) {
  if (sink != nullptr && sink->fn == nullptr) return QX_EINVAL;
  g_sink.store(sink != nullptr ? sink : &g_no_sink, std::memory_order_release);
  return QX_OK;
}

int QX_TraceLibc(int level, const char* category, const char* call, int error,
                 const char* file, int line) {
  QX_TRACEMSG_LIBC part{{"QX_TRACEMSG_LIBC", nullptr}, call, error};
  QX_TRACEMSG record{"QX_TRACEMSG", &part.part, category, "", file, line, level};
  QX_TraceEmit(&record);
  return error;
}
