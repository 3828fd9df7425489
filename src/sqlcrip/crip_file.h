// The file object of the layer "qx_sqlcrip": what SQLite holds for every file opened through
// it, wrapping the file of the layer below (in the same allocation, right after this object).
//
// A database file may carry a codec (page_codec.h); its rollback journal and write-ahead log
// find it through SQLite's link from their name to the database file, and follow its key sets.
// Temporary files of a process that uses keys carry a cipher of their own (temp_cipher.h).
// Everything else, and every file of a database without a codec, passes through unchanged.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sqlcrip/file_controls.h"
#include "sqlcrip/page_codec.h"
#include "sqlcrip/temp_cipher.h"

namespace sqlcrip {

// The state of one registration of the layer, reached from the VFS's pAppData.
struct LayerState {
  sqlite3_vfs vfs{};             // the layer as SQLite sees it
  sqlite3_vfs* below = nullptr;  // the layer it wraps (the default when it was registered)
  // Set once any database of the process has been given a key: temporary files are encrypted
  // from then on.
  std::atomic<bool> keys_in_use{false};
};

enum class FileKind : std::uint8_t { kDatabase, kJournal, kWal, kTemp, kOther };

// What a rollback journal remembers between the calls that write or read one record.
struct JournalTrack {
  std::int64_t pgno_offset = -1;  // the last page number written or read, and where
  std::uint32_t pgno = 0;
  std::int64_t page_offset = -1;  // the last page written or read, and its checksum samples
  std::uint32_t plain_sum = 0;
  std::uint32_t stored_sum = 0;
};

// What a write-ahead log remembers between a frame header's write and its page's.
struct WalTrack {
  std::int64_t header_offset = -1;
  std::array<std::uint8_t, 24> header{};
};

struct CripFile {
  sqlite3_file base{};           // first: the object SQLite holds
  sqlite3_file* real = nullptr;  // the file of the layer below
  LayerState* layer = nullptr;
  FileKind kind = FileKind::kOther;

  // Database file.
  std::unique_ptr<PageCodec> codec;
  sqlite3** connection = nullptr;   // SQLite's hint: where the owning connection is kept
  bool setup_pending = false;       // inherit the main database's keys at the next lock
  bool reserve_pending = false;     // ask for reserved bytes at the next lock
  const KeyRequest* staged = nullptr;
  std::uint32_t restored_pgno = 0;       // during a rekey: the page just read back from the
  std::vector<std::uint8_t> restored;    // journal, which goes back under the read set

  // Journal and log: their database file (null when it is not a file of this layer).
  CripFile* database = nullptr;
  JournalTrack journal;
  WalTrack wal;

  // Temporary file of a process that uses keys.
  std::unique_ptr<TempCipher> temp;
};

// The database file of this layer behind `top` (the object SQLite holds, possibly a layer
// stacked above this one), or null when there is none or it belongs to another registration.
CripFile* FindDatabaseFile(sqlite3_file* top, const LayerState* layer);

// True when `f` is a database file whose pages go through its codec.
inline bool IsKeyed(const CripFile* f) { return f->codec != nullptr && f->codec->keyed(); }

// The extended SQLite result for a codec failure `code` (a codec code, or any other failure of
// the crypto library, which counts as `fallback`).
int SqliteResultOf(int code, int fallback);

}  // namespace sqlcrip
