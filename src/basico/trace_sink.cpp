#include "basico/trace_sink.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "basico/audit.h"
#include "basico/journal_line.h"
#include "basico/status_message.h"
#include "qxpr/crash_report.h"
#include "qxpr/format.h"

namespace {

constexpr std::size_t kLineMax = 200;        // characters of one formatted trace
constexpr std::int64_t kRepeatWindowMs = 1000;
constexpr int kErrorBelowLevel = 40;         // audit kind 17 below this level, 16 from it on

// The levels and the filter of the sink, as QX_TraceSinkInstala set them.
struct SinkSettings {
  int console_level;
  int audit_level;
  int status_level;
  QX_TRACE_FILTRO filter;
  void* filter_data;
};

struct FrameworkSink {
  QX_TRACESINK base;  // first: the registry calls base.fn with a pointer to it
  // Installing again (a test's set-up, while a background thread of an earlier one still
  // traces) must not change the settings under a record being written: each record takes a
  // copy under the lock.
  std::mutex lock;
  SinkSettings settings;  // guarded by lock
  std::atomic<std::FILE*> journal;  // where audit texts of levels 16 and 17 go too, or null
  std::atomic<bool> installed;      // registered by QX_TraceSinkInstala, until QX_TraceSinkRemove

  SinkSettings Settings() {
    const std::lock_guard<std::mutex> hold(lock);
    return settings;
  }
};

// The last lower-layer trace seen, to drop its repeats.
class RepeatFilter {
 public:
  // True when `record` repeats the last one (same file, line and message) within the window;
  // otherwise it becomes the last one.
  bool Repeats(const QX_TRACEMSG* record, std::int64_t now_ms) {
    const char* file = record->file != nullptr ? record->file : "";
    const char* message = record->message != nullptr ? record->message : "";
    std::lock_guard<std::mutex> hold(mutex_);
    const bool same = valid_ && line_ == record->line && Same(file_, file) &&
                      Same(message_, message) && now_ms >= at_ms_ &&
                      now_ms - at_ms_ < kRepeatWindowMs;
    if (same) return true;
    valid_ = true;
    line_ = record->line;
    Keep(file_, file);
    Keep(message_, message);
    at_ms_ = now_ms;
    return false;
  }

  void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    valid_ = false;
  }

 private:
  using Text = std::array<char, 512>;
  // Texts are compared on what was kept of them; two messages that differ only beyond 511
  // characters count as the same.
  static bool Same(const Text& kept, const char* text) {
    return std::strncmp(kept.data(), text, kept.size() - 1) == 0;
  }
  static void Keep(Text& kept, const char* text) {
    const std::size_t n = strnlen(text, kept.size() - 1);
    std::memcpy(kept.data(), text, n);
    kept[n] = '\0';
  }

  std::mutex mutex_;
  bool valid_ = false;
  int line_ = 0;
  Text file_{};
  Text message_{};
  std::int64_t at_ms_ = 0;
};

RepeatFilter& Repeats() {
  static RepeatFilter filter;
  return filter;
}

const char* KindOf(const QX_TRACEMSG* record) {
  return record->attachments != nullptr && record->attachments->kind != nullptr
             ? record->attachments->kind
             : "";
}

// The text of an audit entry of level 16 or 17 in `record` as a journal line on `out`.
void EcoJornal(std::FILE* out, const QX_TRACEMSG* record) {
  if (out == nullptr) return;
  const auto* item = reinterpret_cast<const QX_TRACEMSG_GRAVAAUDIT*>(record->attachments);
  if (item->binary || item->data == nullptr ||
      (item->kind != QX_AUDIT_AVISO && item->kind != QX_AUDIT_ERRO)) {
    return;
  }
  basico::EscreveLinhaJornal(out, item->kind,
                             std::string_view(static_cast<const char*>(item->data), item->length));
}

QX_RESULT Sink(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
  auto* self = reinterpret_cast<FrameworkSink*>(sink);
  const char* kind = KindOf(record);
  if (std::strcmp(kind, TRACE_ESCREVEMENSAGEM) == 0) {
    QX_StatusSaida(record);
    return QX_OK;
  }
  if (std::strcmp(kind, TRACE_GRAVAAUDIT) == 0) {
    QX_AuditTrataRegistro(record);
    EcoJornal(self->journal.load(std::memory_order_acquire), record);
    return QX_OK;
  }
  if (Repeats().Repeats(record, QX_AuditAgoraMs())) return QX_OK;
  const SinkSettings settings = self->Settings();
  if (settings.filter != nullptr && !settings.filter(record, settings.filter_data)) return QX_OK;

  std::array<char, kLineMax + 1> text;
  basico::FormataTrace(record, text.data(), text.size());
  if (record->level <= settings.console_level) std::fprintf(stderr, "%s\n", text.data());
  if (record->level <= settings.audit_level) {
    const int kind = record->level < kErrorBelowLevel ? QX_AUDIT_ERRO : QX_AUDIT_AVISO;
    QX_AuditGravaTexto(kind, text.data());
    if (std::FILE* journal = self->journal.load(std::memory_order_acquire)) {
      basico::EscreveLinhaJornal(journal, kind, text.data());
    }
  }
  if (record->level <= settings.status_level) QX_StatusEscreve(text.data());
  return QX_OK;
}

FrameworkSink g_sink{{&Sink}, {}, {0, 0, 0, nullptr, nullptr}, nullptr, false};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Appends what the chain item `part` says, when it is of a kind the sink knows.
std::size_t AppendItem(char* out, std::size_t size, std::size_t pos, const QX_TRACEPART* part) {
  const char* kind = OrEmpty(part->kind);
  if (std::strcmp(kind, "QX_TRACEMSG_ALLOC") == 0) {
    const auto* a = reinterpret_cast<const QX_TRACEMSG_ALLOC*>(part);
    return a->previous == nullptr ? QX_StrAppendf(out, size, pos, ",malloc(%zu)", a->size)
                                  : QX_StrAppendf(out, size, pos, ",realloc(%p,%zu)",
                                                  a->previous, a->size);
  }
  if (std::strcmp(kind, "QX_TRACEMSG_LIBC") == 0) {
    const auto* l = reinterpret_cast<const QX_TRACEMSG_LIBC*>(part);
    return QX_StrAppendf(out, size, pos, ",libc:%s:%d", OrEmpty(l->call), l->error);
  }
  if (std::strcmp(kind, "QX_TRACEMSG_WIN32EXCEPTION") == 0) {
    const auto* e = reinterpret_cast<const QX_TRACEMSG_WIN32EXCEPTION*>(part);
    return QX_StrAppendf(out, size, pos, ",win32exc:%s:%p", OrEmpty(e->name), e->address);
  }
  return pos;
}

}  // namespace

QX_RESULT QX_TraceSinkInstala(int console_level, int audit_level, int status_level,
                              QX_TRACE_FILTRO filter, void* filter_data) {
  {
    const std::lock_guard<std::mutex> hold(g_sink.lock);
    g_sink.settings = {console_level, audit_level, status_level, filter, filter_data};
  }
  const QX_RESULT rc = QX_TraceRegisterSink(&g_sink.base);
  g_sink.installed.store(rc == QX_OK, std::memory_order_release);
  return rc;
}

bool QX_TraceSinkEcoaAudit() {
  return g_sink.installed.load(std::memory_order_acquire) &&
         g_sink.journal.load(std::memory_order_acquire) != nullptr;
}

void QX_TraceSinkEcoJornal(std::FILE* out) {
  g_sink.journal.store(out, std::memory_order_release);
}

QX_RESULT QX_TraceSinkRemove() {
  Repeats().Forget();
  g_sink.journal.store(nullptr, std::memory_order_release);
  g_sink.installed.store(false, std::memory_order_release);
  return QX_TraceRegisterSink(nullptr);
}

namespace basico {

std::size_t FormataTrace(const QX_TRACEMSG* record, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (record == nullptr) return 0;
  const std::size_t cap = std::min(size, kLineMax + 1);
  std::size_t pos = QX_StrAppendf(out, cap, 0, "ctx:%s,lvl:%d,msg:\"%s\",file:%s,line:%d",
                                  OrEmpty(record->category), record->level,
                                  OrEmpty(record->message), OrEmpty(record->file), record->line);
  for (const QX_TRACEPART* p = record->attachments; p != nullptr; p = p->next) {
    pos = AppendItem(out, cap, pos, p);
  }
  return std::strlen(out);
}

}  // namespace basico
