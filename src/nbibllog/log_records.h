// Records of the transaction log: the transaction key of an operation and the record-level
// steps (scrambling, sealing, checks) of inserts, reads and rewrites.
#pragma once

#include "nbibllog/log_context.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

namespace nbibllog {

// Builds the key of an operation: company and terminal (at most 8 characters each; a null
// terminal is ""), the NSU (at most 6 characters; null: none yet) and the transaction time:
// now, or for "MMDD" the current time of day on that date, in the current year except that
// January asked in December is next year's and a month later than the current one last
// year's. QX_EINVAL for a date that is not "MMDD" with month 01..12 and day 01..31.
QX_RESULT BuildKey(const LogDefinition& def, const char* company, const char* terminal,
                   const char* nsu, const char* mmdd, bool read, LogKey* key);

}  // namespace nbibllog
