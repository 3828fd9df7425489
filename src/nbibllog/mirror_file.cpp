// The mirror's files.
#include "nbibllog/mirror_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basico/audit.h"
#include "basico/status_message.h"
#include "biblkovra/pause.h"
#include "biblkovra/shared_file.h"
#include "nbibllog/mirror_record.h"
#include "nbibllog/sync_group.h"
#include "qxpr/file_lock.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"

namespace nbibllog {
namespace {

constexpr char kNormalFlow[] = "InsereLogTransferenciaFluxoNormal";
constexpr char kExceptionFlow[] = "InsereLogTransferenciaFluxoExcecao";
constexpr char kMergeFlow[] = "JuntaLogTransferencia";

// A handle freshly deleted under its shared record is noticed by the shared handles within
// 100 ms; waiting a little longer gets a handle of the file the path names now.
constexpr int kStaleWaitMs = 150;

// Every open of the export file asks for the same handle: written only at its end, whoever
// else wrote there meanwhile. The shared handles keep one handle per access and options, so a
// probe opened any other way would get a handle of its own rather than one without appending.
constexpr std::uint32_t kExportAccess = QX_FILE_WRITE;
constexpr QX_FILE_OPTIONS kExportOptions{0, QX_FILE_APPEND, 0, 0};

// Reports a failed step: audit entry, audit record of the mirror record, status message.
void Report(char letter, const char* operation, const char* format, QX_RESULT rc,
            std::span<const std::uint8_t> record, int line) {
  char text[160];
  std::snprintf(text, sizeof text, format, QX_ErrorName(rc));
  QX_AuditEntrada(QX_AUDIT_ERRO, text, kMirrorContext, operation, kMirrorSource, line);
  if (!record.empty())
    QX_AuditRegistro(letter, record.data(), record.size(), kMirrorContext, operation,
                     kMirrorSource, line);
  QX_MensagemStatus(kMirrorContext, operation, kMirrorSource, line, text);
}

// A held shared handle, given back when it goes.
class SharedHandle {
 public:
  SharedHandle() = default;
  ~SharedHandle() { Release(); }
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;

  QX_RESULT Open(const char* path, std::uint32_t mode, const QX_FILE_OPTIONS* options,
                 int attempts, int wait_ms) {
    Release();
    QX_RESULT rc = QX_EINVAL;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (attempt > 0) BK_Pausa(wait_ms);
      rc = BK_SharedFileOpen(&record_, path, mode, options, kMirrorKeepMs);
      if (rc == QX_OK) return rc;
      record_ = nullptr;
    }
    return rc;
  }
  void Release() {
    if (record_ != nullptr) BK_SharedFileRelease(record_);
    record_ = nullptr;
  }
  QX_FILE* get() { return BK_SharedFileHandle(record_); }
  // QX_OK while the open file still has a name; QX_ESTALE once another program deleted it or
  // renamed another file over it (the next open then opens the path again).
  QX_RESULT StillNamed() { return BK_SharedFileLinked(record_); }

 private:
  BK_SHAREDFILE* record_ = nullptr;
};

QX_RESULT LockByteZero(QX_FILE* file, qxpr::FileRangeLock* lock, const MirrorTiming& timing) {
  QX_RESULT rc = QX_EACCES;
  for (int attempt = 0; attempt < timing.lock_attempts; ++attempt) {
    if (attempt > 0) BK_Pausa(timing.step_wait_ms);
    rc = lock->Lock(file, 0, 1);
    if (rc != QX_EACCES) break;
  }
  return rc;
}

// Opens the export file (for appending: no seek before each record) and locks it: the part
// shared by an append and a merge.
QX_RESULT OpenLocked(const char* path, int attempts, const MirrorTiming& timing,
                     SharedHandle* handle, qxpr::FileRangeLock* lock, char* failed) {
  QX_RESULT rc = handle->Open(path, kExportAccess | QX_FILE_OPEN_ALWAYS, &kExportOptions,
                              attempts, timing.step_wait_ms);
  if (rc != QX_OK) {
    *failed = 'A';
    return rc;
  }
  rc = LockByteZero(handle->get(), lock, timing);
  if (rc != QX_OK) *failed = 'C';
  return rc;
}

bool SameFile(QX_FILE* file, const char* path) {
  QX_FILE_STATUS open{}, named{};
  return QX_FileStatusOf(file, QX_STATUS_IDENTITY, &open) == QX_OK &&
         QX_FileStatus(path, QX_STATUS_IDENTITY, &named) == QX_OK &&
         open.volume == named.volume && open.index == named.index;
}

// The length of the prefix of `bytes` made of whole mirror records; `*bad` tells whether what
// follows it is not the start of one.
std::size_t WholeRecords(std::span<const std::uint8_t> bytes, bool* bad) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t size = 0;
    const MirrorFraming f = CheckMirrorRecord(bytes.subspan(pos), &size);
    if (f == MirrorFraming::kIncomplete) break;
    if (f == MirrorFraming::kBad) {
      *bad = true;
      break;
    }
    pos += size;
  }
  return pos;
}

// Moves a temporary file that held more than whole records out of the way of later merges.
// Returns QX_OK or the failure of the rename; either is reported.
QX_RESULT SetAside(const char* temp_path) {
  std::string aside;
  QX_RESULT rc = QX_EEXIST;
  for (int n = 0; n < 100 && rc == QX_EEXIST; ++n) {
    aside = std::string(temp_path) + (n == 0 ? "" : "." + std::to_string(n)) + ".bad";
    rc = QX_PathRename(temp_path, aside.c_str(), false);
  }
  char text[384];
  if (rc == QX_OK)
    std::snprintf(text, sizeof text,
                  "Log exportacao temporario com registro invalido guardado como %s",
                  aside.c_str());
  else
    std::snprintf(text, sizeof text, "Erro %s guardando log exportacao temporario invalido %s",
                  QX_ErrorName(rc), temp_path);
  QX_AuditEntrada(QX_AUDIT_ERRO, text, kMirrorContext, kMergeFlow, kMirrorSource, __LINE__);
  QX_MensagemStatus(kMirrorContext, kMergeFlow, kMirrorSource, __LINE__, text);
  return rc;
}

// Reports a merge that failed with `rc` and returns `rc`.
QX_RESULT MergeFailed(QX_RESULT rc) {
  char text[160];
  std::snprintf(text, sizeof text, "Erro %s juntando log exportacao temporario", QX_ErrorName(rc));
  QX_AuditEntrada(QX_AUDIT_ERRO, text, kMirrorContext, kMergeFlow, kMirrorSource, __LINE__);
  QX_MensagemStatus(kMirrorContext, kMergeFlow, kMirrorSource, __LINE__, text);
  return rc;
}

// Copies the whole records of `temp` to `file` from `*end` on, in chunks of `buffer`'s size.
// `*bad` tells whether the file held anything else.
QX_RESULT CopyRecords(QX_FILE* temp, QX_FILE* file, std::int64_t* end,
                      std::span<std::uint8_t> buffer, const MirrorTiming& timing, bool* bad) {
  std::size_t carry = 0;  // the start of a record read with the previous chunk
  while (true) {
    std::int64_t got = 0;
    const QX_RESULT rc = QX_FileRead(temp, buffer.data() + carry,
                                     static_cast<std::int64_t>(buffer.size() - carry), &got);
    if (rc != QX_OK) return rc;
    if (got == 0) {
      if (carry > 0) *bad = true;  // the file ends inside a record
      return QX_OK;
    }
    const std::span<std::uint8_t> have = buffer.first(carry + static_cast<std::size_t>(got));
    const std::size_t whole = WholeRecords(have, bad);
    if (whole > 0) {
      const QX_RESULT wrc = AppendMirrorBytes(file, end, have.first(whole), timing);
      if (wrc != QX_OK) return wrc;
    }
    if (*bad) return QX_OK;
    carry = have.size() - whole;
    std::memmove(buffer.data(), have.data() + whole, carry);
  }
}

// With `durable`, waits until the bytes appended to `file` (now `size` bytes long, the last
// `appended` of them the caller's) are on stable storage, and the name of `path` in its folder
// too when the file held nothing before them. QX_OK at once without `durable`; otherwise QX_OK
// or the failure of the sync. With `group`, the file is named to the group instead (QX_OK
// before it is synced) unless its name is to be synced too or the group cannot take it.
QX_RESULT SyncAppended(bool durable, QX_FILE* file, const char* path, std::int64_t size,
                       std::size_t appended, SyncGroup* group = nullptr) {
  if (!durable) return QX_OK;
  if (group != nullptr && size != static_cast<std::int64_t>(appended) &&
      group->Covers(file) == QX_OK) {
    return QX_OK;
  }
  QX_RESULT rc = QX_FileDataSync(file);
  if (rc == QX_OK && size == static_cast<std::int64_t>(appended)) {
    const qxpr::PathParts parts = qxpr::SplitPath(path);
    rc = QX_DirSync(parts.dir.empty() ? "." : std::string(parts.dir).c_str());
  }
  return rc;
}

// The size of `file` now; -1 when it cannot be told.
std::int64_t EndOf(QX_FILE* file) {
  std::int64_t size = 0;
  return QX_FileSeek(file, 0, QX_SEEK_END, &size) == QX_OK ? size : -1;
}

}  // namespace

QX_RESULT AppendMirrorBytes(QX_FILE* file, std::int64_t* end, std::span<const std::uint8_t> bytes,
                            const MirrorTiming& timing) {
  std::size_t written = 0;
  QX_RESULT last = QX_EILSEQ;
  for (int attempt = 0; attempt < timing.write_attempts; ++attempt) {
    std::int64_t done = 0;
    const void* rest = bytes.data() + written;
    const auto size = static_cast<std::int64_t>(bytes.size() - written);
    const QX_RESULT rc =
        end != nullptr
            ? QX_FileWriteAt(file, *end + static_cast<std::int64_t>(written), rest, size, &done)
            : QX_FileWrite(file, rest, size, &done);
    if (done > 0) written += static_cast<std::size_t>(done);
    if (written == bytes.size()) {
      if (end != nullptr) *end += static_cast<std::int64_t>(written);
      return QX_OK;
    }
    last = rc != QX_OK ? rc : QX_EILSEQ;
    if (attempt + 1 < timing.write_attempts) BK_Pausa(timing.step_wait_ms);
  }
  // No partial record may stay behind for the readers of the file.
  std::int64_t size = 0;
  if (end != nullptr) {
    QX_FileSetSize(file, *end);
  } else if (QX_FileSeek(file, 0, QX_SEEK_END, &size) == QX_OK) {
    QX_FileSetSize(file, size - static_cast<std::int64_t>(written));
  }
  return last;
}

QX_RESULT AppendToExport(const char* path, std::span<const std::uint8_t> record,
                         const MirrorTiming& timing, ExportOutcome* outcome, bool durable,
                         SyncGroup* group) {
  *outcome = ExportOutcome::kUnreachable;
  SharedHandle handle;
  qxpr::FileRangeLock lock;  // declared after the handle: unlocked before the release
  char failed = 0;
  QX_RESULT rc =
      OpenLocked(path, timing.export_open_attempts, timing, &handle, &lock, &failed);
  if (failed == 'A') {
    Report('A', kNormalFlow, "Erro %s na abertura de log exportacao", rc, record, __LINE__);
    return rc;
  }
  if (failed == 'C') {
    Report('C', kNormalFlow, "Erro %s lock log exportacao", rc, record, __LINE__);
    return rc;
  }
  *outcome = ExportOutcome::kNotWritten;
  // Open for appending under the lock: the record lands at the end without a seek first (so
  // the seek step's report, 'D', no longer arises here).
  // A record written into a file deleted or replaced meanwhile is in no file anyone reads: it
  // goes the way of one not written (diverted, merged later).
  if ((rc = AppendMirrorBytes(handle.get(), nullptr, record, timing)) != QX_OK) {
    Report('E', kNormalFlow, "Erro %s write log exportacao", rc, record, __LINE__);
    return rc;
  }
  rc = handle.StillNamed();
  // A record that may not have reached the disk is diverted like one not written: the
  // temporary file then holds it on stable storage.
  if (rc == QX_OK)
    rc = SyncAppended(durable, handle.get(), path, EndOf(handle.get()), record.size(), group);
  if (rc != QX_OK) {
    // Deleted, replaced, its status could not be read or it could not be synced: the record
    // is taken back out (still under the lock, so it is the file's last bytes) before it is
    // diverted, or a file that is still named would hold it twice once the temporary file is
    // merged.
    const std::int64_t size = EndOf(handle.get());
    if (size >= static_cast<std::int64_t>(record.size()))
      QX_FileSetSize(handle.get(), size - static_cast<std::int64_t>(record.size()));
    Report('E', kNormalFlow, "Erro %s write log exportacao", rc, record, __LINE__);
    return rc;
  }
  *outcome = ExportOutcome::kWritten;
  if ((rc = lock.Unlock()) != QX_OK) {
    *outcome = ExportOutcome::kUnlockFailed;
    Report('F', kNormalFlow, "Erro %s unlock log exportacao", rc, record, __LINE__);
  }
  return rc;
}

QX_RESULT ProbeExport(const char* path) {
  SharedHandle handle;
  return handle.Open(path, kExportAccess | QX_FILE_OPEN_EXISTING, &kExportOptions, 1, 0);
}

QX_RESULT AppendToTemporary(const char* path, std::span<const std::uint8_t> record,
                            const MirrorTiming& timing, bool durable) {
  constexpr std::uint32_t kMode = QX_FILE_WRITE | QX_FILE_OPEN_ALWAYS;
  SharedHandle handle;
  QX_RESULT rc = handle.Open(path, kMode, nullptr, 1, 0);
  // A merge deletes the file while its shared handle may still be open: writing there would
  // lose the record, so a handle of another file than the path names is opened again.
  if (rc == QX_OK && !SameFile(handle.get(), path)) {
    handle.Release();
    BK_Pausa(kStaleWaitMs);
    rc = handle.Open(path, kMode, nullptr, 1, 0);
    if (rc == QX_OK && !SameFile(handle.get(), path)) rc = QX_ESTALE;
  }
  if (rc != QX_OK) {
    Report('A', kExceptionFlow, "Erro %s na abertura de log exportacao temporario", rc, record,
           __LINE__);
    return rc;
  }
  std::int64_t end = 0;
  if ((rc = QX_FileSeek(handle.get(), 0, QX_SEEK_END, &end)) != QX_OK) {
    Report('D', kExceptionFlow, "Erro %s seek log exportacao temporario", rc, record, __LINE__);
    return rc;
  }
  if ((rc = AppendMirrorBytes(handle.get(), &end, record, timing)) != QX_OK) {
    Report('E', kExceptionFlow, "Erro %s write log exportacao temporario", rc, record, __LINE__);
    return rc;
  }
  if ((rc = SyncAppended(durable, handle.get(), path, end, record.size())) != QX_OK) {
    // Not known to be on the disk: taken back out, so the record is reported lost rather
    // than merged later when it may be whole or not.
    QX_FileSetSize(handle.get(), end - static_cast<std::int64_t>(record.size()));
    Report('E', kExceptionFlow, "Erro %s write log exportacao temporario", rc, record, __LINE__);
  }
  return rc;
}

QX_RESULT MergeTemporary(const char* temp_path, const char* export_path,
                         const MirrorTiming& timing, bool durable) {
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(kMirrorMergeChunk);
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  SharedHandle handle;
  qxpr::FileRangeLock lock;
  char failed = 0;
  QX_RESULT rc =
      OpenLocked(export_path, timing.merge_open_attempts, timing, &handle, &lock, &failed);
  if (rc != QX_OK) return MergeFailed(rc);
  std::int64_t start = 0;
  if ((rc = QX_FileSeek(handle.get(), 0, QX_SEEK_END, &start)) != QX_OK) return MergeFailed(rc);

  // No temporary file: nothing to merge. One that cannot be read keeps its records waiting;
  // taking it as merged would let later records overtake them.
  qxpr::File temp;
  if ((rc = temp.Open(temp_path, QX_FILE_READ | QX_FILE_OPEN_EXISTING)) != QX_OK) {
    return rc == QX_ENOENT ? QX_OK : MergeFailed(rc);
  }
  std::int64_t end = start;
  bool bad = false;
  rc = CopyRecords(temp.get(), handle.get(), &end, buffer, timing, &bad);
  temp.Close();
  // Merged into a file deleted or replaced meanwhile: the temporary file stays for the next
  // merge into the file the path names.
  if (rc == QX_OK) rc = handle.StillNamed();
  // The merged records are on the disk before the temporary file holding them goes.
  if (rc == QX_OK && end > start)
    rc = SyncAppended(durable, handle.get(), export_path, end,
                      static_cast<std::size_t>(end - start));
  // The temporary file goes while the export lock is held: one left in place would be merged
  // a second time.
  if (rc == QX_OK) rc = bad ? SetAside(temp_path) : QX_PathDelete(temp_path, true);
  if (rc != QX_OK) {
    // All or nothing: the temporary file stays whole, so the export file must not keep part
    // of it, or the next merge would write those records twice.
    QX_FileSetSize(handle.get(), start);
    return MergeFailed(rc);
  }
  return QX_OK;
}

}  // namespace nbibllog
