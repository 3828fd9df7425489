// A keyed database file of arbitrary bytes, opened with the key and read whole: every page
// through the file layer directly, and the whole database through SQLite. Nothing may crash or
// touch memory outside its buffers (the sanitizers watch that), and a page the layer hands back
// must be one that authenticates under the key, decrypted as the format says (checked with raw
// Mbed TLS calls): no unauthenticated byte is ever used.
//
// Input: a first byte choosing the file. Odd: the rest is the whole file. Even: the rest is
// edits of a keyed database made at start (rollback journal, a few pages): two bytes of length
// to cut it to (0: as it is), then (two bytes of offset, one byte to XOR there) pairs, so that
// files close to valid ones are reached too.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <array>
#include <span>

#include "qxpr/byte_order.h"
#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"
#include "sqlcrip/page_format.h"
#include "sqlcrip/raw_page_reader.h"

namespace {

constexpr char kKey[] = "fuzz key";

std::string g_dir, g_path;
std::vector<std::uint8_t> g_base;

std::span<const std::uint8_t> KeyBytes() { return {reinterpret_cast<const std::uint8_t*>(kKey), sizeof kKey - 1}; }

void Check(bool ok) {
  if (!ok) std::abort();
}

void Write(const std::vector<std::uint8_t>& bytes) {
  std::ofstream(g_path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads every page, and the header's pieces, through the layer's own file of `g_path` opened
// with the key as a URI parameter; what comes back must be what the raw reading gives.
void ReadThroughLayer(const std::vector<std::uint8_t>& bytes) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(sqlcrip::kLayerName);
  const char* params[] = {"key", kKey};
  sqlite3_filename name = sqlite3_create_filename(g_path.c_str(), (g_path + "-journal").c_str(),
                                                  (g_path + "-wal").c_str(), 1, params);
  std::vector<std::uint8_t> storage(vfs->szOsFile);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int out_flags = 0;
  const int rc = vfs->xOpen(vfs, name, file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE, &out_flags);
  if (rc == SQLITE_OK) {
    const std::size_t page_size = bytes.size() >= 21 ? sqlcrip::PageSizeField(qxpr::LoadBE16(bytes, 16)) : 0;
    const std::size_t reserved = bytes.size() >= 21 ? bytes[20] : 0;
    const auto keys = sqlcrip::testing::RawDerive(KeyBytes());
    if (page_size != 0) {
      std::vector<std::uint8_t> page(page_size);
      for (std::size_t at = 0; at < bytes.size() && at < 64 * page_size; at += page_size) {
        if (file->pMethods->xRead(file, page.data(), static_cast<int>(page_size), static_cast<sqlite3_int64>(at)) !=
            SQLITE_OK) {
          continue;
        }
        // Handed back: the stored page is whole, authenticates, and decrypts to these bytes.
        Check(at + page_size <= bytes.size());
        const auto plain = sqlcrip::testing::RawOpen(keys, std::span(bytes).subspan(at, page_size), reserved);
        Check(plain.has_value() && *plain == page);
      }
    }
    std::array<std::uint8_t, 100> header{};
    if (file->pMethods->xRead(file, header.data(), 100, 0) == SQLITE_OK) Check(page_size != 0 && bytes.size() >= page_size);
    std::array<std::uint8_t, 16> counter{};
    if (file->pMethods->xRead(file, counter.data(), 16, 24) == SQLITE_OK) Check(page_size != 0 && bytes.size() >= page_size);
    file->pMethods->xClose(file);
  }
  sqlite3_free_filename(name);
}

// Reads the whole database through SQLite: the schema, every table, the integrity check.
void ScanWithSqlite() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlcrip::Key(db, "main", KeyBytes()) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA integrity_check", nullptr, nullptr, nullptr);
    sqlite3_stmt* tables = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &tables, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(tables) == SQLITE_ROW) {
        const char* table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        char* sql = sqlite3_mprintf("SELECT * FROM \"%w\"", table != nullptr ? table : "");
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_free(sql);
      }
    }
    sqlite3_finalize(tables);
  }
  sqlite3_close_v2(db);
  std::error_code ignored;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(g_path + suffix, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kovra-fuzz-sqlcrip-XXXXXX";
  Check(mkdtemp(tmpl) != nullptr);
  g_dir = tmpl;
  g_path = g_dir + "/f.db";
  Check(sqlcrip::Register() == SQLITE_OK);
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK);
  Check(sqlcrip::Key(db, "main", KeyBytes()) == SQLITE_OK);
  Check(sqlite3_exec(db,
                     "PRAGMA page_size = 1024; CREATE TABLE t(i INTEGER PRIMARY KEY, s TEXT); CREATE INDEX ts ON t(s);"
                     "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 60)"
                     " INSERT INTO t(s) SELECT printf('row %04d with some text', n) FROM c",
                     nullptr, nullptr, nullptr) == SQLITE_OK);
  sqlite3_close_v2(db);
  std::ifstream in(g_path, std::ios::binary);
  g_base.assign(std::istreambuf_iterator<char>(in), {});
  Check(g_base.size() > 4 * 1024);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes;
  if ((data[0] & 1) != 0) {
    bytes.assign(data + 1, data + size);
  } else {
    bytes = g_base;
    if (size >= 3) {
      const std::size_t cut = static_cast<std::size_t>(data[1]) << 8 | data[2];
      if (cut != 0 && cut < bytes.size()) bytes.resize(cut);
    }
    for (std::size_t i = 3; i + 3 <= size; i += 3) {
      const std::size_t at = static_cast<std::size_t>(data[i]) << 8 | data[i + 1];
      if (at < bytes.size()) bytes[at] ^= data[i + 2];
    }
  }
  Write(bytes);
  ReadThroughLayer(bytes);
  ScanWithSqlite();
  return 0;
}
