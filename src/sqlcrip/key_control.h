// Keys given to a database file of the layer: the key pragmas, the URI parameters of an open, a
// request staged by the key entry points, the key of an ATTACH statement or, without one, the
// main database's keys taken by an attached database, and the rekey.
//
//   PRAGMA key='text'      PRAGMA textkey='text'     PRAGMA hexkey='0a1b…'
//   PRAGMA rekey='text'    PRAGMA textrekey='text'   PRAGMA hexrekey='0a1b…'
//   file:x.db?key=text     file:x.db?textkey=text    file:x.db?hexkey=0a1b…
//
// "key" and "textkey" take the text's bytes, "hexkey" the bytes its pairs of hexadecimal digits
// spell. An empty key leaves the database plain. A key pragma without a value takes the request
// the key entry points staged on the file (file_controls.h).
//
// Setting a key derives both key sets (read and write) of a new or existing codec and asks
// SQLite for 96 reserved bytes per page, which a database still without pages then gets (an
// existing database keeps what its header says). Nothing is read or checked until SQLite next
// reads a page: a wrong key shows there as "encryption error: 25601".
//
// A rekey rewrites every page in one transaction, as it is (page_rewrite.h): pages are read
// under the read set (or, for pages already rewritten, the write set) and written under the
// write set; a page that fails the read set fails the rekey (25601), also when the new key is
// empty. Success makes the read set a copy of the write set, an empty new key leaving the
// database plain; failure puts the write set back to the read set, the old key staying in
// force. In WAL mode the log is emptied before the rewrite and after it (waiting for readers
// through the busy handler): a reader that keeps it from being emptied fails the rekey with
// SQLITE_BUSY, the pages going back under the old key. A rekey is refused while the connection
// has a transaction or a statement running, and a plain database whose pages reserve fewer
// than 80 bytes cannot be keyed in place (25603, the file is not touched).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>

#include "sqlcrip/crip_file.h"

namespace sqlcrip {

// Handles SQLITE_FCNTL_PRAGMA (`args` as SQLite passes them) on database file `f`. Returns
// SQLITE_NOTFOUND for any other pragma (and for "key"/"rekey" without a value and without a
// matching staged request); SQLITE_OK when done; otherwise the failure, with its message in
// args[0] (sqlite3_malloc'd, for SQLite to report): SQLITE_ERROR with "encryption error: %d" for
// a key that could not be set (the library's code) or a layout that cannot be keyed (25603),
// "malformed hex key" for a hexkey that is not pairs of hexadecimal digits, the rekey's refusal
// or the failure of its rewrite.
int HandleKeyPragma(CripFile* f, char** args);

// Gives database file `f`, just opened as `name`, the key of its URI parameters ("key", then
// "textkey", then "hexkey"). SQLITE_OK (also without parameters); SQLITE_CANTOPEN for a
// malformed hexkey or a codec that cannot be made.
int ApplyUriKey(CripFile* f, sqlite3_filename name);

// Called at the lock that follows SQLite's naming of the connection. An attached database takes
// the key of the ATTACH statement that attaches it (attach_key.h), or, without one, a copy of
// the main database's key sets; a keyed database without pages asks for the reserved bytes.
// SQLITE_OK; SQLITE_CANTOPEN when the ATTACH statement's key cannot be read or set (the lock
// fails with it, and so the attach). Other failures leave the file as it was (its first page
// read or write reports them).
int CompleteSetup(CripFile* f);

// Decodes hexadecimal `text` into `out` (text.size() / 2 bytes). False for an odd length or a
// character that is not a hexadecimal digit.
bool DecodeHex(std::string_view text, std::span<std::uint8_t> out);

}  // namespace sqlcrip
