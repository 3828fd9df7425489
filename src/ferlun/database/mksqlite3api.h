// The SQLite library of the package, bound at run time: the library named SQLITEDLL under the
// installation's aplic.win folder, loaded by its absolute path only (never through the
// loader's search), with one function pointer per entry point, all bound together on first use.
//
// The library wanted is the keyed SQLite build (it has sqlite3_key); a library without one of
// the entry points is refused with "sqlite missing function <name>", so a plain system SQLite
// can never be used to write a database that must be keyed.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qxpr/shared_lib.h"

// The key entry point of the keyed build (the plain header does not declare it): keys the
// connection with `nKey` bytes at `pKey` before its first read; 0 when accepted. Only its type
// is used here; it is always called through the bound pointer.
extern "C" int sqlite3_key(sqlite3* db, const void* pKey, int nKey);

namespace ferlun {


// The library's name as the installation names it; the runtime's library-name rule makes it
// "libsqlite3.so" in the same folder.
inline constexpr std::string_view SQLITEDLL = "sqlite3.dll";

// The entry points, in the order they are bound (the first one missing is the one named).
#define FERLUN_MKSQLITE3_ENTRADAS(X)                                                        \
  X(sqlite3_libversion) X(sqlite3_key) X(sqlite3_close) X(sqlite3_exec)                     \
  X(sqlite3_last_insert_rowid) X(sqlite3_changes) X(sqlite3_total_changes)                 \
  X(sqlite3_interrupt) X(sqlite3_complete) X(sqlite3_busy_handler) X(sqlite3_busy_timeout) \
  X(sqlite3_free) X(sqlite3_open) X(sqlite3_errcode) X(sqlite3_errmsg) X(sqlite3_prepare)  \
  X(sqlite3_bind_double) X(sqlite3_bind_int) X(sqlite3_bind_int64) X(sqlite3_bind_null)    \
  X(sqlite3_bind_text) X(sqlite3_bind_blob) X(sqlite3_bind_parameter_count)                \
  X(sqlite3_bind_parameter_name) X(sqlite3_bind_parameter_index) X(sqlite3_column_count)   \
  X(sqlite3_column_name) X(sqlite3_column_decltype) X(sqlite3_step) X(sqlite3_data_count)  \
  X(sqlite3_column_blob) X(sqlite3_column_bytes) X(sqlite3_column_double)                  \
  X(sqlite3_column_int) X(sqlite3_column_int64) X(sqlite3_column_text)                     \
  X(sqlite3_column_type) X(sqlite3_finalize) X(sqlite3_reset) X(sqlite3_create_function)   \
  X(sqlite3_aggregate_count) X(sqlite3_value_blob) X(sqlite3_value_bytes)                  \
  X(sqlite3_value_double) X(sqlite3_value_int) X(sqlite3_value_int64) X(sqlite3_value_text) \
  X(sqlite3_value_type) X(sqlite3_result_blob) X(sqlite3_result_double)                    \
  X(sqlite3_result_error) X(sqlite3_result_int) X(sqlite3_result_int64)                    \
  X(sqlite3_result_null) X(sqlite3_result_text) X(sqlite3_result_value)                    \
  X(sqlite3_aggregate_context) X(sqlite3_user_data) X(sqlite3_get_auxdata)                 \
  X(sqlite3_set_auxdata) X(sqlite3_create_collation) X(sqlite3_collation_needed)           \
  X(sqlite3_prepare_v2)

// The bound entry points; each member has the type and name of the SQLite function it stands
// for. Valid while the TMksqlite3Api that bound them lives.
struct TSqlite3Funcs {
#define FERLUN_MKSQLITE3_MEMBRO(nome) decltype(&::nome) nome = nullptr;
  FERLUN_MKSQLITE3_ENTRADAS(FERLUN_MKSQLITE3_MEMBRO)
#undef FERLUN_MKSQLITE3_MEMBRO
};

// One binding of the library, owned by whoever owns the databases that use it (the package
// keeps one for its installation root; tests make their own). Thread-safe.
class TMksqlite3Api {
 public:
  // The library will be <raiz>/aplic.win/<SQLITEDLL under the library-name rule>. Texts of
  // errors come from `texto_mensagem` (a message's current text; the original texts when
  // empty), called from any thread that uses the binding: it does its own locking. Nothing is
  // loaded yet.
  explicit TMksqlite3Api(std::filesystem::path raiz,
                         std::function<std::string(int)> texto_mensagem = {});

  TMksqlite3Api(const TMksqlite3Api&) = delete;
  TMksqlite3Api& operator=(const TMksqlite3Api&) = delete;

  // On the first successful call loads the library and binds every entry point; later calls
  // return the same binding. Returns the bound functions (owned by this object).
  // Raises EMkSqlite with message 43 when the library cannot be loaded, and
  // "sqlite missing function <name>" for the first entry point it lacks (the library is then
  // released and the next call tries again).
  const TSqlite3Funcs& CheckSqliteLoaded();

  // The absolute path of the library file this binding loads.
  const std::filesystem::path& Biblioteca() const { return biblioteca_; }

 private:
  std::filesystem::path biblioteca_;
  std::function<std::string(int)> texto_mensagem_;
  std::mutex mu_;
  qxpr::SharedLibrary lib_;
  std::optional<TSqlite3Funcs> funcs_;
};

}  // namespace ferlun
