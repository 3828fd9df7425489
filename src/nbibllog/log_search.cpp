// Searches over a day's records of the transaction log.
//
// A search keeps a work table with two kinds of keys: the company codes still to search
// (exactly 8 characters) and the LOG paths already walked (always longer), so that a global or
// group file holding several companies is walked once, for the first company in byte order
// that leads to it. Each file is walked on private read-only handles without locks, between the
// minimum index of its header and the record count measured when the walk reached it.
#include "nbibllog/log_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "basico/kovra_path.h"
#include "biblkovra/radix.h"
#include "nbibllog/log_context.h"
#include "nbibllog/log_files.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/log_records.h"
#include "nbibllog/log_types.h"
#include "qxpr/dir_list.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace nbibllog {
namespace {

// Where the company files are, and their names.
constexpr char kConfigDir[] = "/kovra/./config";
constexpr char kCompanyFilePattern[] = "????????.cnf";
constexpr std::size_t kCompanyCodeLength = 8;

using CompanyCode = std::array<char, kCompanyCodeLength + 1>;

// The work table: company codes still to search and LOG paths already walked. Its records hold
// nothing but their key; they are big enough for any path a file state keeps.
class WorkTable {
 public:
  WorkTable() = default;
  ~WorkTable() {
    if (table_ != nullptr) BK_RadixDestroy(table_);
  }
  WorkTable(const WorkTable&) = delete;
  WorkTable& operator=(const WorkTable&) = delete;

  QX_RESULT Create() {
    QX_RESULT rc = BK_RadixCreate(&table_, kStatePathSize, nullptr);
    if (rc != QX_OK) return rc;
    const BK_RADIX_OPTIONS unbounded{0, 0, 0, nullptr};
    return BK_RadixConfigure(table_, &unbounded, sizeof unbounded);
  }

  // QX_ENOMEM when the table cannot take `key`.
  QX_RESULT Add(const char* key) {
    void* record = BK_RadixGet(table_, key);
    if (record == nullptr) return QX_ENOMEM;
    BK_RadixDecreaseCounter(record);
    return QX_OK;
  }

  bool Has(const char* key) {
    void* record = BK_RadixFind(table_, key);
    if (record == nullptr) return false;
    BK_RadixDecreaseCounter(record);
    return true;
  }

  // Takes out the company code that comes first in byte order; false when none is left.
  bool TakeFirstCompany(CompanyCode* code) {
    if (BK_RadixForEach(table_, nullptr, FirstCompany, false, code) == 0) return false;
    BK_RadixRemove(table_, code->data());
    return true;
  }

 private:
  static int FirstCompany(void* data, void* user) {
    const auto* key = static_cast<const char*>(data);
    if (strnlen(key, kCompanyCodeLength + 1) != kCompanyCodeLength) return 0;
    auto* code = static_cast<CompanyCode*>(user);
    std::memcpy(code->data(), key, code->size());
    return 1;
  }

  BK_RADIX* table_ = nullptr;
};

// Puts the first 8 characters of every "????????.cnf" of the configuration folder in `work`.
// A missing folder has no company; an entry whose status cannot be read is skipped.
QX_RESULT ListCompanies(WorkTable& work) {
  qxpr::DirList dir;
  QX_RESULT rc = dir.Open(BK_KovraPath(kConfigDir), QX_DIR_PATTERN, kCompanyFilePattern);
  if (rc == QX_ENOENT || rc == QX_ENOTDIR) return QX_OK;
  if (rc != QX_OK) return rc;
  QX_FILE_STATUS entry{};
  while ((rc = dir.Next(QX_STATUS_TYPE, &entry)) == QX_OK) {
    if ((entry.mask & QX_STATUS_TYPE) == 0) continue;
    CompanyCode code{};
    std::memcpy(code.data(), entry.name.data(), kCompanyCodeLength);
    if ((rc = work.Add(code.data())) != QX_OK) return rc;
  }
  return rc == QX_FINISHED ? QX_OK : rc;
}


}  // namespace
}  // namespace nbibllog

using namespace nbibllog;

struct QX_LogBusca {
  QX_LogContexto* ctx = nullptr;
  LogDefinition def;          // the context's definition, read-only: no locks, no repairs
  WorkTable work;
  bool backward = false;
  bool all_companies = false;
  LogKey start_key{};         // terminal, date and start NSU of the search; no company

  // The file being walked.
  LogKey key{};
  LogFileState state{};
  std::optional<OperationFiles> files;
  std::int64_t current = 0;   // index of the last record returned (or the walk's start)
  std::int64_t end = 0;       // record count of the LOG file when the walk reached it
  bool has_current = false;   // `current` is a record the caller received
  QX_RESULT ended = QX_OK;    // not QX_OK once the walk is over: its last answer
  WalkWindows windows;        // read-ahead over the current file, in the walk's direction

  // Ends the walk of the current file.
  void CloseFile() {
    files.reset();
    windows = WalkWindows(backward);
    has_current = false;
  }
};

namespace {

// Positions the walk at the start of its file: with `start_nsu`, just before that record (or
// on it when `exclusive`), going forward; otherwise before the newest or the oldest record.
QX_RESULT Position(QX_LogBusca& s, bool start_nsu, bool exclusive) {
  const std::int64_t minimum = s.state.minimum_index;
  if (!start_nsu) {
    s.current = s.backward ? s.end : minimum;
    return QX_OK;
  }
  std::uint32_t i = 0;
  const QX_RESULT rc = IndexOfNsu(s.state, static_cast<std::uint64_t>(s.end), s.key, &i);
  if (rc != QX_OK) return rc;
  s.current = std::max<std::int64_t>(exclusive ? i : std::int64_t{i} - 1, minimum);
  s.backward = false;
  return QX_OK;
}

// Opens the file of the next company still to search that leads to a file not walked yet.
// QX_FINISHED when none is left; QX_ENODATA for a file without records; QX_ENOMEM; the
// failure of opening the file or of the start NSU.
QX_RESULT OpenNextFile(QX_LogBusca& s, bool start_nsu, bool exclusive) {
  CompanyCode code{};
  while (s.work.TakeFirstCompany(&code)) {
    LogKey key = s.start_key;
    key.company = code;
    LogFileState state;
    QX_RESULT rc = LocateFiles(s.ctx, s.def, key, &state);
    if (rc == QX_ENOMEM) return rc;
    if (rc != QX_OK || s.work.Has(state.log_path.c_str())) continue;

    s.key = key;
    s.state = std::move(state);
    s.files.emplace();
    rc = s.files->Open(s.ctx, s.def, s.key, &s.state, FileUse::kRead, false);
    if (rc == QX_OK) {
      s.end = static_cast<std::int64_t>(RecordCount(s.files->log_size(), s.state.log_record));
      if (std::int64_t{s.state.minimum_index} + 1 >= s.end) rc = QX_ENODATA;
    }
    if (rc == QX_OK) rc = Position(s, start_nsu, exclusive);
    s.windows = WalkWindows(s.backward);
    if (rc == QX_OK) rc = s.work.Add(s.state.log_path.c_str());
    if (rc != QX_OK) s.CloseFile();
    return rc;
  }
  return QX_FINISHED;
}

// The next record of the current file that passes the checks; QX_FINISHED when the file has
// no more.
QX_RESULT NextInFile(QX_LogBusca& s, void* main, void* ext) {
  const std::int64_t minimum = s.state.minimum_index;
  while (true) {
    s.current += s.backward ? -1 : 1;
    if (s.backward ? s.current <= minimum : s.current >= s.end) return QX_FINISHED;
    const QX_RESULT rc = ReadRecordIndex(s.def, s.state, *s.files, s.key, s.all_companies,
                                   static_cast<std::uint32_t>(s.current), main, ext,
                                   &s.windows);
    if (rc != QX_ENOENT) return rc;
  }
}

// The search's context, when `given` names it (null names the default).
bool SameContext(const QX_LogBusca* busca, QX_LogContexto* given) {
  return busca != nullptr && ContextOrDefault(given) == busca->ctx;
}

// The start, up to the first file opened.
QX_RESULT Start(QX_LogBusca& s, const char* empresa, const char* terminal, const char* data,
                const char* nsu, int direcao, int exclusivo) {
  {
    std::shared_lock lock(s.ctx->definition_lock);
    if (!s.ctx->def.defined) return QX_EINVAL;
    s.def = s.ctx->def;
  }
  // The walk reads on private read-only handles without locks and leaves headers alone.
  s.def.read_only = true;
  s.backward = direcao != QX_LOG_BUSCA_FRENTE;
  QX_RESULT rc = BuildKey(s.def, "", terminal, nsu, data, true, &s.start_key);
  if (rc != QX_OK) return rc;
  if ((rc = s.work.Create()) != QX_OK) return rc;
  if (empresa == nullptr) {
    s.all_companies = true;
    rc = ListCompanies(s.work);
  } else if (strnlen(empresa, kCompanyCodeLength + 1) == kCompanyCodeLength) {
    // A code of any other length is no company's: it is never searched.
    rc = s.work.Add(empresa);
  }
  if (rc != QX_OK) return rc;
  std::shared_lock lock(s.ctx->definition_lock);
  return OpenNextFile(s, nsu != nullptr, exclusivo != 0);
}

}  // namespace

QX_RESULT QX_LogIniciaBusca(QX_LogContexto* contexto, QX_LogBusca** busca, const char* empresa,
                            const char* terminal, const char* data, const char* nsu, int direcao,
                            int exclusivo) {
  QX_TRACE_TEXT(QX_TRACE_PASSO, kTraceCategory, "QX_LogIniciaBusca");
  if (busca == nullptr) return QX_EINVAL;
  *busca = nullptr;
  QX_LogContexto* ctx = ContextOrDefault(contexto);
  if (ctx == nullptr) return QX_ENOMEM;
  auto s = std::make_unique<QX_LogBusca>();
  s->ctx = ctx;
  const QX_RESULT rc = Start(*s, empresa, terminal, data, nsu, direcao, exclusivo);
  if (rc != QX_OK) return rc;
  *busca = s.release();
  return QX_OK;
}

QX_RESULT QX_LogLeBusca(QX_LogContexto* contexto, QX_LogBusca* busca, void* principal,
                        void* extensao) {
  if (!SameContext(busca, contexto) || principal == nullptr) return QX_EINVAL;
  QX_LogBusca& s = *busca;
  if (s.ended != QX_OK) return s.ended;
  if (!s.files) return QX_FINISHED;
  std::shared_lock lock(s.ctx->definition_lock);
  s.has_current = false;
  QX_RESULT rc = QX_OK;
  while (s.files && (rc = NextInFile(s, principal, extensao)) == QX_FINISHED) {
    s.CloseFile();
    rc = OpenNextFile(s, false, false);
  }
  if (rc == QX_OK) {
    s.has_current = true;
    return QX_OK;
  }
  s.CloseFile();
  s.ended = rc;
  return rc;
}

QX_RESULT QX_LogGravaBusca(QX_LogContexto* contexto, QX_LogBusca* busca, void* principal,
                           const void* extensao, int espelho) {
  if (!SameContext(busca, contexto) || principal == nullptr || !busca->has_current)
    return QX_EINVAL;
  QX_LogBusca& s = *busca;
  std::uint32_t i = static_cast<std::uint32_t>(s.current);
  LogKey key = s.key;
  QX_RESULT rc = GenerateNsu(&i, s.state, &key);
  if (rc != QX_OK) return rc;
  // A record the walk returned always has an NSU of its own; anything else is not this record.
  if (i != static_cast<std::uint32_t>(s.current)) return QX_EACCES;
  s.key.nsu = key.nsu;
  // The rewrite locates and opens the files afresh, with locks, as any rewrite does.
  return QX_LogGravaCache(s.ctx, s.key.company.data(), s.key.terminal.data(), principal,
                          extensao, s.key.nsu.data(), s.key.date.data() + 4, espelho);
}

QX_RESULT QX_LogFinalizaBusca(QX_LogBusca** busca) {
  QX_TRACE_TEXT(QX_TRACE_PASSO, kTraceCategory, "QX_LogFinalizaBusca");
  if (busca == nullptr || *busca == nullptr) return QX_EINVAL;
  std::unique_ptr<QX_LogBusca> owned(*busca);
  *busca = nullptr;
  return QX_OK;
}

namespace {

int HubAnswer(QX_RESULT rc) {
  if (rc == QX_OK) return 0;
  return rc == QX_FINISHED ? 2 : 1;
}

}  // namespace

QX_RESULT LogIniciaBuscaHub(QX_LogBusca** busca, const char* empresa, const char* data,
                            int direcao) {
  return QX_LogIniciaBusca(nullptr, busca, empresa, nullptr, data, nullptr, direcao, 0);
}

int LogLeBuscaHub(QX_LogBusca* busca, void* principal, void* extensao) {
  return HubAnswer(QX_LogLeBusca(nullptr, busca, principal, extensao));
}

int LogGravaBuscaHub(QX_LogBusca* busca, void* principal, const void* extensao) {
  return HubAnswer(QX_LogGravaBusca(nullptr, busca, principal, extensao, 0));
}
