// The mirror's files: appends to the export file under its byte-0 lock, appends to the
// temporary file, and the merge of a temporary file into the export file.
//
// These calls know nothing of the diversion state; mirror_state decides which one runs. Each
// failure of an append is reported three ways (audit entry of level 17, audit record of the
// mirror record with the step's letter as its kind, status message) under context "ESPELHO".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/file.h"
#include "qxpr/result.h"

namespace nbibllog {

class SyncGroup;

// Attempts and waits of the mirror's file steps. The defaults are the product's: the export
// lock is tried 300 times 50 ms apart (15 s). Tests pass shorter values through
// MirrorOptions::timing (mirror_state.h) so that a held lock does not cost them 15 s.
struct MirrorTiming {
  int export_open_attempts = 3;  // opening the export file for a record
  int merge_open_attempts = 2;   // opening it for a merge
  int lock_attempts = 300;       // the byte-0 lock
  int write_attempts = 100;      // writes of one append
  int step_wait_ms = 50;         // between two attempts of any of these
  // The retry thread's waits (60 s idle, 10..60 s between checks) are divided by this.
  std::uint32_t retry_divisor = 1;
};

// How long the shared handles of the export and temporary files stay open after use.
inline constexpr std::uint32_t kMirrorKeepMs = 30000;
// The merge moves the temporary file in chunks of this size.
inline constexpr std::size_t kMirrorMergeChunk = 10485760;

// Context and source name of every message of the mirror.
inline constexpr char kMirrorContext[] = "ESPELHO";
inline constexpr char kMirrorSource[] = "basico\\espelho";

// How an append to the export file ended.
enum class ExportOutcome {
  kWritten,      // the record is in the file
  kUnreachable,  // open or lock failed: nothing written
  kNotWritten,   // seek or write failed (the file is back at its previous end), or the file
                 // lost its name meanwhile (deleted, replaced or moved by another program)
  kUnlockFailed, // written, but the lock could not be released
};

// Appends `record` to the export file `path` (created when missing), through the shared file
// handles, under an exclusive lock on byte 0; reports any failure. `*outcome` says what
// happened; returns QX_OK or the failing step's result. With `durable` the record is synced to
// stable storage (and the file's folder when the record is its first) before the lock goes; a
// failed sync takes the record back out and counts as a failed write (kNotWritten). With
// `group` as well, a record that is not the file's first is named to the group (group commit,
// sync_group.h) and the call returns before the sync; a failure of the group's sync reaches
// the reveals that wait for it, not this call.
QX_RESULT AppendToExport(const char* path, std::span<const std::uint8_t> record,
                         const MirrorTiming& timing, ExportOutcome* outcome,
                         bool durable = false, SyncGroup* group = nullptr);

// Opens the export file `path` as an append would, without creating it, and gives the handle
// back: whether the file can be reached. QX_OK, QX_ENOENT when it does not exist, or the
// failure of the open. Reports nothing.
QX_RESULT ProbeExport(const char* path);

// Appends `record` to the temporary file `path` (created when missing), without a lock: the
// caller serialises appends within the process. Reports any failure. QX_OK or the failure.
// With `durable`, synced as AppendToExport does; a failed sync takes the record back out.
QX_RESULT AppendToTemporary(const char* path, std::span<const std::uint8_t> record,
                            const MirrorTiming& timing, bool durable = false);

// Moves the temporary file `temp_path` to the end of the export file `export_path` under the
// export file's lock, in chunks of 10 MiB, and deletes it. All or nothing: when a chunk cannot
// be appended, the export file is cut back to its end before the merge, the temporary file is
// kept and the failure is returned, so nothing is lost and nothing is written twice. Only whole
// mirror records are moved: a temporary file holding anything else (a record cut short by a
// crash, foreign bytes) has its whole records moved and is then renamed "<temp_path>.bad"
// (or ".<n>.bad") for the operator instead of being deleted, and that is reported.
// QX_OK also when there is no temporary file; QX_ENOMEM without the chunk buffer; the failure
// of the export file's open, lock, seek or of an append; the temporary file's read failure.
// With `durable` the merged records are synced before the temporary file is deleted (a failed
// sync fails the merge as a failed append does).
QX_RESULT MergeTemporary(const char* temp_path, const char* export_path,
                         const MirrorTiming& timing, bool durable = false);

// Appends `bytes` to `file` at `*end`: up to timing.write_attempts writes of what is not yet
// written, step_wait_ms apart. On success `*end` moves past the bytes. Otherwise the file is
// cut back to `*end` and the last write error is returned (QX_EILSEQ when the writes were only
// short). With `end` null the file is open for appending (QX_FILE_APPEND) under the caller's
// lock: each write lands at its end, and a failure cuts back what was written of `bytes`.
QX_RESULT AppendMirrorBytes(QX_FILE* file, std::int64_t* end, std::span<const std::uint8_t> bytes,
                            const MirrorTiming& timing);

}  // namespace nbibllog
