// `kovctl sqlcrip`: looks at an SQLite database as the file layer "qx_sqlcrip" stores it.
//
//   kovctl sqlcrip info <db> [--keyfile F | --hexkeyfile F | --keyenv V | --hexkeyenv V |
//                             --kovrabase | --textkey T | --hexkey H]
//
// Prints the page size and reserved bytes the file's header states (kept in clear in a keyed
// database), whether the pages are encrypted, the pages of the file that fail their tag under
// the key given, and the result of "PRAGMA integrity_check" on the database opened read-only
// with that key (none: plain; --kovrabase: the key of the configuration package's database
// kovrabase.db). The key comes from the first line of a file ('-': standard input) or from an
// environment variable; one on the command line is taken with a warning, since every user of
// the machine sees it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// The connection's message for its last failure: the codec's text when it came from the codec;
// for a hot journal that a read-only connection cannot roll back, what to do.
std::string Failure(sqlite3* db);

// `text` (a message of SQLite's) with each "error code=N" or "error code N" whose N carries a
// codec code written as the codec's text ("encryption error: 25601").
std::string WithCodecTexts(std::string_view text);

// Closes a connection with sqlite3_close_v2.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using KeyedDb = std::unique_ptr<sqlite3, DbCloser>;

// Opens `path` read-only through the layer "qx_sqlcrip" with `key` (empty: plain; the bytes
// are not kept). Returns the connection, owned by the caller; null with the reason in `*why`
// when the layer cannot be registered, the file cannot be opened or the key is refused. A
// wrong key shows only at the first read.
KeyedDb OpenKeyedReadOnly(const std::string& path, std::span<const std::uint8_t> key, std::string* why);

// Runs `kovctl sqlcrip` with the arguments that follow "sqlcrip". Returns kExitOk when the
// database reads whole ("ok" from the integrity check); kExitFailure when it cannot be opened
// or read (missing, not a database, wrong or missing key, damaged); kExitUsage for a command
// line not understood (the usage is printed).
int RunSqlcripCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace kovctl
