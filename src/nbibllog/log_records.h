// Records of the transaction log: the transaction key of an operation and the record-level
// steps (scrambling, sealing, checks) of inserts, reads and rewrites.
#pragma once

#include <ctime>

#include "nbibllog/log_context.h"
#include "nbibllog/log_files.h"
#include "nbibllog/log_read_window.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

namespace nbibllog {

// The transaction time of an operation dated `mmdd` when the clock reads `now`, into `*time`
// and, broken down in local time, `*local`: `now` itself when `mmdd` is null or names now's
// date; otherwise now's time of day on that date, in now's year except that January asked in
// December is next year's and a month later than now's is last year's. QX_EINVAL (with `now`
// in both) for a date that is not "MMDD" with month 01..12 and day 01..31, or that names a day
// its month does not have in that year ("0230", "0431", "0229" outside leap years).
QX_RESULT TransactionTime(const char* mmdd, std::time_t now, std::time_t* time, std::tm* local);

// Builds the key of an operation: company and terminal (at most 8 characters each; a null
// terminal is ""), the NSU (at most 6 characters; null: none yet) and the transaction time of
// `mmdd` (null: now) as TransactionTime gives it for the clock now. QX_EINVAL for a date
// TransactionTime refuses.
QX_RESULT BuildKey(const LogDefinition& def, const char* company, const char* terminal,
                   const char* nsu, const char* mmdd, bool read, LogKey* key);

// Reads record `index` of the open `files` of `state` into the caller's buffers (`caller_ext`
// may be null): unscrambled, checked (type; company unless `all_companies` or a group file)
// and unsealed, as a read by NSU does. QX_OK; QX_ENOENT for a record that fails a check;
// QX_EILSEQ for an extension index past the EXT file; the read's failure otherwise. With
// `windows` (the caller's, kept between calls of one walk over `files`) the records are read
// through them; null reads each record from the files.
QX_RESULT ReadRecordIndex(const LogDefinition& def, const LogFileState& state,
                          OperationFiles& files, const LogKey& key, bool all_companies,
                          std::uint32_t index, void* caller_main, void* caller_ext,
                          WalkWindows* windows = nullptr);

}  // namespace nbibllog
