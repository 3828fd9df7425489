// The fill list of an insert: the NSU, date and time of the new transaction written into the
// caller's own fields, in the forms the caller's messages carry.
#pragma once

#include <ctime>
#include <span>

#include "nbibllog/log.h"
#include "nbibllog/log_types.h"

namespace nbibllog {

// Writes each entry of `list` (codes 1..21 of QX_LogPreenche) from the key (NSU, local date
// and time of the transaction) and `utc` (the moment of the call, broken down in UTC). Stops at
// a code of -1; skips null destinations and unknown codes.
void ApplyFillList(std::span<const QX_LogPreenche> list, const LogKey& key, const std::tm& utc);

}  // namespace nbibllog
