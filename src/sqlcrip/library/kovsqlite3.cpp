// libkovsqlite3.so: the system SQLite library with the file layer "qx_sqlcrip" and the key
// entry points, for programs that load SQLite by path (installed as aplic.win/libsqlite3.so).
//
// Loading the library registers the layer as SQLite's default; the library is never unloaded
// (SQLite keeps the layer). Every SQLite function is the system library's, found through this
// one's dependencies, except those defined here: the key entry points, and the error texts,
// which answer "encryption error: %d" when the connection's last failure came from the codec.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdint>
#include <span>

#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"

namespace {

// The system library's own definitions of the functions this library replaces, found in the
// library that defines sqlite3_libversion (which this one does not replace).
struct SystemSqlite {
  const char* (*errmsg)(sqlite3*) = nullptr;
  const void* (*errmsg16)(sqlite3*) = nullptr;
  const char* (*errstr)(int) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
};

template <typename Fn>
void Find(void* handle, const char* name, Fn** fn) {
  *fn = reinterpret_cast<Fn*>(dlsym(handle, name));
}

const SystemSqlite& System() {
  static const SystemSqlite system = [] {
    SystemSqlite s;
    Dl_info info{};
    void* handle = nullptr;
    if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) != 0 && info.dli_fname != nullptr) {
      handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
    if (handle != nullptr) {
      Find(handle, "sqlite3_errmsg", &s.errmsg);
      Find(handle, "sqlite3_errmsg16", &s.errmsg16);
      Find(handle, "sqlite3_errstr", &s.errstr);
      Find(handle, "sqlite3_exec", &s.exec);
    }
    return s;
  }();
  return system;
}

// The codec's text for the connection's last failure, or null when that did not come from it.
const char* CodecText(sqlite3* db) {
  const std::string_view text = sqlcrip::CodecErrorText(sqlcrip::CodecCodeOf(sqlite3_extended_errcode(db)));
  return text.empty() ? nullptr : text.data();
}

std::span<const std::uint8_t> KeyBytes(const void* key, int n) {
  return {static_cast<const std::uint8_t*>(key), static_cast<std::size_t>(n)};
}

bool BadKey(const void* key, int n) { return n < 0 || (key == nullptr && n > 0); }

// Registers the layer when the library is loaded.
[[gnu::constructor]] void Load() { sqlcrip::Register(); }

}  // namespace

extern "C" {

// Sets the key of schema `name` (null: "main") of `db` to the `n` bytes at `key` (0 bytes:
// plain). SQLITE_OK; SQLITE_MISUSE for a null connection, a negative length or a null key of
// a positive length; SQLITE_ERROR (and the connection's message) otherwise.
int sqlite3_key_v2(sqlite3* db, const char* name, const void* key, int n) {
  if (BadKey(key, n)) return SQLITE_MISUSE;
  return sqlcrip::Key(db, name, KeyBytes(key, n));
}

// sqlite3_key_v2 on "main".
int sqlite3_key(sqlite3* db, const void* key, int n) { return sqlite3_key_v2(db, nullptr, key, n); }

// Rewrites schema `name` (null: "main") of `db` under the `n` bytes at `key` (0 bytes: plain).
// Results as sqlite3_key_v2, and the refusal or failure of the rewrite.
int sqlite3_rekey_v2(sqlite3* db, const char* name, const void* key, int n) {
  if (BadKey(key, n)) return SQLITE_MISUSE;
  return sqlcrip::Rekey(db, name, KeyBytes(key, n));
}

// sqlite3_rekey_v2 on "main".
int sqlite3_rekey(sqlite3* db, const void* key, int n) { return sqlite3_rekey_v2(db, nullptr, key, n); }

// The connection's error message: "encryption error: %d" when its last failure came from the
// codec, else SQLite's. Static or owned by the connection, as SQLite's.
const char* sqlite3_errmsg(sqlite3* db) {
  if (db != nullptr) {
    if (const char* text = CodecText(db)) return text;
  }
  return System().errmsg != nullptr ? System().errmsg(db) : "library routine called out of sequence";
}

// The same in UTF-16 (native byte order).
const void* sqlite3_errmsg16(sqlite3* db) {
  if (db != nullptr) {
    switch (sqlcrip::CodecCodeOf(sqlite3_extended_errcode(db))) {
      case sqlcrip::kErrorPageTag: return u"encryption error: 25601";
      case sqlcrip::kErrorReserved: return u"encryption error: 25603";
      case sqlcrip::kErrorNoMemory: return u"encryption error: 25604";
      default: break;
    }
  }
  return System().errmsg16 != nullptr ? System().errmsg16(db) : u"library routine called out of sequence";
}

// The text of result code `rc`: the codec's for the codes that carry one.
const char* sqlite3_errstr(int rc) {
  const std::string_view text = sqlcrip::CodecErrorText(sqlcrip::CodecCodeOf(rc));
  if (!text.empty()) return text.data();
  return System().errstr != nullptr ? System().errstr(rc) : "unknown error";
}

// SQLite's sqlite3_exec; an error message it hands back for a failure of the codec carries the
// codec's text.
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                 char** errmsg) {
  if (System().exec == nullptr) return SQLITE_MISUSE;
  const int rc = System().exec(db, sql, callback, arg, errmsg);
  if (rc != SQLITE_OK && errmsg != nullptr && *errmsg != nullptr && db != nullptr) {
    if (const char* text = CodecText(db)) {
      sqlite3_free(*errmsg);
      *errmsg = sqlite3_mprintf("%s", text);
    }
  }
  return rc;
}

}  // extern "C"
