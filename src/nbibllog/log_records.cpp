// Insert, read and rewrite of transaction records.
#include "nbibllog/log_records.h"

#include "basico/bootstrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "nbibllog/log_files.h"
#include "nbibllog/log_fill.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/log_scramble.h"
#include "protection/legacy_seal.h"
#include "qxpr/byte_order.h"
#include "qxpr/text.h"

namespace nbibllog {
namespace {

// File states unused this long are dropped at every 1000th insert.
constexpr std::uint32_t kStateIdleSeconds = 28800;
constexpr std::uint64_t kSweepEvery = 1000;

enum : int { kMirrorInsert = 0, kMirrorRewrite = 1 };

// The operation's copies of a transaction's records: what is sealed, scrambled and written, or
// read, unscrambled and unsealed, never the caller's buffers.
struct Records {
  std::vector<std::uint8_t> main;
  std::vector<std::uint8_t> ext;  // empty while the operation has no extension record

  explicit Records(const LogDefinition& def) : main(def.main_size) {}

  // The bytes of `field` in its record; empty when absent or its record is not at hand.
  std::span<std::uint8_t> Field(const QX_LogCampo& field) {
    std::vector<std::uint8_t>& r = field.principal ? main : ext;
    if (field.length <= 0 || static_cast<std::size_t>(field.offset + field.length) > r.size())
      return {};
    return std::span(r).subspan(static_cast<std::size_t>(field.offset),
                                static_cast<std::size_t>(field.length));
  }
};

bool ParseTwo(const char* t, int lo, int hi, int* out) {
  if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return false;
  *out = (t[0] - '0') * 10 + (t[1] - '0');
  return *out >= lo && *out <= hi;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void CopyText(std::span<char> dst, const char* src, std::size_t max) {
  std::fill(dst.begin(), dst.end(), '\0');
  if (src != nullptr) std::memcpy(dst.data(), src, strnlen(src, max));
}

// The seal's view of a record: company, terminal and key byte from the record's own fields.
QX_LEGADO_REGISTRO SealRecord(const LogDefinition& def, Records& r) {
  QX_LEGADO_REGISTRO rec{};
  const auto company = r.Field(def.Field(QX_LOG_CAMPO_EMPRESA));
  const auto terminal = r.Field(def.Field(QX_LOG_CAMPO_TERMINAL));
  const auto key_byte = r.Field(def.Field(QX_LOG_CAMPO_CHAVE));
  std::copy_n(company.begin(), std::min(company.size(), rec.company.size()), rec.company.begin());
  std::copy_n(terminal.begin(), std::min(terminal.size(), rec.terminal.size()),
              rec.terminal.begin());
  rec.key_byte = key_byte.empty() ? 0 : key_byte[0];
  rec.log_type = def.type;
  rec.trace_sealing = QX_BasicoTipoModulo() == 5;  // modules of kind 5 trace every step
  return rec;
}

QX_VOLTAGE_CAMPO PairSide(const QX_LogCampo& side, Records& r) {
  std::vector<std::uint8_t>& rec = side.principal ? r.main : r.ext;
  if (side.length <= 0 || rec.empty()) return {nullptr, 0, 0, 0};
  return {rec.data(), rec.size(), side.offset, side.length};
}

// Seals (before a write) or unseals (after a read) the protected pairs of the records.
void SealPairs(const LogDefinition& def, Records& r, bool seal) {
  if (def.pairs.empty()) return;
  const QX_LEGADO_REGISTRO rec = SealRecord(def, r);
  std::vector<QX_VOLTAGE_PAR> pairs;
  for (const ProtectedPair& p : def.pairs) {
    QX_VOLTAGE_PAR pair{PairSide(p.plain, r), PairSide(p.protected_copy, r)};
    QX_VoltageParAjusta(&pair);
    pairs.push_back(pair);
  }
  if (seal)
    EncryptLegadoVoltage(&rec, pairs.data(), pairs.size());
  else
    DecryptLegadoVoltage(&rec, pairs.data(), pairs.size());
}

// The record type (D2) and company (D1) checks of a read.
// The company check is lifted for searches over all companies and for group files.
bool PassesChecks(const LogDefinition& def, const LogFileState& state, const LogKey& key,
                  bool all_companies, Records& r) {
  const auto type = r.Field(def.Field(QX_LOG_CAMPO_TIPO));
  if (type.size() == 1 && type[0] != (def.type & 0xFF)) return false;
  if (type.size() == 2 && qxpr::LoadLE16(type, 0) != def.type) return false;
  if (all_companies || (state.flags & kFlagGroup)) return true;
  const auto company = r.Field(def.Field(QX_LOG_CAMPO_EMPRESA));
  if (company.empty()) return true;
  const auto* text = reinterpret_cast<const char*>(company.data());
  const std::string_view stored(text, strnlen(text, company.size()));
  const std::string_view wanted(key.company.data());
  return def.company_nocase ? qxpr::CaseCompare(stored, wanted) == 0 : stored == wanted;
}

// The length of the records written to and read from a file: the defined one, or the file's
// when that is shorter.
std::uint32_t Transfer(std::uint32_t defined, std::uint32_t file) {
  return std::min(defined, file);
}

void Mirror(QX_LogContexto* ctx, const LogKey& key, const Records& r, int op, int espelho) {
  if (QX_LOG_ESPELHO hook = MirrorHook()) hook(ctx, key, r.main, r.ext, op, espelho);
}

// Everything an operation holds: the context (definition locked shared), key, file state and
// open files.
struct Operation {
  QX_LogContexto* ctx;
  std::shared_lock<std::shared_mutex> lock;
  const LogDefinition& def;
  LogKey key{};
  LogFileState state{};
  OperationFiles files;

  explicit Operation(QX_LogContexto* c)
      : ctx(c), lock(c->definition_lock), def(c->def) {}

  // Builds the key, locates and opens the files.
  QX_RESULT Start(const char* company, const char* terminal, const char* nsu, const char* mmdd,
                  FileUse use, bool insert) {
    QX_RESULT rc = BuildKey(def, company, terminal, nsu, mmdd, use == FileUse::kRead, &key);
    if (rc == QX_OK) rc = LocateFiles(ctx, def, key, &state);
    if (rc == QX_OK) rc = files.Open(ctx, def, key, &state, use, insert);
    return rc;
  }

  std::uint32_t MainLength() const { return Transfer(def.main_size, state.log_record); }
  std::uint32_t ExtLength() const { return Transfer(def.ext_size, state.ext_record); }

  // The index addressed by key.nsu.
  QX_RESULT IndexOfKey(std::uint32_t* i) const {
    return IndexOfNsu(state, RecordCount(files.log_size(), state.log_record), key, i);
  }

  // Copies the caller's records in (a missing extension counts as zeros), with an extension
  // only when the file has one, and seals them.
  void TakeRecords(Records& r, const void* main, const void* ext, bool with_ext) const {
    std::memcpy(r.main.data(), main, def.main_size);
    if (with_ext) {
      r.ext.assign(def.ext_size, 0);
      if (ext != nullptr) std::memcpy(r.ext.data(), ext, def.ext_size);
    }
  }

  // Scrambles the extension and writes it as record `index`.
  QX_RESULT WriteExt(Records& r, std::uint32_t index) {
    const std::uint32_t len = ExtLength();
    const auto bytes = r.Field(def.scrambled[1]);
    ScrambleDigits(bytes);
    return WriteRecordAt(files.ext(), static_cast<std::int64_t>(index) * len,
                         std::span(r.ext).first(std::min<std::size_t>(len, r.ext.size())));
  }

  QX_RESULT WriteMain(Records& r, std::uint32_t index) {
    ScrambleDigits(r.Field(def.scrambled[0]));
    return WriteRecordAt(files.log(), static_cast<std::int64_t>(index) * state.log_record,
                         std::span(r.main).first(MainLength()));
  }

  // With a durable context, waits until the records written are on stable storage; a failed
  // sync is the operation's answer (the records may or may not have reached the disk).
  QX_RESULT SyncIfDurable() {
    if (!ctx->durable.load()) return QX_OK;
    bool changed = false;
    const QX_RESULT rc = files.Sync(&state, &changed, ctx->group.load());
    if (changed) StoreFileState(ctx, def, key, state);
    return rc;
  }

  bool FileHasExt() const { return def.HasExtension() && state.ext_record > 0; }
  std::uint64_t ExtCount() const { return RecordCount(files.ext_size(), ExtLength()); }
};

QX_LogContexto* DefinedContext(QX_LogContexto* given) {
  QX_LogContexto* ctx = ContextOrDefault(given);
  if (ctx == nullptr) return nullptr;
  std::shared_lock lock(ctx->definition_lock);
  return ctx->def.defined ? ctx : nullptr;
}

std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

QX_RESULT Insert(Operation& op, void* caller_main, const void* caller_ext, int espelho,
                 std::span<const QX_LogPreenche> fill) {
  const LogDefinition& def = op.def;
  std::uint32_t i =
      NextIndex(RecordCount(op.files.log_size(), op.state.log_record), op.state.minimum_index);
  ExhaustionWarning(op.ctx->alerts, op.state, i);
  DumpIndex(op.ctx->nsu, op.state, op.key, i);
  QX_RESULT rc = GenerateNsu(&i, op.state, &op.key);
  if (rc != QX_OK) return rc;
  ApplyFillList(fill, op.key, UtcNow());

  auto* main = static_cast<std::uint8_t*>(caller_main);
  const QX_LogCampo& d10 = def.Field(QX_LOG_CAMPO_GRAVACOES);
  if (d10.length > 0 && d10.principal) main[d10.offset] = 1;
  Records r(def);
  const bool with_ext = op.FileHasExt();
  std::uint32_t ext_index = 0;
  if (with_ext) {
    const std::uint64_t count = op.ExtCount();
    if (count > UINT32_MAX) return QX_ENOBUFS;
    ext_index = static_cast<std::uint32_t>(count);
    qxpr::StoreLE32(std::span(main, def.main_size), def.ext_index_offset, ext_index);
  }
  op.TakeRecords(r, main, caller_ext, with_ext);
  if (d10.length > 0 && !d10.principal && !r.ext.empty()) r.ext[d10.offset] = 1;
  SealPairs(def, r, true);
  if (with_ext && (rc = op.WriteExt(r, ext_index)) != QX_OK) return rc;
  if ((rc = op.WriteMain(r, i)) != QX_OK) return rc;
  // Records written into a file another program deleted or replaced meanwhile would be lost:
  // the operation fails instead of being counted as done.
  if ((rc = op.files.StillNamed()) != QX_OK) return rc;
  if ((rc = op.SyncIfDurable()) != QX_OK) return rc;
  Mirror(op.ctx, op.key, r, kMirrorInsert, espelho);
  return QX_OK;
}

QX_RESULT Read(Operation& op, void* caller_main, void* caller_ext) {
  std::uint32_t i = 0;
  const QX_RESULT rc = op.IndexOfKey(&i);
  if (rc != QX_OK) return rc;
  return ReadRecordIndex(op.def, op.state, op.files, op.key, false, i, caller_main, caller_ext);
}

QX_RESULT Rewrite(Operation& op, void* caller_main, const void* caller_ext, int espelho) {
  const LogDefinition& def = op.def;
  std::uint32_t i = 0;
  QX_RESULT rc = op.IndexOfKey(&i);
  if (rc != QX_OK) return rc;

  auto* main = static_cast<std::uint8_t*>(caller_main);
  const QX_LogCampo& d10 = def.Field(QX_LOG_CAMPO_GRAVACOES);
  if (d10.length > 0 && d10.principal && main[d10.offset] != 0) ++main[d10.offset];
  const std::uint32_t ext_index =
      def.HasExtension() ? qxpr::LoadLE32(std::span(main, def.main_size), def.ext_index_offset)
                         : 0;
  // Without the caller's extension record the stored one is kept rather than zeroed.
  const bool with_ext = op.FileHasExt() && ext_index != 0 && caller_ext != nullptr;
  if (with_ext && ext_index >= op.ExtCount()) return QX_EACCES;
  Records r(def);
  op.TakeRecords(r, main, caller_ext, with_ext);
  if (d10.length > 0 && !d10.principal && !r.ext.empty() && r.ext[d10.offset] != 0)
    ++r.ext[d10.offset];
  SealPairs(def, r, true);
  if (with_ext && (rc = op.WriteExt(r, ext_index)) != QX_OK) return rc;
  if ((rc = op.WriteMain(r, i)) != QX_OK) return rc;
  // Records written into a file another program deleted or replaced meanwhile would be lost:
  // the operation fails instead of being counted as done.
  if ((rc = op.files.StillNamed()) != QX_OK) return rc;
  if ((rc = op.SyncIfDurable()) != QX_OK) return rc;
  Mirror(op.ctx, op.key, r, kMirrorRewrite, espelho);
  return QX_OK;
}

void ZeroBuffers(QX_LogContexto* ctx, void* main, void* ext) {
  std::shared_lock lock(ctx->definition_lock);
  if (main != nullptr) std::memset(main, 0, ctx->def.main_size);
  if (ext != nullptr) std::memset(ext, 0, ctx->def.ext_size);
}

}  // namespace

QX_RESULT ReadRecordIndex(const LogDefinition& def, const LogFileState& state,
                          OperationFiles& files, const LogKey& key, bool all_companies,
                          std::uint32_t index, void* caller_main, void* caller_ext,
                          WalkWindows* windows) {
  Records r(def);
  const auto read = [windows](ReadWindow WalkWindows::*window, QX_FILE* file,
                              std::int64_t offset, std::span<std::uint8_t> out) {
    return windows != nullptr ? (windows->*window).Read(file, offset, out)
                              : ReadRecordAt(file, offset, out);
  };
  const std::uint32_t main_length = Transfer(def.main_size, state.log_record);
  QX_RESULT rc = read(&WalkWindows::log, files.log(),
                      static_cast<std::int64_t>(index) * state.log_record,
                      std::span(r.main).first(main_length));
  if (rc != QX_OK) return rc;
  UnscrambleDigits(r.Field(def.scrambled[0]));
  if (!PassesChecks(def, state, key, all_companies, r)) return QX_ENOENT;

  const bool file_has_ext = def.HasExtension() && state.ext_record > 0;
  if (file_has_ext && caller_ext != nullptr && def.has_extension(r.main.data())) {
    const std::uint32_t ext_index = qxpr::LoadLE32(r.main, def.ext_index_offset);
    if (ext_index != 0) {
      const std::uint32_t len = Transfer(def.ext_size, state.ext_record);
      // An index past the EXT file means a damaged main record, not a short read to retry.
      if (ext_index >= RecordCount(files.ext_size(), len)) return QX_EILSEQ;
      r.ext.assign(def.ext_size, 0);
      rc = read(&WalkWindows::ext, files.ext(), static_cast<std::int64_t>(ext_index) * len,
                std::span(r.ext).first(len));
      if (rc != QX_OK) return rc;
      UnscrambleDigits(r.Field(def.scrambled[1]));
    }
  }
  SealPairs(def, r, false);
  std::memcpy(caller_main, r.main.data(), def.main_size);
  if (caller_ext != nullptr) {
    std::memset(caller_ext, 0, def.ext_size);
    if (!r.ext.empty()) std::memcpy(caller_ext, r.ext.data(), r.ext.size());
  }
  return QX_OK;
}

QX_RESULT TransactionTime(const char* mmdd, std::time_t now, std::time_t* time, std::tm* local) {
  *time = now;
  localtime_r(&now, local);
  if (mmdd == nullptr) return QX_OK;
  int month = 0;
  int day = 0;
  if (strnlen(mmdd, 5) != 4 || !ParseTwo(mmdd, 1, 12, &month) || !ParseTwo(mmdd + 2, 1, 31, &day))
    return QX_EINVAL;
  const int current = local->tm_mon + 1;
  // Today's date (nearly every call) is the local time already: the calendar conversion,
  // which reads the time-zone file again, is only for another day.
  if (month == current && day == local->tm_mday) return QX_OK;
  std::tm t = *local;
  if (current == 12 && month == 1)
    ++t.tm_year;
  else if (month > current)
    --t.tm_year;
  // The conversion would carry "0230" over into March: a record filed under another day.
  if (day > DaysInMonth(t.tm_year + 1900, month)) return QX_EINVAL;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  *time = std::mktime(&t);
  localtime_r(time, local);
  return QX_OK;
}

QX_RESULT BuildKey(const LogDefinition& def, const char* company, const char* terminal,
                   const char* nsu, const char* mmdd, bool read, LogKey* key) {
  *key = LogKey{};
  CopyText(key->company, company, 8);
  CopyText(key->terminal, terminal, 8);
  CopyText(key->nsu, nsu, 6);
  const QX_RESULT rc = TransactionTime(mmdd, std::time(nullptr), &key->time, &key->local);
  if (rc != QX_OK) return rc;
  std::strftime(key->date.data(), key->date.size(), "%Y%m%d", &key->local);
  key->read = read;
  key->read_only = def.read_only;
  return QX_OK;
}

}  // namespace nbibllog

using namespace nbibllog;

QX_RESULT QX_LogInsereCacheV(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                             void* principal, const void* extensao, const char* data,
                             int espelho, std::span<const QX_LogPreenche> preenche) {
  if (empresa == nullptr || principal == nullptr) return QX_EINVAL;
  QX_LogContexto* ctx = DefinedContext(contexto);
  if (ctx == nullptr) return QX_EINVAL;
  if (CountInsert(ctx) % kSweepEvery == 0) BK_RadixSweep(ctx->states, kStateIdleSeconds);
  Operation op(ctx);
  if (op.def.read_only) return QX_EACCES;
  QX_RESULT rc = op.Start(empresa, terminal, nullptr, data, FileUse::kWrite, true);
  if (rc != QX_OK) return rc;
  return Insert(op, principal, extensao, espelho, preenche);
}

QX_RESULT QX_LogLeCache(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                        void* principal, void* extensao, const char* nsu, const char* data) {
  QX_LogContexto* ctx = DefinedContext(contexto);
  if (ctx == nullptr) return QX_EINVAL;
  QX_RESULT rc = QX_EINVAL;
  if (empresa != nullptr && principal != nullptr && nsu != nullptr) {
    Operation op(ctx);
    rc = op.Start(empresa, terminal, nsu, data, FileUse::kRead, false);
    if (rc == QX_OK) rc = Read(op, principal, extensao);
  }
  if (rc != QX_OK) ZeroBuffers(ctx, principal, extensao);
  return rc;
}

QX_RESULT QX_LogGravaCache(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                           void* principal, const void* extensao, const char* nsu,
                           const char* data, int espelho) {
  if (empresa == nullptr || principal == nullptr || nsu == nullptr) return QX_EINVAL;
  QX_LogContexto* ctx = DefinedContext(contexto);
  if (ctx == nullptr) return QX_EINVAL;
  Operation op(ctx);
  if (op.def.read_only) return QX_EACCES;
  QX_RESULT rc = op.Start(empresa, terminal, nsu, data, FileUse::kWrite, false);
  if (rc != QX_OK) return rc;
  return Rewrite(op, principal, extensao, espelho);
}
