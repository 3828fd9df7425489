// The files of a transaction: where its LOG and EXT files are (placement), what their headers
// say (file states), and opening them for one operation under the byte-0 lock.
//
// A file state is looked up in the context's table under "%.8s%.8s%.8s%04d" of company,
// terminal, date and log type; an operation works on a copy and writes it back only when the
// placement was made, a file identity changed or the minimum index moved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "biblkovra/shared_file.h"
#include "nbibllog/log_context.h"
#include "nbibllog/log_types.h"
#include "qxpr/file.h"
#include "qxpr/file_lock.h"
#include "qxpr/result.h"

namespace nbibllog {

class SyncGroup;

// A file state as the table keeps it: fixed-size, beginning with its key.
struct FileStateRecord {
  char key[40];
  char log_path[kStatePathSize];
  char ext_path[kStatePathSize];
  std::uint64_t log_identity;
  std::uint64_t ext_identity;
  std::uint32_t flags;
  std::uint32_t nsu_base;
  std::uint32_t minimum_index;
  std::uint32_t log_record;
  std::uint32_t ext_record;
  bool from_header;
  std::uint64_t log_folder_synced;
  std::uint64_t ext_folder_synced;
};

// Attempts of the byte-0 lock and their spacing; of record reads and writes and theirs.
inline constexpr int kLockAttempts = 300;
inline constexpr int kLockWaitMs = 50;
inline constexpr int kTransferAttempts = 5;
inline constexpr int kTransferWaitMs = 100;

// Linger of handles of past days' files and of header reads.
inline constexpr std::uint32_t kShortLingerMs = 30000;

// Finds (or places) the files of the transaction `key` and fills `*state`: from the table when
// the state already has a LOG path; otherwise by looking for the day's existing files, placing
// new ones (unless key.read), and reading their headers; the result goes into the table.
// QX_ENOENT when a read finds no file, mode 5 lacks a company or terminal, or an existing LOG
// file cannot be opened or locked; QX_ENOMEM when the table cannot take the state;
// QX_ENAMETOOLONG for paths that do not fit.
QX_RESULT LocateFiles(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                      LogFileState* state);

// Writes `state` back into the table under the key of `key`.
QX_RESULT StoreFileState(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                         const LogFileState& state);

// What an operation does with the files it opens.
enum class FileUse { kRead, kWrite };

// One file open for an operation: a held shared handle (or a private read-only handle for
// read-only logs), locked on byte 0 unless read-only. Released and unlocked when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens `path` for `use`, lingering `linger_ms` after release, and takes the byte-0 lock
  // (unless `read_only`). QX_ENOENT for a missing file when nothing may be created; the lock's
  // last failure after 300 attempts.
  QX_RESULT Open(const char* path, FileUse use, bool read_only, std::uint32_t linger_ms);
  void Close();

  QX_FILE* handle();
  bool is_open() const { return shared_ != nullptr || private_.is_open(); }

  // Whether the file still has a name, asked now (after writing, before the caller counts the
  // write as done): QX_OK; QX_ESTALE when another program deleted it or renamed another file
  // over it since, the shared handle then being marked so that the next open opens the path
  // again. A file moved away keeps its records under its new name and passes (the next open
  // finds the move within 100 ms). QX_OK for a read-only (private) or closed file.
  QX_RESULT StillNamed();

 private:
  BK_SHAREDFILE* shared_ = nullptr;
  qxpr::File private_;
  qxpr::FileRangeLock lock_;
};

// The files of one insert, read or rewrite.
class OperationFiles {
 public:
  // Opens the LOG file and, when the state has an extension record length, the EXT file;
  // notices replaced files, writes the header of a file shorter than one record, and for
  // inserts runs the chronological skip. Changes of identity or minimum index are stored back
  // into the table.
  QX_RESULT Open(QX_LogContexto* ctx, const LogDefinition& def, const LogKey& key,
                 LogFileState* state, FileUse use, bool insert);

  QX_FILE* log() { return log_.handle(); }
  QX_FILE* ext() { return ext_.is_open() ? ext_.handle() : nullptr; }
  // OpenFile::StillNamed of the LOG file, then of the EXT file: the first failure.
  QX_RESULT StillNamed();
  // Waits until what the operation wrote is on stable storage: fdatasync of the LOG file and
  // of the EXT file (when open), then fsync of the folder of each whose name `*state` does not
  // record as synced for its identity (a file created now, or since the last durable
  // operation of the state), and of the folder above when the operation made the day's
  // folder. On success `*state` records the names as synced and `*changed` tells whether it
  // changed (the caller stores it). QX_OK or the first failure.
  // With `group`, the files and the folders are named to the group instead (Covers,
  // CoversFolder) and QX_OK comes back before they are synced, `*state` recording the names
  // as synced (a folder whose sync fails is synced again by the group's next rounds); when
  // the group cannot take one, everything is synced here as without it.
  QX_RESULT Sync(LogFileState* state, bool* changed, SyncGroup* group = nullptr);
  std::uint64_t log_size() const { return log_size_; }
  std::uint64_t ext_size() const { return ext_size_; }

 private:
  OpenFile log_;
  OpenFile ext_;
  std::uint64_t log_size_ = 0;
  std::uint64_t ext_size_ = 0;
  std::string made_dir_;  // the folder above the day's folder, when the open made it

  // Names to `group` the files of the operation and the folders Sync would sync (`*_owed`,
  // made_dir_). False when one could not be named: the caller then syncs them all itself
  // (what was named is synced twice, harmlessly).
  bool CoverWithGroup(SyncGroup& group, const LogFileState& state, bool log_owed,
                      bool ext_owed);
};

// Reads `out.size()` bytes at `offset`, up to 5 attempts 100 ms apart; a short read is
// QX_EILSEQ.
QX_RESULT ReadRecordAt(QX_FILE* file, std::int64_t offset, std::span<std::uint8_t> out);

// Writes `data` at `offset`, with the same attempts; a short write is QX_EILSEQ.
QX_RESULT WriteRecordAt(QX_FILE* file, std::int64_t offset, std::span<const std::uint8_t> data);

}  // namespace nbibllog
