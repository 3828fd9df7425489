// File states, headers and the opening of a transaction's files.
#include "nbibllog/log_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "biblkovra/pause.h"
#include "nbibllog/log_header.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/log_placement.h"
#include "nbibllog/sync_group.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

// How long a "file replaced" alert for one file stays quiet.
constexpr std::int64_t kReplacedQuietMs = 60000;

// Seconds after which a transaction counts as one of a past day.
constexpr std::time_t kPastDaySeconds = 86400;

using StateKey = std::array<char, sizeof(FileStateRecord::key)>;

StateKey MakeStateKey(const LogDefinition& def, const LogKey& key) {
  StateKey k{};
  std::snprintf(k.data(), k.size(), "%.8s%.8s%.8s%04d", key.company.data(), key.terminal.data(),
                key.date.data(), def.type);
  for (char& c : k) c = static_cast<char>(qxpr::FoldCase(static_cast<unsigned char>(c)));
  return k;
}

void CopyOut(const FileStateRecord& r, LogFileState* s) {
  s->log_path = r.log_path;
  s->log_identity = r.log_identity;
  s->ext_path = r.ext_path;
  s->ext_identity = r.ext_identity;
  s->flags = r.flags;
  s->nsu_base = r.nsu_base;
  s->minimum_index = r.minimum_index;
  s->log_record = r.log_record;
  s->ext_record = r.ext_record;
  s->from_header = r.from_header;
  s->log_folder_synced = r.log_folder_synced;
  s->ext_folder_synced = r.ext_folder_synced;
}

void CopyIn(const LogFileState& s, FileStateRecord* r) {
  std::snprintf(r->log_path, sizeof r->log_path, "%s", s.log_path.c_str());
  std::snprintf(r->ext_path, sizeof r->ext_path, "%s", s.ext_path.c_str());
  r->log_identity = s.log_identity;
  r->ext_identity = s.ext_identity;
  r->flags = s.flags;
  r->nsu_base = s.nsu_base;
  r->minimum_index = s.minimum_index;
  r->log_record = s.log_record;
  r->ext_record = s.ext_record;
  r->from_header = s.from_header;
  r->log_folder_synced = s.log_folder_synced;
  r->ext_folder_synced = s.ext_folder_synced;
}

// A copy of the state of `key`, made (empty) when new. QX_ENOMEM when the table refuses it.
QX_RESULT LoadFileState(QX_LogContexto* ctx, const StateKey& k, LogFileState* state) {
  auto* r = static_cast<FileStateRecord*>(BK_RadixGet(ctx->states, k.data()));
  if (r == nullptr) return QX_ENOMEM;
  CopyOut(*r, state);
  BK_RadixDecreaseCounter(r);
  return QX_OK;
}

// True once per `quiet_ms` for the alert `name`: due entries of the context's queue are taken
// off first, and a name still queued keeps the alert quiet.
bool AlertDue(BK_TIMEDQUEUE* alerts, const std::string& name, std::int64_t quiet_ms) {
  void* data = nullptr;
  while (BK_TimedQueueTake(alerts, &data, 0) == QX_OK) BK_TimedQueueFree(data);
  if (BK_TimedQueueFind(alerts, name.c_str(), BK_TQ_EXACT)) return false;
  BK_TimedQueuePut(alerts, name.c_str(), nullptr, 0, quiet_ms);
  return true;
}

// Writes the header of `file` with the state's values and `record_length`, over the first
// min(record length, 120) bytes.
QX_RESULT WriteHeader(QX_FILE* file, const LogKey& key, const LogFileState& s,
                      std::uint32_t record_length) {
  const HeaderBytes h =
      BuildHeader(key.date.data(), {s.flags, s.nsu_base, s.minimum_index, record_length});
  const std::size_t n = std::min<std::size_t>(record_length, h.size());
  return WriteRecordAt(file, 0, std::span(h).first(n));
}

// The first 120 bytes of `file`; all zero when fewer come back.
HeaderBytes ReadHeader(QX_FILE* file) {
  HeaderBytes h{};
  std::int64_t done = 0;
  if (QX_FileReadAt(file, 0, h.data(), static_cast<std::int64_t>(h.size()), &done) != QX_OK ||
      done != static_cast<std::int64_t>(h.size()))
    h.fill(0);
  return h;
}

// What one status query of an open file tells an operation: a stable 64-bit identity (0 when
// unknown) and the size.
struct Seen {
  std::uint64_t identity = 0;
  std::uint64_t size = 0;
};

Seen StatusOf(QX_FILE* file) {
  QX_FILE_STATUS st{};
  if (QX_FileStatusOf(file, QX_STATUS_IDENTITY | QX_STATUS_SIZE, &st) != QX_OK) return {};
  const std::uint64_t id = (st.index * 0x9E3779B97F4A7C15ull) ^ st.volume;
  return {id != 0 ? id : 1, st.size < 0 ? 0 : static_cast<std::uint64_t>(st.size)};
}

// DetectaMudancasFileIndex: remembers the identity `id` of the open file and traces (at most
// once a minute per file) a file replaced since it was last seen. True when the remembered
// identity changed.
bool DetectReplaced(QX_LogContexto* ctx, std::uint64_t id, const std::string& path,
                    std::uint64_t* remembered) {
  if (id == 0 || id == *remembered) return false;
  if (*remembered != 0 && AlertDue(ctx->alerts, path + "2", kReplacedQuietMs))
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kTraceCategory,
                  "ALERTA: Arquivo '%s' foi sobrescrito por um processo externo ao Kovra",
                  path.c_str());
  *remembered = id;
  return true;
}

std::uint64_t SizeOf(QX_FILE* file) {
  QX_FILE_STATUS st{};
  if (QX_FileStatusOf(file, QX_STATUS_SIZE, &st) != QX_OK || st.size < 0) return 0;
  return static_cast<std::uint64_t>(st.size);
}

// What the locating of one file state needs beyond its arguments: the nesting of previous-day
// look-ups, which stop after one day.
struct LocateCall {
  QX_LogContexto* ctx;
  const LogDefinition& def;
  int depth;
};

QX_RESULT Locate(LocateCall& call, const LogKey& key, LogFileState* state);

// The previous day's LOG file of a 1M file (see NewFileBase).
bool PreviousDay(void* user, const LogKey& previous, LogFileState* state,
                 std::uint64_t* record_count) {
  auto* outer = static_cast<LocateCall*>(user);
  LocateCall call{outer->ctx, outer->def, outer->depth + 1};
  LogKey k = previous;
  k.read = true;
  if (Locate(call, k, state) != QX_OK) return false;
  QX_FILE_STATUS st{};
  if (QX_FileStatus(state->log_path.c_str(), QX_STATUS_SIZE, &st) != QX_OK) return false;
  *record_count = RecordCount(static_cast<std::uint64_t>(st.size), state->log_record);
  return true;
}

// The flags a new file of a placement gets under the configuration: for a file placed new, its
// kind; for a day's existing file (whose kind carries no numbering), the placement bits of its
// kind with the numbering the new-file rules give now, asked on first need only, since a group
// rule asks the configuration for the company's group.
class NewFileFlags {
 public:
  // A file placed new (or a state whose flags are a new file's): `kind` is complete.
  explicit NewFileFlags(std::uint32_t kind) : value_(kind), known_(true) {}
  // A day's existing file of `kind`, located with the flags word `f`.
  NewFileFlags(const LogDefinition& def, const LogKey& key, std::uint32_t kind, std::uint32_t f)
      : def_(&def), key_(&key), f_(f), value_(kind) {}

  // The complete flags; the new-file rules are asked on the first call that needs them.
  std::uint32_t Get() {
    if (!known_) {
      value_ = (value_ & ~kNumberingFlags) | NewFileNumbering(*def_, *key_, f_);
      known_ = true;
    }
    return value_;
  }

  // The placement bits alone, which never need the new-file rules asked.
  std::uint32_t PlacementBits() const { return value_ & ~kNumberingFlags; }

 private:
  const LogDefinition* def_ = nullptr;
  const LogKey* key_ = nullptr;
  std::uint32_t f_ = 0;
  std::uint32_t value_;
  bool known_ = false;
};

// The values of a new file with `flags`.
void NewFileValues(LocateCall& call, const LogKey& key, std::uint32_t flags, LogFileState* s) {
  s->flags = flags;
  s->nsu_base = NewFileBase(key, flags, call.depth == 0 ? PreviousDay : nullptr, &call);
  s->minimum_index = MinimumIndex(call.ctx->nsu, key.date.data(), flags);
  s->log_record = call.def.main_size;
  s->ext_record = call.def.ext_size;
}

std::uint32_t OrDefined(std::uint32_t legacy, std::uint32_t defined) {
  return legacy != 0 ? legacy : defined;
}

// The two headers of a pair of open files and the size of the LOG file.
struct ReadHeaders {
  HeaderBytes log;
  HeaderBytes ext;
  std::uint64_t log_size;
};

// The values of a LOG file whose header must be rewritten (`recognised`: a header of this log
// whose digest is wrong or whose date is unreadable; otherwise bytes of no known version). A
// file without records takes the values of a new file. A file holding records was numbered by
// its header, and keeps that numbering: the marks and base, when still there, say it had a
// base (500K, or 1M when so configured); a recognised header without them was a day-mode one.
// Bytes of no known version without marks leave the configuration to decide. The minimum
// index is the configuration's, as for a new file.
void RepairValues(LocateCall& call, const LogKey& key, NewFileFlags& fresh, const ReadHeaders& h,
                  bool recognised, std::uint32_t record_length, LogFileState* s) {
  std::uint32_t flags = fresh.Get();
  std::uint32_t marked_base = 0;
  const bool marked = HeaderMarkedBase(h.log, &marked_base);
  const bool holds_records = h.log_size > record_length;
  if (holds_records && marked && !(flags & (kFlag500K | kFlag1M))) flags |= kFlag500K;
  if (holds_records && recognised && !marked) flags &= ~kNumberingFlags;
  NewFileValues(call, key, flags, s);
  if (holds_records && marked) s->nsu_base = marked_base;
}

// CallbackDefinicaoLog: the state from the two headers; true when they must be rewritten.
bool TakeHeaders(LocateCall& call, const LogKey& key, NewFileFlags& fresh, const ReadHeaders& h,
                 LogFileState* s) {
  const LegacyLengths legacy = LegacyRecordLengths(call.def.type);
  HeaderValues v;
  bool rewrite = true;
  switch (ParseHeader(h.log, &v)) {
    case HeaderState::kNoDate:
      RepairValues(call, key, fresh, h, HeaderHasVersion(h.log), call.def.main_size, s);
      break;
    case HeaderState::kValid:
      s->flags = v.flags;
      s->nsu_base = v.nsu_base;
      s->minimum_index = v.minimum_index;
      s->log_record = v.record_length != 0 ? v.record_length : call.def.main_size;
      rewrite = false;
      break;
    case HeaderState::kDamaged: {
      QX_TRACE_TEXT(QX_TRACE_NOTICE, kTraceCategory, "Arquivo '%s' com cabecalho corrompido",
                    s->log_path.c_str());
      const std::uint32_t length = OrDefined(legacy.main, call.def.main_size);
      RepairValues(call, key, fresh, h, true, length, s);
      s->log_record = length;
      break;
    }
    case HeaderState::kLegacy: {
      std::uint32_t base = 0;
      const bool is_500k = LegacyHeader500K(h.log, &base);
      s->flags = fresh.PlacementBits() | (is_500k ? std::uint32_t{kFlag500K} : 0u);
      s->nsu_base = base;
      s->minimum_index = MinimumIndex(call.ctx->nsu, key.date.data(), s->flags);
      s->log_record = OrDefined(legacy.main, call.def.main_size);
      break;
    }
  }
  s->ext_record = 0;
  s->from_header = true;
  if (!call.def.HasExtension()) return rewrite;
  switch (ParseHeader(h.ext, &v)) {
    case HeaderState::kNoDate: s->ext_record = call.def.ext_size; break;
    case HeaderState::kValid:
      s->ext_record = v.record_length != 0 ? v.record_length : call.def.ext_size;
      break;
    case HeaderState::kDamaged:
    case HeaderState::kLegacy:
      s->ext_record = OrDefined(legacy.ext, call.def.ext_size);
      rewrite = true;
      break;
  }
  return rewrite;
}

// Takes the state from the headers of the open, locked `log` and `ext` (null: none) and, when
// they must be rewritten and the log may write, rewrites both.
void TakeFileHeaders(LocateCall& call, const LogKey& key, NewFileFlags& fresh, QX_FILE* log,
                     QX_FILE* ext, LogFileState* s) {
  const ReadHeaders h{ReadHeader(log), ext != nullptr ? ReadHeader(ext) : HeaderBytes{},
                      SizeOf(log)};
  if (TakeHeaders(call, key, fresh, h, s) && !call.def.read_only) {
    WriteHeader(log, key, *s, s->log_record);
    if (ext != nullptr) WriteHeader(ext, key, *s, s->ext_record);
  }
}

// DefineCorrente: the state of the placed files, from their headers when the LOG file exists
// (repairing them when they must be rewritten), else the new-file values. `f` is the flags
// word the files were placed with.
QX_RESULT DefineCurrent(LocateCall& call, const LogKey& key, const Placement& p, std::uint32_t f,
                        LogFileState* s) {
  s->log_path = p.log_path.data();
  s->ext_path = call.def.HasExtension() ? p.ext_path.data() : "";
  if (!QX_PathExists(s->log_path.c_str())) {
    NewFileValues(call, key, p.kind, s);
    s->from_header = false;
    return QX_OK;
  }
  const bool read_only = call.def.read_only;
  OpenFile log;
  if (log.Open(s->log_path.c_str(), FileUse::kRead, read_only, kShortLingerMs) != QX_OK) {
    QX_TRACE_TEXT(QX_TRACE_FAILURE, kTraceCategory, "Erro ao manipular o cabecalho do arquivo '%s'",
                  s->log_path.c_str());
    return QX_ENOENT;
  }
  // An EXT file that cannot be opened or locked counts as one with an empty header.
  OpenFile ext;
  if (call.def.HasExtension())
    static_cast<void>(ext.Open(s->ext_path.c_str(), FileUse::kRead, read_only, kShortLingerMs));
  // A file placed new by this call was created by another writer since: its kind is complete.
  NewFileFlags fresh = p.found ? NewFileFlags(call.def, key, p.kind, f) : NewFileFlags(p.kind);
  TakeFileHeaders(call, key, fresh, log.handle(), ext.is_open() ? ext.handle() : nullptr, s);
  return QX_OK;
}

QX_RESULT Locate(LocateCall& call, const LogKey& key, LogFileState* state) {
  const StateKey k = MakeStateKey(call.def, key);
  QX_RESULT rc = LoadFileState(call.ctx, k, state);
  if (rc != QX_OK || !state->log_path.empty()) return rc;

  const std::uint32_t f = static_cast<std::uint32_t>(call.def.placement_mode) |
                          PlacementNumberingFlags(call.def.type, call.def.default_500k);
  Placement p;
  rc = PlaceFiles(call.def, key, f, &p);
  if (rc != QX_OK) return rc;
  rc = DefineCurrent(call, key, p, f, state);
  if (rc != QX_OK) return rc;
  return StoreFileState(call.ctx, call.def, key, *state);
}

std::time_t ToEpochUtc(const QX_TIME& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return timegm(&tm);
}

// The chronological skip of a 500K file with the skip bit; true when both headers were
// rewritten with a new minimum index.
bool RunSkip(QX_FILE* log, QX_FILE* ext, const LogKey& key, LogFileState* s, bool read_only) {
  if ((s->flags & (kFlag500K | kFlagSkip)) != (kFlag500K | kFlagSkip)) return false;
  QX_FILE_STATUS st{};
  if (QX_FileStatusOf(log, QX_STATUS_WRITE_TIME, &st) != QX_OK) return false;
  if (!ChronologicalSkip(s, key, ToEpochUtc(st.write_time), SkipIntervalHours())) return false;
  if (!read_only) {
    WriteHeader(log, key, *s, s->log_record);
    if (ext != nullptr) WriteHeader(ext, key, *s, s->ext_record);
  }
  return true;
}

}  // namespace

QX_RESULT LocateFiles(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                      LogFileState* state) {
  LocateCall call{ctx, def, 0};
  return Locate(call, key, state);
}

QX_RESULT StoreFileState(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                         const LogFileState& state) {
  if (state.log_path.size() >= kStatePathSize || state.ext_path.size() >= kStatePathSize)
    return QX_ENAMETOOLONG;
  const StateKey k = MakeStateKey(def, key);
  auto* r = static_cast<FileStateRecord*>(BK_RadixGet(ctx->states, k.data()));
  if (r == nullptr) return QX_ENOMEM;
  CopyIn(state, r);
  BK_RadixDecreaseCounter(r);
  return QX_OK;
}

QX_RESULT OpenFile::Open(const char* path, FileUse use, bool read_only, std::uint32_t linger_ms) {
  Close();
  if (read_only) {
    if (use == FileUse::kWrite) return QX_EACCES;
    return BK_SharedFileOpenPrivate(private_.get(), path, QX_FILE_READ | QX_FILE_OPEN_EXISTING,
                                    nullptr, linger_ms);
  }
  const std::uint32_t creation =
      use == FileUse::kWrite ? QX_FILE_OPEN_ALWAYS : QX_FILE_OPEN_EXISTING;
  QX_RESULT rc =
      BK_SharedFileOpen(&shared_, path, QX_FILE_READWRITE | creation, nullptr, linger_ms);
  if (rc != QX_OK) {
    shared_ = nullptr;
    return rc;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (attempt > 0) BK_Pausa(kLockWaitMs);
    rc = lock_.Lock(BK_SharedFileHandle(shared_), 0, 1);
    if (rc != QX_EACCES) break;
  }
  if (rc != QX_OK) Close();
  return rc;
}

void OpenFile::Close() {
  lock_.Unlock();
  if (shared_ != nullptr) {
    BK_SharedFileRelease(shared_);
    shared_ = nullptr;
  }
  if (private_.is_open()) BK_SharedFileReleasePrivate(private_.get());
}

QX_FILE* OpenFile::handle() {
  return shared_ != nullptr ? BK_SharedFileHandle(shared_) : private_.get();
}

QX_RESULT OpenFile::StillNamed() {
  return shared_ != nullptr ? BK_SharedFileLinked(shared_) : QX_OK;
}

QX_RESULT OperationFiles::StillNamed() {
  const QX_RESULT rc = log_.StillNamed();
  return rc != QX_OK ? rc : ext_.StillNamed();
}

QX_RESULT OperationFiles::Open(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                               LogFileState* state, FileUse use, bool insert) {
  const bool read_only = def.read_only;
  const bool past = std::time(nullptr) - key.time > kPastDaySeconds;
  const std::uint32_t linger = past ? kShortLingerMs : def.linger_ms;
  QX_RESULT rc = log_.Open(state->log_path.c_str(), use, read_only, linger);
  if (rc == QX_ENOENT && use == FileUse::kWrite && !read_only) {
    // The day's folder is made when its first file is: the handles of later operations linger.
    const qxpr::PathParts parts = qxpr::SplitPath(state->log_path);
    if (!parts.dir.empty() && QX_DirCreate(std::string(parts.dir).c_str(), true) == QX_OK) {
      const qxpr::PathParts above = qxpr::SplitPath(parts.dir);
      made_dir_ = above.dir.empty() ? "." : std::string(above.dir);
    }
    rc = log_.Open(state->log_path.c_str(), use, read_only, linger);
  }
  if (rc != QX_OK) return rc;
  const Seen log_seen = StatusOf(log_.handle());
  bool changed = DetectReplaced(ctx, log_seen.identity, state->log_path, &state->log_identity);
  Seen ext_seen;
  if (state->ext_record > 0) {
    rc = ext_.Open(state->ext_path.c_str(), use, read_only, linger);
    if (rc != QX_OK && use == FileUse::kWrite) return rc;
    if (rc == QX_OK) {
      ext_seen = StatusOf(ext_.handle());
      changed |= DetectReplaced(ctx, ext_seen.identity, state->ext_path, &state->ext_identity);
    }
  }
  // A state placed before its file existed holds values worked out then (a 1M base from the
  // previous day's file, a 500K base from the time of day): another writer, in this process
  // under another terminal or in another process, may have created the file meanwhile with
  // values of its own. Its header, read under the lock, is what numbers the file.
  const bool reread = !state->from_header && log_seen.size > 0;
  if (reread) {
    LocateCall call{ctx, def, 0};
    NewFileFlags fresh(state->flags);
    TakeFileHeaders(call, key, fresh, log(), ext(), state);
  }
  if (!state->from_header) changed = true;
  state->from_header = true;  // now, or with the header written below
  const bool skipped = insert && RunSkip(log(), ext(), key, state, read_only);
  changed |= skipped;

  const bool remeasure = skipped || reread;
  log_size_ = remeasure ? SizeOf(log()) : log_seen.size;
  if (log_size_ < state->log_record && !read_only) {
    WriteHeader(log(), key, *state, state->log_record);
    log_size_ = SizeOf(log());
  }
  if (ext() != nullptr) {
    ext_size_ = remeasure ? SizeOf(ext()) : ext_seen.size;
    if (ext_size_ < state->ext_record && !read_only) {
      WriteHeader(ext(), key, *state, state->ext_record);
      ext_size_ = SizeOf(ext());
    }
  }
  if (changed) StoreFileState(ctx, def, key, *state);
  return QX_OK;
}

namespace {

// The folder of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const qxpr::PathParts parts = qxpr::SplitPath(path);
  return parts.dir.empty() ? std::string(".") : std::string(parts.dir);
}

}  // namespace

bool OperationFiles::CoverWithGroup(SyncGroup& group, const LogFileState& state, bool log_owed,
                                    bool ext_owed) {
  if (group.Covers(log()) != QX_OK || (ext() != nullptr && group.Covers(ext()) != QX_OK))
    return false;
  const std::string log_folder = FolderOf(state.log_path);
  if (log_owed && group.CoversFolder(log_folder.c_str()) != QX_OK) return false;
  if (ext_owed) {
    const std::string ext_folder = FolderOf(state.ext_path);
    if (ext_folder != log_folder && group.CoversFolder(ext_folder.c_str()) != QX_OK) return false;
  }
  return made_dir_.empty() || group.CoversFolder(made_dir_.c_str()) == QX_OK;
}

QX_RESULT OperationFiles::Sync(LogFileState* state, bool* changed, SyncGroup* group) {
  *changed = false;
  const bool log_owed = state->log_folder_synced != state->log_identity;
  const bool ext_owed = ext() != nullptr && state->ext_folder_synced != state->ext_identity;
  const auto folder = [](const std::string& path) { return FolderOf(path); };
  if (group != nullptr && CoverWithGroup(*group, *state, log_owed, ext_owed)) {
    state->log_folder_synced = state->log_identity;
    if (ext() != nullptr) state->ext_folder_synced = state->ext_identity;
    *changed = log_owed || ext_owed;
    return QX_OK;
  }
  QX_RESULT rc = QX_FileDataSync(log());
  if (rc == QX_OK && ext() != nullptr) rc = QX_FileDataSync(ext());
  if (rc != QX_OK) return rc;
  std::string synced;
  if (log_owed) {
    synced = folder(state->log_path);
    if ((rc = QX_DirSync(synced.c_str())) != QX_OK) return rc;
  }
  if (ext_owed && folder(state->ext_path) != synced &&
      (rc = QX_DirSync(folder(state->ext_path).c_str())) != QX_OK) {
    return rc;
  }
  if (!made_dir_.empty() && (rc = QX_DirSync(made_dir_.c_str())) != QX_OK) return rc;
  state->log_folder_synced = state->log_identity;
  if (ext() != nullptr) state->ext_folder_synced = state->ext_identity;
  *changed = log_owed || ext_owed;
  return QX_OK;
}

namespace {

// One record transfer (`call` is QX_FileReadAt or QX_FileWriteAt) with its retries: a short
// transfer counts as QX_EILSEQ.
template <typename Call, typename Byte>
QX_RESULT TransferRecord(Call call, QX_FILE* file, std::int64_t offset, std::span<Byte> bytes) {
  if (file == nullptr) return QX_ENOENT;
  QX_RESULT rc = QX_OK;
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    if (attempt > 0) BK_Pausa(kTransferWaitMs);
    std::int64_t done = 0;
    rc = call(file, offset, bytes.data(), static_cast<std::int64_t>(bytes.size()), &done);
    if (rc == QX_OK && done == static_cast<std::int64_t>(bytes.size())) return QX_OK;
    if (rc == QX_OK) rc = QX_EILSEQ;
  }
  return rc;
}

}  // namespace

QX_RESULT ReadRecordAt(QX_FILE* file, std::int64_t offset, std::span<std::uint8_t> out) {
  return TransferRecord(QX_FileReadAt, file, offset, out);
}

QX_RESULT WriteRecordAt(QX_FILE* file, std::int64_t offset, std::span<const std::uint8_t> data) {
  return TransferRecord(QX_FileWriteAt, file, offset, data);
}

}  // namespace nbibllog
