#include "basico/audit.h"

#include <climits>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "basico/kovra_path.h"
#include "basico/service_items.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/text.h"

namespace {

constexpr char kCategory[] = "AUDIT";
constexpr char kDefaultDir[] = "/kovra/./audit";
constexpr char kConfigFile[] = "/kovra/./config/audit.ini";
constexpr char kSection[] = "Geral";
constexpr char kControlSection[] = "ControleAudit";
constexpr char kNeverOff[] = "000";

constexpr std::int64_t kRetryMs = 300'000;  // a failed creation is tried again after this
constexpr int kRecordsPerCheck = 1000;      // the configuration is read again this often
constexpr std::int64_t kMiB = 1'048'576;
constexpr int kDefaultFlushSeconds = 10;
constexpr std::size_t kNameMax = 31;
constexpr std::size_t kSuffixMax = 30;
constexpr std::size_t kTagSize = 9;  // "%m%d%H%M" and its NUL
constexpr std::size_t kDayChars = 4;  // "%m%d", the start of a tag

constexpr char kFailCreate[] = "Nao conseguiu criar arquivo de audit.";
constexpr char kFailSeek[] = "Nao conseguiu reposicionar arquivo de audit.";

std::int64_t RealClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::atomic<QX_AUDIT_RELOGIO> g_clock{&RealClock};

// A moment of the audit's clock with the texts the records and file names need.
struct Moment {
  std::int64_t ms = 0;
  std::array<char, 9> hms{};    // "%H:%M:%S"
  std::array<char, kTagSize> tag{};  // "%m%d%H%M"
};

// What audit.ini says.
struct Config {
  bool on = false;
  bool flush = false;
  std::int64_t flush_ms = kDefaultFlushSeconds * 1000;
  std::int64_t max_bytes = 0;  // 0: no limit
  std::array<char, PATH_MAX> dir{};
};

// The thread's masked ranges.
thread_local QX_AUDIT_MASCARA t_mask;

// Replaces the masked bytes of `data` (the message as it starts the record's data) by '*'.
void ApplyMask(std::span<std::uint8_t> data) {
  const QX_AUDIT_MASCARA& m = t_mask;
  const auto fill = [&](std::size_t from, std::size_t length) {
    if (from >= data.size()) return;
    const std::size_t n = std::min(length, data.size() - from);
    std::memset(data.data() + from, '*', n);
  };
  if (m.excedeu) {
    fill(m.base, data.size());
    return;
  }
  for (std::size_t i = 0; i < m.quantas; ++i) {
    const QX_AUDIT_FAIXA& r = m.faixas[i];
    if (r.offset > SIZE_MAX - m.base) continue;  // starts beyond any record
    fill(m.base + r.offset, r.length);
  }
}

// Replaces by '*' the card bytes of `message` (basico/service_items.h) in `copy`, the copy of
// its first bytes that starts a record's data. The card data is found in the whole message, so
// a copy cut at the record's capacity is masked up to its end as well.
void MaskCardData(std::span<const std::uint8_t> message, std::span<std::uint8_t> copy) {
  basico::FaixasCartao(
      message,
      [](basico::Faixa f, void* out) {
        const auto& c = *static_cast<std::span<std::uint8_t>*>(out);
        if (f.inicio >= c.size()) return;
        std::memset(c.data() + f.inicio, '*', std::min(f.tamanho, c.size() - f.inicio));
      },
      &copy);
}

// Appends bytes to a record under construction, cutting at its capacity.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::span<std::uint8_t> buf) : buf_(buf), used_(basico::kAuditOffData) {}

  void Append(const void* data, std::size_t length) {
    const std::size_t n = std::min(length, buf_.size() - used_);
    if (n > 0) std::memcpy(buf_.data() + used_, data, n);
    used_ += n;
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  // printf-style append, cut at the capacity.
  void Appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::array<char, 512> piece;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece.data(), piece.size(), format, args);
    va_end(args);
    if (n > 0) Append(piece.data(), std::min<std::size_t>(n, piece.size() - 1));
  }

  std::size_t used() const { return used_; }

  // Fills in length, time and kind; returns the whole record.
  std::span<const std::uint8_t> Finish(const Moment& now, int kind) {
    qxpr::StoreLE16(buf_, basico::kAuditOffLength, static_cast<std::uint16_t>(used_ - 2));
    std::memcpy(buf_.data() + basico::kAuditOffTime, now.hms.data(), basico::kAuditTimeSize);
    buf_[basico::kAuditOffKind] = static_cast<std::uint8_t>(kind);
    return buf_.first(used_);
  }

 private:
  std::span<std::uint8_t> buf_;
  std::size_t used_;
};

// The source item of a kind-0 record: "@c:..,s:..,f:..,l:..", each field only when present.
void AppendSourceItem(RecordBuilder& b, const QX_TRACEMSG_SRC* src) {
  if (src == nullptr) return;
  const char* sep = "@";
  const auto field = [&](const char* name, const char* value) {
    if (value == nullptr || *value == '\0') return;
    b.Appendf("%s%s:%s", sep, name, value);
    sep = ",";
  };
  field("c", src->category);
  field("s", src->function);
  field("f", src->file);
  if (src->line > 0) b.Appendf("%sl:%d", sep, src->line);
}

void TraceFailure(const char* text) {
  if (text != nullptr) {
    QX_BasicoTraceEmite(nullptr, QX_TRACE_FAILURE, kCategory, "CriaHandleAudit", __FILE__,
                        __LINE__, text);
  }
}

// What one record to write consists of.
struct Entry {
  int kind;
  std::span<const std::uint8_t> data;
  const QX_TRACEMSG_SRC* source;
  bool binary;
  bool message;
};

// Set while the calling thread works on the audit: a trace made by that work (a failed open
// traced by the runtime, say) that finds its way back to the audit is dropped instead of
// waiting for the mutex its own thread holds.
thread_local bool t_in_audit = false;

class AuditScope {
 public:
  explicit AuditScope(std::mutex& m) : hold_(m) { t_in_audit = true; }
  ~AuditScope() { t_in_audit = false; }
  AuditScope(const AuditScope&) = delete;
  AuditScope& operator=(const AuditScope&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

class Audit {
 public:
  void Open(const char* dir, const char* suffix, const char* name, const char* banner,
            std::ptrdiff_t banner_length) {
    if (t_in_audit) return;
    const char* failure = nullptr;
    {
      AuditScope hold(mutex_);
      ResetLocked();
      given_dir_ = dir != nullptr && *dir != '\0' ? dir : kDefaultDir;
      if (suffix != nullptr && *suffix != '\0') {
        const std::string_view s(suffix);
        const std::string_view body = s.front() == '.' ? s.substr(1) : s;
        suffix_ = "." + std::string(body.substr(0, kSuffixMax));
      }
      if (name != nullptr) name_.assign(name, strnlen(name, kNameMax));
      if (banner != nullptr) {
        banner_.assign(banner, banner_length < 0 ? std::strlen(banner)
                                                 : static_cast<std::size_t>(banner_length));
      }
      const Moment now = Now();
      failure = CriaHandleAudit(now);
      if (file_.is_open()) WriteHead(now);
    }
    TraceFailure(failure);
  }

  void Close() {
    if (t_in_audit) return;
    AuditScope hold(mutex_);
    ResetLocked();
  }

  void Write(const Entry& entry) {
    if (t_in_audit) return;
    const char* failure = nullptr;
    {
      AuditScope hold(mutex_);
      WriteLocked(entry, &failure);
    }
    TraceFailure(failure);
  }

 private:
  void ResetLocked() {
    file_.Close();
    given_dir_.clear();
    suffix_.clear();
    name_.clear();
    banner_.clear();
    tag_ = {};
    prev_tag_ = {};
    tried_ = false;
    last_write_ms_ = 0;
    flushed_ = false;
    cached_second_ = INT64_MIN;
  }

  // The clock now, with its texts; the texts are made again only when the second changes.
  Moment Now() {
    Moment m;
    m.ms = QX_AuditAgoraMs();
    const std::int64_t second = m.ms >= 0 ? m.ms / 1000 : -((-m.ms + 999) / 1000);
    if (second != cached_second_) {
      QX_TIME t{};
      if (QX_TimeFromEpoch(second, 0, QX_TIME_LOCAL, &t) != QX_OK) t = QX_TIME{};
      std::snprintf(cached_.hms.data(), cached_.hms.size(), "%02u:%02u:%02u", t.hour % 100u,
                    t.minute % 100u, t.second % 100u);
      std::snprintf(cached_.tag.data(), cached_.tag.size(), "%02u%02u%02u%02u", t.month % 100u,
                    t.day % 100u, t.hour % 100u, t.minute % 100u);
      cached_second_ = second;
    }
    m.hms = cached_.hms;
    m.tag = cached_.tag;
    return m;
  }

  Config ReadConfig() const {
    Config c;
    const char* ini = BK_KovraPath(kConfigFile);
    const std::string def_dir = BK_KovraPath(given_dir_.c_str());
    QX_InifileGetString(kSection, "DiretorioAudit", def_dir.c_str(), c.dir.data(), c.dir.size(),
                        ini);
    if (c.dir[0] == '\0') QX_StrCopy(c.dir.data(), c.dir.size(), def_dir.c_str());
    c.flush = QX_InifileGetInt(kSection, "HabilitaFlush", 0, ini) > 0;
    const std::int32_t interval = QX_InifileGetInt(kSection, "IntervaloFlush", 10, ini);
    c.flush_ms = std::int64_t{interval < 0 ? kDefaultFlushSeconds : interval} * 1000;
    const std::int32_t max_mb = QX_InifileGetInt(kSection, "TamanhoMaxMB", 500, ini);
    c.max_bytes = max_mb > 0 ? std::int64_t{max_mb} * kMiB : 0;
    const std::int32_t default_state = QX_InifileGetInt(kSection, "EstadoPadraoAudit", 1, ini);
    c.on = name_ == kNeverOff ||
           QX_InifileGetInt(kControlSection, name_.c_str(), default_state, ini) > 0;
    return c;
  }

  void Apply(const Config& c) {
    flush_ = c.flush;
    flush_ms_ = c.flush_ms;
    max_bytes_ = c.max_bytes;
  }

  // Makes a new file and leaves it open in file_ (the previous one is closed). Returns the
  // text to trace when that failed, else null. The attempt is remembered also when auditing is
  // switched off, so that audit.ini is looked at again only after the retry interval.
  const char* CriaHandleAudit(const Moment& now) {
    if (name_.empty()) return nullptr;
    tried_ = true;
    last_attempt_ms_ = now.ms;
    file_.Close();
    const Config config = ReadConfig();
    Apply(config);
    if (!config.on) return nullptr;
    QX_DirCreate(config.dir.data(), true);  // a failure shows in the open below
    std::array<char, PATH_MAX> path{};
    const int n = QX_StrPrintf(path.data(), path.size(), "%s/%s%s.%s", config.dir.data(),
                               now.tag.data(), suffix_.c_str(), name_.c_str());
    if (n < 0 || static_cast<std::size_t>(n) >= path.size()) return kFailCreate;
    if (file_.Open(path.data(), QX_FILE_WRITE | QX_FILE_OPEN_ALWAYS) != QX_OK) return kFailCreate;
    std::int64_t end = 0;
    if (QX_FileSeek(file_.get(), 0, QX_SEEK_END, &end) != QX_OK) {
      file_.Close();
      return kFailSeek;
    }
    // The previous tag names the last file actually made, not a failed attempt.
    if (tag_[0] != '\0') prev_tag_ = tag_;
    tag_ = now.tag;
    records_ = 0;
    bytes_ = end;  // a file reopened within its minute keeps counting from its size
    last_flush_ms_ = now.ms;
    return nullptr;
  }

  // The head record: "Previous: <tag><suffix>.<name>\n" when there was a file before, then the
  // banner. Written without the [Ta]/[F] notes, which belong to the next record.
  void WriteHead(const Moment& now) {
    std::vector<std::uint8_t> buf(basico::kAuditRecordMax);
    RecordBuilder b(buf);
    if (prev_tag_[0] != '\0') {
      b.Appendf("Previous: %s%s.%s\n", prev_tag_.data(), suffix_.c_str(), name_.c_str());
    }
    b.Append(banner_);
    const std::span<const std::uint8_t> record = b.Finish(now, QX_AUDIT_AVISO);
    bytes_ += static_cast<std::int64_t>(record.size());
    QX_FileWrite(file_.get(), record.data(), static_cast<std::int64_t>(record.size()), nullptr);
  }

  // Makes a new file with its head; false when there is none afterwards.
  bool StartFile(const Moment& now, const char** failure) {
    *failure = CriaHandleAudit(now);
    if (!file_.is_open()) return false;
    WriteHead(now);
    return true;
  }

  void WriteLocked(const Entry& entry, const char** failure) {
    const Moment now = Now();
    if (!file_.is_open()) {
      // A clock set back does not hold the retry up.
      const bool waiting = tried_ && now.ms >= last_attempt_ms_ &&
                           now.ms - last_attempt_ms_ < kRetryMs;
      if (waiting || !StartFile(now, failure)) return;
    } else if (++records_ >= kRecordsPerCheck) {
      records_ = 0;
      const Config config = ReadConfig();
      Apply(config);
      if (!config.on) {
        file_.Close();
        return;
      }
    }
    if (std::memcmp(tag_.data(), now.tag.data(), kDayChars) != 0 && !StartFile(now, failure)) {
      return;
    }

    RecordBuilder b(buffer_);
    b.Append(entry.data.data(), entry.data.size());
    const std::size_t data_end = b.used();
    if (entry.kind == QX_AUDIT_TRACE) {
      b.Append(" ");
      AppendSourceItem(b, entry.source);
    }
    if (last_write_ms_ > 0) b.Appendf("[Ta=%d]", static_cast<int>(last_write_ms_));
    if (flushed_) b.Append("[F=1]");
    flushed_ = false;
    if (entry.binary) {
      const std::span<std::uint8_t> data =
          std::span(buffer_).subspan(basico::kAuditOffData, data_end - basico::kAuditOffData);
      if (entry.message) MaskCardData(entry.data, data);
      ApplyMask(data);
    }
    const std::span<const std::uint8_t> record = b.Finish(now, entry.kind);

    if (max_bytes_ > 0) {
      bytes_ += static_cast<std::int64_t>(record.size());
      if (bytes_ >= max_bytes_ && std::strcmp(tag_.data(), now.tag.data()) != 0) {
        if (!StartFile(now, failure)) return;
        bytes_ += static_cast<std::int64_t>(record.size());
      }
    }

    const std::int64_t started = QX_MonotonicMs();
    QX_FileWrite(file_.get(), record.data(), static_cast<std::int64_t>(record.size()), nullptr);
    last_write_ms_ = QX_MonotonicMs() - started;

    if (flush_ && now.ms - last_flush_ms_ > flush_ms_) {
      QX_FileSync(file_.get());
      last_flush_ms_ = now.ms;
      flushed_ = true;
    }
  }

  std::mutex mutex_;
  std::string given_dir_;
  std::string suffix_;
  std::string name_;
  std::string banner_;
  qxpr::File file_;
  std::array<char, kTagSize> tag_{};
  std::array<char, kTagSize> prev_tag_{};
  int records_ = 0;
  std::int64_t bytes_ = 0;
  bool tried_ = false;
  std::int64_t last_attempt_ms_ = 0;
  std::int64_t last_flush_ms_ = 0;
  std::int64_t last_write_ms_ = 0;
  bool flushed_ = false;
  bool flush_ = false;
  std::int64_t flush_ms_ = kDefaultFlushSeconds * 1000;
  std::int64_t max_bytes_ = 0;
  std::int64_t cached_second_ = INT64_MIN;
  Moment cached_;
  std::array<std::uint8_t, basico::kAuditRecordMax> buffer_{};
};

Audit& TheAudit() {
  static Audit audit;
  return audit;
}

std::span<const std::uint8_t> Bytes(const void* data, std::size_t length) {
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), length};
}

// What an emitted record holds: text, a message dump, or other binary data.
enum class Content { kText, kMessage, kBinary };

// Emits an audit record of `kind` through the trace dispatch.
void EmitRecord(int kind, const void* data, std::size_t length, Content content,
                const char* context, const char* function, const char* file, int line,
                const char* message) {
  QX_TRACEMSG_SRC src{{"QX_TRACEMSG_SRC", nullptr}, context, function, file, line};
  QX_TRACEMSG_GRAVAAUDIT item{{TRACE_GRAVAAUDIT, &src.part}, kind, data, length,
                              content != Content::kText, content == Content::kMessage};
  QX_BasicoTraceEmite(&item.part, QX_AUDIT_NIVEL, context, function, file, line, message);
}

}  // namespace

void QX_AuditAbre(const char* dir, const char* suffix, const char* name, const char* banner,
                  std::ptrdiff_t banner_length) {
  TheAudit().Open(dir, suffix, name, banner, banner_length);
}

void QX_AuditFecha() { TheAudit().Close(); }

void QX_AuditDefineRelogio(QX_AUDIT_RELOGIO clock) {
  g_clock.store(clock != nullptr ? clock : &RealClock);
}

std::int64_t QX_AuditAgoraMs() { return g_clock.load()(); }

void QX_AuditEntrada(int level, const char* text, const char* context, const char* function,
                     const char* file, int line) {
  if (text == nullptr) text = "";
  EmitRecord(level, text, std::strlen(text), Content::kText, context, function, file, line,
             text);
}

void QX_AuditDump(char tag, std::size_t length, const void* message, const char* context,
                  const char* function, const char* file, int line) {
  EmitRecord(static_cast<unsigned char>(tag), message, message != nullptr ? length : 0,
             Content::kMessage, context, function, file, line, "");
}

void QX_AuditRegistro(int kind, const void* data, std::size_t length, const char* context,
                      const char* function, const char* file, int line) {
  EmitRecord(kind, data, data != nullptr ? length : 0, Content::kBinary, context, function, file,
             line, "");
}

void erro_consist(const char* text) {
  std::array<char, 512> line;
  QX_StrPrintf(line.data(), line.size(), "Erro Consistencia: %s\n", text != nullptr ? text : "");
  QX_AuditEntrada(QX_AUDIT_ERRO, line.data(), kCategory, "erro_consist", __FILE__, __LINE__);
}

QX_RESULT QX_BasicoTraceEmite(QX_TRACEPART* first, int level, const char* context,
                              const char* function, const char* file, int line,
                              const char* message) {
  if (context == nullptr) context = "";
  QX_TRACEMSG_SRC src{{"QX_TRACEMSG_SRC", nullptr}, context, function, file, line};
  const QX_TRACEMSG record{"QX_TRACEMSG",
                           first != nullptr ? first : &src.part,
                           context,
                           message != nullptr ? message : "",
                           file,
                           line,
                           level};
  QX_TraceEmit(&record);
  return QX_OK;
}

void QX_AuditTrataRegistro(const QX_TRACEMSG* record) {
  if (record == nullptr || record->attachments == nullptr ||
      std::strcmp(record->attachments->kind, TRACE_GRAVAAUDIT) != 0) {
    return;
  }
  const auto* item = reinterpret_cast<const QX_TRACEMSG_GRAVAAUDIT*>(record->attachments);
  const QX_TRACEPART* next = item->part.next;
  const QX_TRACEMSG_SRC* source = nullptr;
  if (next != nullptr && std::strcmp(next->kind, "QX_TRACEMSG_SRC") == 0) {
    source = reinterpret_cast<const QX_TRACEMSG_SRC*>(next);
  }
  TheAudit().Write(
      {item->kind, Bytes(item->data, item->length), source, item->binary, item->message});
}

void QX_AuditGravaTexto(int kind, const char* text) {
  if (text == nullptr) text = "";
  TheAudit().Write({kind, Bytes(text, std::strlen(text)), nullptr, false, false});
}

QX_RESULT QX_AuditMascaraInicia(std::size_t body_offset) {
  t_mask = QX_AUDIT_MASCARA{};
  t_mask.base = body_offset;
  return QX_OK;
}

QX_RESULT QX_AuditMascaraAdiciona(std::size_t offset, std::size_t length) {
  QX_AUDIT_MASCARA& m = t_mask;
  if (m.quantas == m.faixas.size()) {
    m.excedeu = true;
    return QX_ENOSPC;
  }
  m.faixas[m.quantas++] = {offset, length};
  return QX_OK;
}

void QX_AuditMascaraLimpa() { t_mask = QX_AUDIT_MASCARA{}; }

QX_AUDIT_MASCARA QX_AuditMascaraCopia() { return t_mask; }

void QX_AuditMascaraRestaura(const QX_AUDIT_MASCARA& mascara) {
  t_mask = mascara;
  // A count the list cannot hold is taken as a list that overflowed: everything is masked.
  if (t_mask.quantas > t_mask.faixas.size()) {
    t_mask.quantas = t_mask.faixas.size();
    t_mask.excedeu = true;
  }
}

namespace basico {

QX_RESULT AuditLeRegistro(std::span<const std::uint8_t> bytes, std::size_t* pos,
                          AuditRecordView* out) {
  if (pos == nullptr || out == nullptr) return QX_EINVAL;
  if (*pos >= bytes.size()) return QX_ENODATA;
  const std::span<const std::uint8_t> rest = bytes.subspan(*pos);
  std::uint16_t length = 0;
  if (qxpr::TryLoadLE16(rest, kAuditOffLength, &length) != QX_OK) return QX_EBADMSG;
  const std::size_t total = std::size_t{length} + 2;
  if (total < kAuditOffData || total > rest.size()) return QX_EBADMSG;
  out->time = std::string_view(reinterpret_cast<const char*>(rest.data()) + kAuditOffTime,
                               kAuditTimeSize);
  out->kind = rest[kAuditOffKind];
  out->data = rest.subspan(kAuditOffData, total - kAuditOffData);
  *pos += total;
  return QX_OK;
}

}  // namespace basico
