// The rewrite of a rekey: every page of one schema read through SQLite's pager under the codec's
// read key set and written back, byte for byte, under its write key set, in one transaction of
// the connection. Nothing is renumbered: rowids, the free list and the page count stay as they
// are.
//
// SQLite offers no call that rewrites a page as it is, so the pages travel twice through its
// backup interface: first from the schema into a temporary database of a private connection
// (each page read, and so authenticated, under the read set; the copy's file is encrypted like
// every temporary file of a process with keys), then back from the copy onto the schema, in one
// write transaction whose journal keeps the pages as they were (under the read set) and whose
// pages go to the file or the log under the write set. A change made by another connection
// between the two passes is seen when the second takes its lock: the second pass is then
// abandoned, nothing of it written, and the rewrite starts again (a few times, then SQLITE_BUSY).
#pragma once

#include <sqlite3.h>

namespace sqlcrip {

// Rewrites every page of schema `schema` of `db` as described above. `db` must have no
// transaction open and no statement running. Returns SQLITE_OK; the first failure otherwise (a
// page that fails its tag: IoErrorOf(kErrorPageTag)), with nothing of the schema changed.
int RewritePages(sqlite3* db, const char* schema);

}  // namespace sqlcrip
