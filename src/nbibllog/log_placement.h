// Placement: in which directory and under which names a transaction's LOG and EXT files lie.
//
// Files are global, per company ("empresas/<company>"), per company group ("grupos/<group>")
// or, in mode 5, per terminal ("empresas/<company>/<terminal>"). The LOG extension is the log
// name ("named" placement) or the three-digit log type ("numbered"); the EXT extension is
// always the log type. A day's existing file wins over the configured placement, so files
// written under an older configuration keep being used for the rest of their day.
#pragma once

#include <array>
#include <cstdint>

#include "nbibllog/log_context.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

namespace nbibllog {

// Where a transaction's files are.
struct Placement {
  std::array<char, kStatePathSize> log_path{};
  std::array<char, kStatePathSize> ext_path{};
  std::uint32_t kind = 0;  // the placement kind: the flags a new file gets
  bool found = false;      // an existing LOG file was found
};

// Places the files of `key` with the flags word `f` (placement mode | numbering bits). Looks
// for an existing file first; when none is found, a read (key.read) gives QX_ENOENT, anything
// else the new-file rules. QX_ENOENT also for mode 5 without a company or terminal;
// QX_ENAMETOOLONG when a path does not fit.
QX_RESULT PlaceFiles(const LogDefinition& def, const LogKey& key, std::uint32_t f,
                     Placement* out);

// The numbering bits (500K, 1M, skip, inverted halves) the new-file rules give a file of `key`
// placed now with the flags word `f`: those a day's existing file would have got had it been
// placed now. Asks the configuration for the company's group when a group rule needs it.
std::uint32_t NewFileNumbering(const LogDefinition& def, const LogKey& key, std::uint32_t f);

// True when the LOG file at `path`, read as 214-byte records, has a record (from record 1 on)
// of log type `type` (when `type` >= 0) and company `company` (when not null). The type is the
// byte at 140, or the u16 at 210 when that byte is 0; the company the text at 185.
bool HoldsRecord(const char* path, int type, const char* company);

}  // namespace nbibllog
