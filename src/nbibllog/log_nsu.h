// Transaction sequence numbers (NSU) and record indexes of the LOG files.
//
// An NSU is never kept in a counter: it is computed from the position (index) of the record in
// the day's LOG file, and the index is computed back from the NSU. Three numbering modes share
// the six digits: day mode (prefix from the day of month, 90000 records), 500K mode (one half
// of the number space per day, chosen by the day number) and 1M mode (continues where the
// previous day's file stopped, wrapping round and never giving "000000").
//
// Everything here runs while the caller holds the LOG file lock, so two inserts never compute
// the same index. Nothing here opens a LOG file: the caller measures sizes and last-write times
// and passes them in.
#pragma once

#include <cstdint>
#include <ctime>

#include "biblkovra/timed_queue.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

namespace nbibllog {

// The numbering limits of each mode: indexes at or above the total cannot be numbered, and from
// the threshold on the exhaustion warning is traced.
inline constexpr std::uint32_t kDayModeTotal = 90000;
inline constexpr std::uint32_t kDayModeThreshold = 30000;
inline constexpr std::uint32_t k500KTotal = 500000;
inline constexpr std::uint32_t k500KThreshold = 400000;
inline constexpr std::uint32_t k1MTotal = 1000000;
inline constexpr std::uint32_t k1MThreshold = 800000;

// The time an exhaustion warning for one file stays quiet.
inline constexpr std::int64_t kExhaustionQuietMs = 900000;

// Root-relative names of the files this unit reads and writes.
inline constexpr char kConflogPath[] = "/kovra/./config/conflog.ini";
inline constexpr char kIndexDumpPath[] = "/kovra/./log/indexes.log";

// Minimum index of a new file, of a "0100" file or of a file with a damaged header: 0 when the
// offsets are off, when `flags` has both 500K and skip, or when the settings name an offset date
// other than `file_date_yyyymmdd`; else OffsetNsu500K for 500K/1M files when it is non-zero;
// else OffsetNsu. A null date counts as "".
std::uint32_t MinimumIndex(const NsuSettings& settings, const char* file_date_yyyymmdd,
                           std::uint32_t flags);

// Seconds since the local midnight of the transaction, scaled onto 0..499999.
std::uint32_t ScaledTimeOfDay(const LogKey& key);

// Looks up, without creating anything, the LOG file of the same company, terminal and log type
// for the day of `previous_day` (a copy of the new file's key one day back, read flag set).
// Fills `*state` (at least flags and NSU base) and `*record_count` and returns true; false when
// the file does not exist or cannot be opened.
using PreviousDayFile = bool (*)(void* user, const LogKey& previous_day, LogFileState* state,
                                 std::uint64_t* record_count);

// NSU base of a new file whose first transaction is `key`, by the file flags:
// - 1M: the number the previous day's file would give to its next record (through `previous`,
//   called with `user`; 0 when `previous` is null or answers false);
// - 500K: 0 or 500000 by the parity of the day number and the inverted-halves bit, plus the
//   scaled time of day when the file has the chronological skip;
// - day mode: 0.
std::uint32_t NewFileBase(const LogKey& key, std::uint32_t flags, PreviousDayFile previous,
                          void* user);

// Record count of a file of `size` bytes, the header included: 1 when the file is empty (or the
// record length is 0), else (size - 1) / record_length + 1, so a partly written last record
// counts.
std::uint64_t RecordCount(std::uint64_t size, std::uint32_t record_length);

// Index of the record an insert writes: the record count, raised to minimum_index + 1 when it is
// smaller. Counts beyond 32 bits, and a minimum of 0xFFFFFFFF, give 0xFFFFFFFF, which no mode
// can number.
std::uint32_t NextIndex(std::uint64_t record_count, std::uint32_t minimum_index);

// Writes the NSU of index `*i` of the file `state` as six digits and NUL into key->nsu (day mode
// takes the day of month from key->local). In 1M mode an index whose NSU would be "000000" is
// skipped: *i is moved to the next one. QX_OK, or QX_ENOBUFS when the mode's numbers are
// exhausted: the NSU is then "000000" (day mode, upper 500K half), "500000" (lower 500K half) or
// the base (1M mode). QX_EINVAL for null pointers.
QX_RESULT GenerateNsu(std::uint32_t* i, const LogFileState& state, LogKey* key);

// Index of the record addressed by key.nsu in the file `state`, whose record count (measured at
// open) is `record_count`: QX_OK with *i, or QX_EACCES when the NSU does not belong to this file
// and day, addresses the header or an index at or below the minimum index, or lies past the
// end. QX_EINVAL for a null `i`.
QX_RESULT IndexOfNsu(const LogFileState& state, std::uint64_t record_count, const LogKey& key,
                     std::uint32_t* i);

// Traces "ALERTA: Restam ..." (category "NBIBLLOG") when index `i` has reached the mode's
// threshold, at most once per LOG path per 15 minutes: the name "<LOG path>1" is kept in
// `alerts` (the context's timed event queue) for that long. The queue's due entries are taken
// off first. A null queue warns every time.
void ExhaustionWarning(BK_TIMEDQUEUE* alerts, const LogFileState& state, std::uint32_t i);

// Remembers index `i` in "/kovra/./log/indexes.log" when the dump is enabled and `i` is more
// than 50 past the last dumped index of the transaction's day (section "LogFlex_%03d", key
// OffsetNsu500K for 500K files, else OffsetNsu; DataVigenciaOffsetNsu with the first dump of a
// day, only when the index was written). Uses settings.dump_lock. Write failures are ignored:
// nothing of a failed write stays behind to be written later.
void DumpIndex(NsuSettings& settings, const LogFileState& state, const LogKey& key,
               std::uint32_t i);
// The same, into the INI file `path` (null: the default file).
void DumpIndexTo(const char* path, NsuSettings& settings, const LogFileState& state,
                 const LogKey& key, std::uint32_t i);

// Chronological skip of a file with 500K and skip bits: when the transaction is later than
// `log_last_write` plus `interval_hours` (compared as local "YYYYMMDDhhmmss"), sets the minimum
// index to the scaled time of day less the base's position within its half. Returns true when
// the minimum index changed (the caller then rewrites both headers). A scaled time below the
// base's position (a transaction dated in the past) leaves the minimum index alone.
bool ChronologicalSkip(LogFileState* state, const LogKey& key, std::time_t log_last_write,
                       int interval_hours);

// Default of HabilitaModo500K for a log type: 1 for 315..799, else 0.
int Default500K(int log_type);

// Reads the numbering settings of log type `log_type` from the conflog file `conflog` (null: the
// default "/kovra/./config/conflog.ini") into `*settings`: offsets, their date and the dump
// switch. The date is DataVigenciaOffsetNsu of the type's own section, else of [Log], taken
// only when it is a calendar date "YYYYMMDD" (anything else counts as absent). The dump memory
// is left as it is.
void NsuSettingsFromConfig(NsuSettings* settings, int log_type, const char* conflog = nullptr);

// The numbering bits of a file placed now for log type `log_type`: 0x10 (HabilitaModo500K 1),
// 0x410 (2), 0x20 (HabilitaModo1M), 0x100 (HabilitaModoTronco), 0x200 (HabilitaSkipCronico).
// `default_500k` is the context's default of HabilitaModo500K.
std::uint32_t PlacementNumberingFlags(int log_type, int default_500k,
                                      const char* conflog = nullptr);

// IntervaloHorasSkipCronico of [LogFlex], clamped: below 2 gives 1, above 11 gives 12.
int SkipIntervalHours(const char* conflog = nullptr);

}  // namespace nbibllog
