// The key entry points of a connection whose files go through the layer "qx_sqlcrip":
// what sqlite3_key, sqlite3_key_v2, sqlite3_rekey and sqlite3_rekey_v2 do, for the shipped
// library and for the project's own programs.
//
// Each call stages the key with the schema's database file and runs the schema's "key" or
// "rekey" pragma, which takes it (key_control.h), so that a failure becomes the connection's
// error message as SQLite records it. The caller's key bytes are never copied into SQL text
// and are not kept after the call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>

#include "sqlcrip/file_controls.h"

namespace sqlcrip {

// Sets `key` on schema `schema` of `db` (null: "main"); an empty key leaves it plain. Returns
// SQLITE_OK; SQLITE_MISUSE for a null `db`; SQLITE_ERROR when the schema is not open (the
// connection's message is SQLite's "unknown database ...") or its file is not one of the
// layer's (an in-memory database); otherwise the failure, with the connection's message set
// ("encryption error: %d" and the code).
int Key(sqlite3* db, const char* schema, std::span<const std::uint8_t> key);

// Rewrites schema `schema` of `db` under `key` (empty: plain). Results as Key, and the
// refusal or failure of the rekey (key_control.h).
int Rekey(sqlite3* db, const char* schema, std::span<const std::uint8_t> key);

// The state of the codec of schema `schema` of `db`: SQLITE_OK with `*status` filled (a file
// of the layer without a codec gives a plain status), SQLITE_ERROR when the schema is not
// open or its file is not one of the layer's.
int QueryStatus(sqlite3* db, const char* schema, CodecStatus* status);

}  // namespace sqlcrip
