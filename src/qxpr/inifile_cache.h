// The process-wide cache of parsed INI files behind the front end of "qxpr/inifile.h".
//
// One entry per file path as given (never case folded: names keep their case on this file
// system), shared by all threads and kept alive by a reference count; unused entries wait on four bounded idle lists. One lock and one condition
// variable guard it all; file status checks, reads and rewrites run outside the lock, and a
// per-entry load state keeps one load or rewrite of a file at a time.
#pragma once

#include <cstdint>

#include "qxpr/buffer.h"
#include "qxpr/inifile.h"
#include "qxpr/result.h"

// Per-file options (QX_InifileCacheConfigure). Combine the option with QX_INIFILE_PREFIX to
// store it for a path prefix.
enum : int {
  QX_INIFILE_OPT_CHECK = 1,     // re-check the file's status before every use (default 1)
  QX_INIFILE_OPT_IDENTITY = 2,  // the check includes the file identity (default 1)
  QX_INIFILE_OPT_DEFERRED = 3,  // keep changes in the cache until a flush (default 0)
};

// The back-end operations, in the order of their table. Readers append to `out` (a growable
// or fixed buffer): a value with its NUL, or NUL-terminated names followed by one more NUL;
// a fixed buffer that cannot take it all gets what fits (whole names for lists, a cut value
// with its NUL) and the call returns QX_ERANGE. QX_ENOENT for a missing section or key; the
// failure of the file's load otherwise.
QX_RESULT QX_InifileCacheGetSections(const char* file, QX_BUFFER* out);
QX_RESULT QX_InifileCacheGetKeys(const char* file, const char* section, QX_BUFFER* out);
QX_RESULT QX_InifileCacheGetKeyValues(const char* file, const char* section, QX_BUFFER* out);
QX_RESULT QX_InifileCacheGetValue(const char* file, const char* section, const char* key,
                                  QX_BUFFER* out);
// Writes (value non-null), removes a key (value null) or a section (key null), then flushes
// unless deferred writes are on. Returns the flush's result; a flush that fails leaves the
// cached content as it was before the call (the change is dropped, never read back nor
// written by a later flush).
QX_RESULT QX_InifileCacheWrite(const char* file, const char* section, const char* key,
                               const char* value);
// Flushes every entry with changes, then frees every idle entry. Returns the first failure.
QX_RESULT QX_InifileCacheClear_internal();
// Rewrites `file` if its cached tree holds changes (mode is reserved, 0).
QX_RESULT QX_InifileCacheFlush_internal(const char* file, int mode);
QX_RESULT QX_InifileCacheConfigure(const char* file, int option, int value);
// The option in force for `file` (exact record, longest prefix, or default) into `*value`.
QX_RESULT QX_InifileCacheQuery(const char* file, int option, int* value);
QX_RESULT QX_InifileCacheConfigureCodec(const char* file, std::uint32_t flags,
                                        const QX_INIFILE_CODEC* codec);
// Copies the codec in force for `file` into `*codec`; QX_ENOENT when there is none.
QX_RESULT QX_InifileCacheGetCodec(const char* file, QX_INIFILE_CODEC* codec);

// The table the front end calls through.
struct QX_INIFILE_BACKEND {
  QX_RESULT (*get_sections)(const char*, QX_BUFFER*);
  QX_RESULT (*get_keys)(const char*, const char*, QX_BUFFER*);
  QX_RESULT (*get_key_values)(const char*, const char*, QX_BUFFER*);
  QX_RESULT (*get_value)(const char*, const char*, const char*, QX_BUFFER*);
  QX_RESULT (*write)(const char*, const char*, const char*, const char*);
  QX_RESULT (*clear)();
  QX_RESULT (*flush)(const char*, int);
  QX_RESULT (*configure)(const char*, int, int);
  QX_RESULT (*query)(const char*, int, int*);
  QX_RESULT (*configure_codec)(const char*, std::uint32_t, const QX_INIFILE_CODEC*);
  QX_RESULT (*get_codec)(const char*, QX_INIFILE_CODEC*);
};

const QX_INIFILE_BACKEND* QX_InifileCacheBackend();

// For a shared library that links the runtime and is unloaded by its host (the configuration
// package): the cache is freed when this copy of the runtime is finalised (the host's last
// dlclose, or the process's exit) instead of being kept for threads still reading at exit.
// Only the library's own threads, which its host stops before unloading it, may use its INI
// files. Call it before the library's first INI use.
void QX_InifileCacheFreeOnUnload();

// Counters for tests and benchmarks: loads (parses) and rewrites done since start.
struct QX_INIFILE_STATS {
  std::uint64_t loads;
  std::uint64_t rewrites;
  std::uint64_t entries;  // entries alive now
};
QX_INIFILE_STATS QX_InifileCacheStats();
