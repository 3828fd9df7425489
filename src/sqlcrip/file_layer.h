// The file layer "qx_sqlcrip": SQLite's default file layer wrapped so that keyed databases are
// stored with encrypted, authenticated pages in their database file, rollback journal and
// write-ahead log (crip_file.h), and every file of a database without a key passes through
// unchanged. Temporary files are encrypted under a random per-file key once any database of
// the process has a key; memory-mapped reads are offered for files without a key only.
#pragma once

#include <sqlite3.h>

namespace sqlcrip {

inline constexpr char kLayerName[] = "qx_sqlcrip";

// Registers the layer as SQLite's default, wrapping the default in place at that moment; when a
// layer of this name is registered already (another copy of it in the process), makes that one
// the default instead. Runs once per process: later calls return the first call's result.
// Thread-safe. Returns SQLITE_OK or SQLite's failure (of its initialisation or registration).
int Register();

}  // namespace sqlcrip
