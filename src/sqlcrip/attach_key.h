// The key of `ATTACH … KEY expr`. SQLite parses the clause and hands its value to no one, so the
// layer reads it back from the statement that is attaching the file: the ATTACH statement
// running on the connection, its bound parameters written in (sqlite3_expanded_sql).
//
//   ATTACH [DATABASE] file AS name                 no key: the main database's keys
//   ATTACH [DATABASE] file AS name KEY NULL        the same
//   ATTACH [DATABASE] file AS name KEY ''          a plain file
//   ATTACH [DATABASE] file AS name KEY 'text'      the text's bytes (x'…': the blob's bytes)
//   ATTACH [DATABASE] file AS name KEY expr        the bytes of the expression's value, as
//                                                  SQLite gives a value's bytes
//
// A bare name after KEY stands for its own text, as SQLite takes bare names in ATTACH. Any other
// expression is evaluated on a private in-memory connection: a constant one (literals, operators,
// built-in functions) gives its value; one that needs the attaching connection (a function of
// its own) cannot be evaluated, and the attach fails.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sqlcrip {

// The text of the KEY expression of ATTACH statement `sql`, without surrounding blanks; no
// value when `sql` is not an ATTACH statement, an empty view when it has no KEY clause.
std::optional<std::string_view> AttachKeyExpression(std::string_view sql);

// What the ATTACH statement running on `db` asks for the file it attaches.
struct AttachKey {
  bool given = false;              // a KEY clause with a value other than NULL
  std::vector<std::uint8_t> key;   // its bytes (empty: a plain file)
  ~AttachKey();                    // wipes the bytes
};

// Fills `*out` from the ATTACH statement running on `db`. SQLITE_OK (also when no ATTACH
// statement is running or it has no key: `out->given` false); SQLITE_ERROR when its key
// expression cannot be evaluated; SQLITE_NOMEM.
int ReadAttachKey(sqlite3* db, AttachKey* out);

}  // namespace sqlcrip
