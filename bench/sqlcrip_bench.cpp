// The page codec and the file layer "qx_sqlcrip": one 4 KiB page decrypted and encrypted by
// the codec against the bare Mbed TLS calls it is made of; full scans of an unkeyed 8 MiB
// database through the layer against SQLite's own layer; indexed look-ups with a warm page
// cache and cold full scans of the same database keyed against plain; inserts in WAL mode.
#include <sqlite3.h>
#include <unistd.h>

#include <mbedtls/aes.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "qxpr/random.h"
#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"
#include "sqlcrip/page_codec.h"

namespace {

// The page size given to the codec and used by the bare calls; its last kReserved bytes hold no
// page data, so 4096 - 96 = 4000 bytes are enciphered, 250 AES blocks, as CBC needs a whole number
// of blocks.
constexpr std::size_t kPage = 4096;
// The bare calls lay a page out as 48 leading bytes (the first 16 the IV), 4000 bytes of cipher
// text and a 48-byte tag: 48 + 4000 + 48 = 4096, so 96 = 48 + 48.
constexpr std::size_t kReserved = 96;
constexpr int kRows = 40000;  // about 8 MiB
constexpr char kKey[] = "bench key";

// sizeof kKey counts the terminating NUL, so the key passed to Key and Rekey is the text without
// it.
std::span<const std::uint8_t> KeyBytes() { return {reinterpret_cast<const std::uint8_t*>(kKey), sizeof kKey - 1}; }

// Set-up failures end the whole program, since every figure after them would measure a broken
// database; the text names the step or, from Exec, the SQL.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sqlcrip_bench: %s\n", what);
    std::abort();
  }
}

struct DbCloser {
  // sqlite3_close_v2 lets SQLite defer the close while statements on the connection are still
  // unfinalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// A null `vfs` opens through SQLite's default layer; a keyed connection gets its key on "main"
// right after opening, before any page is read.
Db Open(const std::string& path, const char* vfs, bool keyed) {
  sqlite3* raw = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) == SQLITE_OK, "open");
  Db db(raw);
  if (keyed) Check(sqlcrip::Key(db.get(), "main", KeyBytes()) == SQLITE_OK, "key");
  return db;
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

// The databases: the same 8 MiB of rows plain (96 reserved bytes per page, so that both have
// the same pages) and keyed. Made once, removed at exit.
struct Databases {
  std::string dir;
  std::string plain;
  std::string keyed;

  // The layer is registered before any connection, so opening by its name or keying can rely on
  // it.
  Databases() {
    Check(sqlcrip::Register() == SQLITE_OK, "register");
    // The process id in the directory name keeps concurrent runs from sharing files.
    dir = (std::filesystem::temp_directory_path() / ("kovra-sqlcrip-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    plain = dir + "/plain.db";
    keyed = dir + "/keyed.db";
    {
      Db db = Open(plain, "unix", false);
      // The reserve is set before the first table is written, so every page of the plain file
      // keeps 96 free bytes and its pages match the keyed copy's.
      int reserve = kReserved;
      sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
      Exec(db.get(), "CREATE TABLE t(i INTEGER PRIMARY KEY, b BLOB, s TEXT)");
      Exec(db.get(),
           ("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kRows) +
            ") INSERT INTO t(b, s) SELECT randomblob(120), printf('row %08d', n) FROM c")
               .c_str());
    }
    // The plain connection's block has ended and closed it, so the copy takes the finished file.
    std::filesystem::copy_file(plain, keyed);
    Db db = Open(keyed, nullptr, false);
    // The copy is opened unkeyed and Rekey enciphers it in place with KeyBytes.
    Check(sqlcrip::Rekey(db.get(), "main", KeyBytes()) == SQLITE_OK, "rekey");
  }
  ~Databases() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Built on first use by whichever benchmark needs a file; the static's destructor removes the
// directory at exit.
const Databases& Files() {
  static const Databases files;
  return files;
}

// --- One page ------------------------------------------------------------------------------

// A codec with the key and a stored page, and the bare contexts the codec is made of, keyed
// with the same keys.
struct PageBench {
  std::unique_ptr<sqlcrip::PageCodec> codec;
  // A page of one repeated byte value, enciphered once into `stored` as page 2; `out` is the
  // reused output of every pass.
  std::vector<std::uint8_t> plain = std::vector<std::uint8_t>(kPage, 0x5A);
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kPage);
  mbedtls_aes_context enc, dec;
  mbedtls_md_context_t hmac;
  mbedtls_hmac_drbg_context drbg;

  PageBench() {
    Check(sqlcrip::PageCodec::Create(QX_CryptoEntropy, nullptr, &codec) == 0, "codec");
    // Configure gets the page size and reserve the files use, so the codec works on the same
    // 4000-byte payload as the bare calls.
    Check(codec->SetKey(KeyBytes()) == 0 && codec->Configure({kPage, kReserved}) == 0, "codec key");
    std::span<const std::uint8_t> s;
    Check(codec->Encrypt(2, plain, codec->write_keys(), &s) == 0, "encrypt");
    // Copied so the decrypt benchmarks hold their own bytes and later encryptions leave them
    // unchanged.
    stored.assign(s.begin(), s.end());
    std::array<std::uint8_t, 32> key{};
    // The bare contexts use a fresh random key; they only need to cost the same as the codec's
    // calls, and nothing compares their output with the codec's.
    QX_CryptoKeyMaterial(key.data(), key.size());
    mbedtls_aes_init(&enc);
    mbedtls_aes_init(&dec);
    mbedtls_aes_setkey_enc(&enc, key.data(), 256);
    mbedtls_aes_setkey_dec(&dec, key.data(), 256);
    mbedtls_md_init(&hmac);
    // The final 1 asks for HMAC; SHA-384 gives the 48-byte tag that fills the last 48 bytes of a
    // page.
    mbedtls_md_setup(&hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA384), 1);
    mbedtls_md_hmac_starts(&hmac, key.data(), key.size());
    mbedtls_hmac_drbg_init(&drbg);
    mbedtls_hmac_drbg_seed(&drbg, mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), QX_CryptoEntropy, nullptr,
                           nullptr, 0);
  }
};

PageBench& Page() {
  static PageBench bench;
  return bench;
}

void BM_PageDecryptCodec(benchmark::State& state) {
  PageBench& b = Page();
  for (auto _ : state) {
    if (b.codec->Decrypt(b.stored, b.out) != 0) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(b.out.data());
  }
}
BENCHMARK(BM_PageDecryptCodec);

// The tag over P - 48 bytes and AES-256-CBC of P - 96 bytes.
void BM_PageDecryptBare(benchmark::State& state) {
  PageBench& b = Page();
  std::array<std::uint8_t, 48> tag{};
  for (auto _ : state) {
    std::array<std::uint8_t, 16> iv{};
    std::copy_n(b.stored.begin(), 16, iv.begin());
    // Reset keeps the HMAC key, so each pass begins a new tag under the same key.
    mbedtls_md_hmac_reset(&b.hmac);
    mbedtls_md_hmac_update(&b.hmac, b.stored.data(), kPage - 48);
    mbedtls_md_hmac_finish(&b.hmac, tag.data());
    mbedtls_aes_crypt_cbc(&b.dec, MBEDTLS_AES_DECRYPT, kPage - kReserved, iv.data(), b.stored.data() + 48,
                          b.out.data());
    benchmark::DoNotOptimize(tag.data());
    benchmark::DoNotOptimize(b.out.data());
  }
}
BENCHMARK(BM_PageDecryptBare);

void BM_PageEncryptCodec(benchmark::State& state) {
  PageBench& b = Page();
  for (auto _ : state) {
    std::span<const std::uint8_t> s;
    if (b.codec->Encrypt(2, b.plain, b.codec->write_keys(), &s) != 0) state.SkipWithError("encrypt");
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_PageEncryptCodec);

// 48 bytes of the generator with 8 bytes of additional input, AES-256-CBC, the tag.
void BM_PageEncryptBare(benchmark::State& state) {
  PageBench& b = Page();
  std::array<std::uint8_t, 8> additional{1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    // The 48 generated bytes land at the page start; their first 16 become the IV, then 4000
    // cipher bytes follow at offset 48 and the tag over bytes 0 to 4047 is written at 4048.
    mbedtls_hmac_drbg_random_with_add(&b.drbg, b.out.data(), 48, additional.data(), additional.size());
    std::array<std::uint8_t, 16> iv{};
    std::copy_n(b.out.begin(), 16, iv.begin());
    mbedtls_aes_crypt_cbc(&b.enc, MBEDTLS_AES_ENCRYPT, kPage - kReserved, iv.data(), b.plain.data(),
                          b.out.data() + 48);
    mbedtls_md_hmac_reset(&b.hmac);
    mbedtls_md_hmac_update(&b.hmac, b.out.data(), kPage - 48);
    mbedtls_md_hmac_finish(&b.hmac, b.out.data() + kPage - 48);
    benchmark::DoNotOptimize(b.out.data());
  }
}
BENCHMARK(BM_PageEncryptBare);

// --- Databases -----------------------------------------------------------------------------

// A full scan on a new connection (SQLite's cache empty, the system's warm).
void FullScan(benchmark::State& state, const std::string& path, const char* vfs, bool keyed) {
  for (auto _ : state) {
    Db db = Open(path, vfs, keyed);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT sum(length(b)) + count(s) FROM t", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("scan");
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
  }
}

void BM_ScanPlainThroughLayer(benchmark::State& state) { FullScan(state, Files().plain, sqlcrip::kLayerName, false); }
BENCHMARK(BM_ScanPlainThroughLayer);

void BM_ScanPlainSqliteLayer(benchmark::State& state) { FullScan(state, Files().plain, "unix", false); }
BENCHMARK(BM_ScanPlainSqliteLayer);

void BM_ScanKeyedCold(benchmark::State& state) { FullScan(state, Files().keyed, nullptr, true); }
BENCHMARK(BM_ScanKeyedCold);

// The plain scan plus the bare decryption of as many pages as the database has.
void BM_ScanPlainPlusBareDecrypt(benchmark::State& state) {
  // About 8 MiB of 4 KiB pages gives about 2048 decryptions a pass; each decrypts the same stored
  // page with a zero IV, as only the cost is wanted.
  const std::size_t pages = std::filesystem::file_size(Files().plain) / kPage;
  PageBench& b = Page();
  std::array<std::uint8_t, 48> tag{};
  for (auto _ : state) {
    Db db = Open(Files().plain, nullptr, false);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT sum(length(b)) + count(s) FROM t", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("scan");
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    for (std::size_t i = 0; i < pages; ++i) {
      std::array<std::uint8_t, 16> iv{};
      mbedtls_md_hmac_reset(&b.hmac);
      mbedtls_md_hmac_update(&b.hmac, b.stored.data(), kPage - 48);
      mbedtls_md_hmac_finish(&b.hmac, tag.data());
      mbedtls_aes_crypt_cbc(&b.dec, MBEDTLS_AES_DECRYPT, kPage - kReserved, iv.data(), b.stored.data() + 48,
                            b.out.data());
    }
    benchmark::DoNotOptimize(b.out.data());
  }
}
BENCHMARK(BM_ScanPlainPlusBareDecrypt);

// Look-ups by key on a connection kept open: each a transaction of its own, the pages in
// SQLite's cache.
void PointLookups(benchmark::State& state, const std::string& path, bool keyed) {
  // Opened through the default layer; keyed or not is the only difference between the two look-up
  // benchmarks.
  Db db = Open(path, nullptr, keyed);
  // A negative size is in KiB: 32 MiB of cache, more than the roughly 8 MiB database.
  Exec(db.get(), "PRAGMA cache_size = -32768");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), "SELECT s FROM t WHERE i = ?", -1, &stmt, nullptr);
  std::uint32_t x = 12345;
  // 2 * kRows look-ups read every row twice before timing starts.
  for (int i = 0; i < 2 * kRows; ++i) {  // warm the cache
    sqlite3_bind_int(stmt, 1, 1 + i % kRows);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  for (auto _ : state) {
    // A linear congruential step wrapping at 2^32: from 12345 it gives 87628868, so the first key
    // looked up is 1 + 87628868 % 40000 = 28869.
    x = x * 1664525 + 1013904223;
    sqlite3_bind_int(stmt, 1, 1 + static_cast<int>(x % kRows));
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("look-up");
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void BM_LookupKeyed(benchmark::State& state) { PointLookups(state, Files().keyed, true); }
BENCHMARK(BM_LookupKeyed);

void BM_LookupPlain(benchmark::State& state) { PointLookups(state, Files().plain, false); }
BENCHMARK(BM_LookupPlain);

// Transactions of 1 000 inserts in WAL mode, into a database of their own.
void Inserts(benchmark::State& state, bool keyed) {
  // Each mode writes its own file, and the table persists, so the file grows over the iterations.
  const std::string path = Files().dir + (keyed ? "/insert-keyed.db" : "/insert-plain.db");
  Db db = Open(path, nullptr, keyed);
  Exec(db.get(), "PRAGMA journal_mode = WAL");
  Exec(db.get(), "CREATE TABLE IF NOT EXISTS r(i INTEGER PRIMARY KEY, b BLOB, s TEXT)");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), "INSERT INTO r(b, s) VALUES (zeroblob(100), printf('row %08d', ?))", -1, &stmt, nullptr);
  // `n` keeps counting across iterations, so each row's text differs.
  int n = 0;
  for (auto _ : state) {
    Exec(db.get(), "BEGIN");
    for (int i = 0; i < 1000; ++i) {
      sqlite3_bind_int(stmt, 1, ++n);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert");
      sqlite3_reset(stmt);
    }
    Exec(db.get(), "COMMIT");
  }
  sqlite3_finalize(stmt);
}

void BM_Insert1000Keyed(benchmark::State& state) { Inserts(state, true); }
BENCHMARK(BM_Insert1000Keyed);

void BM_Insert1000Plain(benchmark::State& state) { Inserts(state, false); }
BENCHMARK(BM_Insert1000Plain);

}  // namespace

// Each ratio bounds the first benchmark's time by the factor times the second's: 1.15 lets the
// codec take at most 15 % longer than its bare calls.
KOVRA_RATIO("BM_PageDecryptCodec", "BM_PageDecryptBare", 1.15);
KOVRA_RATIO("BM_PageEncryptCodec", "BM_PageEncryptBare", 1.15);
KOVRA_RATIO("BM_ScanPlainThroughLayer", "BM_ScanPlainSqliteLayer", 1.05);
KOVRA_RATIO("BM_LookupKeyed", "BM_LookupPlain", 1.1);
KOVRA_RATIO("BM_ScanKeyedCold", "BM_ScanPlainPlusBareDecrypt", 1.2);
KOVRA_RATIO("BM_Insert1000Keyed", "BM_Insert1000Plain", 10.0);  // reported
