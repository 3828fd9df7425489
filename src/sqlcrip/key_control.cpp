#include "sqlcrip/key_control.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <mbedtls/platform_util.h>

#include "qxpr/random.h"
#include "sqlcrip/attach_key.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_io.h"
#include "sqlcrip/page_rewrite.h"

namespace sqlcrip {
namespace {

// Key bytes decoded for a moment: wiped when they go out of scope.
class KeyBytes {
 public:
  KeyBytes() = default;
  ~KeyBytes() { mbedtls_platform_zeroize(bytes_.data(), bytes_.size()); }
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  // Room for `n` bytes; false when it cannot be had.
  bool Resize(std::size_t n) {
    try {
      bytes_.assign(n, 0);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::span<std::uint8_t> span() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct PragmaName {
  std::string_view name;
  bool rekey;
  bool hex;
};
constexpr std::array kPragmas = {
    PragmaName{"key", false, false},    PragmaName{"textkey", false, false},
    PragmaName{"hexkey", false, true},  PragmaName{"rekey", true, false},
    PragmaName{"textrekey", true, false}, PragmaName{"hexrekey", true, true},
};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Sets args[0] to `text` for SQLite and returns `rc`.
int Fail(char** args, int rc, std::string_view text) {
  args[0] = sqlite3_mprintf("%.*s", static_cast<int>(text.size()), text.data());
  return rc;
}

int FailCode(char** args, int code) {
  std::array<char, 48> text{};
  return Fail(args, SQLITE_ERROR, FormatCodecError(code, text));
}

// Creates the codec of `f` with both key sets not valid. 0 or the failure's code.
int EnsureCodec(CripFile* f) {
  if (f->codec != nullptr) return 0;
  return PageCodec::Create(QX_CryptoEntropy, nullptr, &f->codec);
}

// The name under which `db` knows database file `f` (null when it does not).
const char* SchemaOf(sqlite3* db, CripFile* f) {
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(db, i);
    if (name == nullptr) return nullptr;
    sqlite3_file* top = nullptr;
    if (sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &top) == SQLITE_OK &&
        FindDatabaseFile(top, f->layer) == f) {
      return name;
    }
  }
}

// Asks SQLite for the reserved bytes of a keyed page (taken by a database without pages, and
// by the next VACUUM) and, with `reset_cache`, to drop the pages it holds from before the key
// changed (when no transaction is open).
void RequestReserve(CripFile* f, bool reset_cache) {
  if (f->connection == nullptr || *f->connection == nullptr) return;
  sqlite3* db = *f->connection;
  const char* schema = SchemaOf(db, f);
  if (schema == nullptr) return;
  int reserve = kWantedReserved;
  sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  if (reset_cache) sqlite3_file_control(db, schema, SQLITE_FCNTL_RESET_CACHE, nullptr);
}

// True when database file `f` is still empty (its first keyed write takes the reserved bytes).
bool HasNoPages(CripFile* f) {
  sqlite3_int64 size = 0;
  return f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && size == 0;
}

// Gives `f` key `key` (an empty key makes its codec, if any, plain) without asking SQLite for
// anything: a file still without pages asks for the reserved bytes at its next lock. 0 or the
// failure's code (a codec just made for it is dropped then).
int AdoptKey(CripFile* f, std::span<const std::uint8_t> key) {
  if (key.empty()) {
    if (f->codec != nullptr) f->codec->SetKey({});
    return 0;
  }
  const bool created = f->codec == nullptr;
  if (const int code = EnsureCodec(f); code != 0) return code;
  if (const int code = f->codec->SetKey(key); code != 0) {
    if (created) f->codec.reset();
    return code;
  }
  f->layer->keys_in_use.store(true);
  f->reserve_pending = HasNoPages(f);
  return 0;
}

// AdoptKey, then asks SQLite at once for the reserved bytes and to drop the pages it holds from
// before the key changed.
int SetKey(CripFile* f, std::span<const std::uint8_t> key) {
  const int code = AdoptKey(f, key);
  if (code == 0 && !key.empty()) RequestReserve(f, true);
  return code;
}

// Makes `f`, an attached database without a key of its own, take a copy of the key sets of the
// connection's main database when that is keyed. Nothing changes when it cannot.
void InheritMainKeys(CripFile* f, sqlite3* db) {
  sqlite3_file* main_top = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &main_top) != SQLITE_OK) return;
  CripFile* main = FindDatabaseFile(main_top, f->layer);
  if (main == nullptr || main == f || !IsKeyed(main)) return;
  const bool created = f->codec == nullptr;
  if (EnsureCodec(f) != 0) return;
  if (f->codec->write_keys().CopyFrom(main->codec->write_keys()) != 0 ||
      f->codec->read_keys().CopyFrom(main->codec->read_keys()) != 0) {
    if (created) {
      f->codec.reset();
    } else {
      f->codec->SetKey({});
    }
    return;
  }
  f->reserve_pending = HasNoPages(f);
}

// Fills args[0] with the message for failure `rc` of a statement on `db` (the codec's text
// when the failure came from the codec) and returns `rc`.
int FailWithResult(char** args, sqlite3* db, int rc) {
  const std::string_view codec_text = CodecErrorText(CodecCodeOf(rc));
  if (!codec_text.empty()) return Fail(args, rc, codec_text);
  if (sqlite3_extended_errcode(db) == rc) return Fail(args, rc, sqlite3_errmsg(db));
  return Fail(args, rc, sqlite3_errstr(rc));
}

// Empties the write-ahead log of `schema` (a no-op outside WAL mode), waiting for readers
// through the busy handler. SQLITE_OK or the failure (SQLITE_BUSY while a reader holds an
// older snapshot).
int EmptyLog(sqlite3* db, const char* schema) {
  return sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Rewrites the pages of `schema` under the write set of `codec` and makes it the read set too.
// On failure the read set stays in force (the write set becomes a copy of it). SQLITE_OK or the
// failure.
int RewriteUnderWriteKeys(CripFile* f, sqlite3* db, const char* schema) {
  PageCodec& codec = *f->codec;
  codec.set_rekeying(true);
  const int rc = RewritePages(db, schema);
  codec.set_rekeying(false);
  f->restored_pgno = 0;
  mbedtls_platform_zeroize(f->restored.data(), f->restored.size());
  if (rc == SQLITE_OK) return codec.read_keys().CopyFrom(codec.write_keys()) == 0 ? SQLITE_OK : SQLITE_NOMEM;
  codec.write_keys().CopyFrom(codec.read_keys());
  return rc;
}

int Rekey(CripFile* f, std::span<const std::uint8_t> key, char** args) {
  sqlite3* db = f->connection != nullptr ? *f->connection : nullptr;
  const char* schema = db != nullptr ? SchemaOf(db, f) : nullptr;
  if (schema == nullptr) return Fail(args, SQLITE_ERROR, "cannot rekey this database");
  if (sqlite3_get_autocommit(db) == 0) return Fail(args, SQLITE_ERROR, "cannot rekey from within a transaction");
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) return Fail(args, SQLITE_ERROR, "cannot rekey - SQL statements in progress");
  }
  if (!IsKeyed(f)) {
    if (key.empty()) return SQLITE_OK;  // plain stays plain
    PageGeometry g;
    bool empty = false;
    if (const int rc = ReadStoredLayout(f, &g, &empty); rc != SQLITE_OK) {
      return FailCode(args, CodecCodeOf(rc) != 0 ? CodecCodeOf(rc) : kErrorReserved);
    }
    if (empty) {  // nothing to rewrite: a new database takes the key
      const int code = SetKey(f, key);
      return code == 0 ? SQLITE_OK : FailCode(args, code);
    }
    if (!IsValidGeometry(g)) return FailCode(args, kErrorReserved);
    if (const int code = EnsureCodec(f); code != 0) return FailCode(args, code);
    f->codec->SetKey({});
  }
  // In WAL mode the log is emptied first (under the keys in force), so that the pages of the
  // rewrite are all it holds and a reader with an older snapshot fails the rekey before
  // anything is written.
  if (const int rc = EmptyLog(db, schema); rc != SQLITE_OK) return FailWithResult(args, db, rc);
  PageCodec& codec = *f->codec;
  KeySet old_keys;
  int code = codec.write_keys().Derive(key);
  if (code == 0) code = old_keys.CopyFrom(codec.read_keys());
  if (code != 0) {
    codec.write_keys().CopyFrom(codec.read_keys());
    return FailCode(args, code);
  }
  if (codec.write_keys().SameKeysAs(codec.read_keys())) return SQLITE_OK;
  f->layer->keys_in_use.store(true);
  if (const int rc = RewriteUnderWriteKeys(f, db, schema); rc != SQLITE_OK) return FailWithResult(args, db, rc);
  // The rewrite is committed; in WAL mode its pages move from the log into the file. When a
  // reader that began meanwhile keeps the log from being emptied, the pages go back under the
  // old keys, which stay in force: a rekey never succeeds with pages under the old key on disk.
  const int rc = EmptyLog(db, schema);
  if (rc == SQLITE_OK) return SQLITE_OK;
  if (code = codec.write_keys().CopyFrom(old_keys); code != 0) return FailCode(args, code);
  const int back = RewriteUnderWriteKeys(f, db, schema);
  return FailWithResult(args, db, back != SQLITE_OK ? back : rc);
}

}  // namespace

bool DecodeHex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0 || out.size() != text.size() / 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

int HandleKeyPragma(CripFile* f, char** args) {
  const char* name = args[1];
  const char* value = args[2];
  const auto pragma = std::find_if(kPragmas.begin(), kPragmas.end(), [name](const PragmaName& p) {
    return name != nullptr && SameName(name, p.name);
  });
  if (pragma == kPragmas.end()) return SQLITE_NOTFOUND;
  KeyBytes decoded;
  std::span<const std::uint8_t> key;
  if (value == nullptr) {
    const KeyRequest* staged = f->staged;
    if (staged == nullptr || staged->rekey != pragma->rekey || pragma->hex) return SQLITE_NOTFOUND;
    key = staged->key;
  } else if (pragma->hex) {
    const std::string_view text(value);
    if (!decoded.Resize(text.size() / 2)) return Fail(args, SQLITE_NOMEM, "out of memory");
    if (!DecodeHex(text, decoded.span())) return Fail(args, SQLITE_ERROR, "malformed hex key");
    key = decoded.span();
  } else {
    key = {reinterpret_cast<const std::uint8_t*>(value), std::strlen(value)};
  }
  if (pragma->rekey) return Rekey(f, key, args);
  const int code = SetKey(f, key);
  return code == 0 ? SQLITE_OK : FailCode(args, code);
}

int ApplyUriKey(CripFile* f, sqlite3_filename name) {
  if (name == nullptr) return SQLITE_OK;
  const char* text = sqlite3_uri_parameter(name, "key");
  if (text == nullptr) text = sqlite3_uri_parameter(name, "textkey");
  KeyBytes decoded;
  std::span<const std::uint8_t> key;
  if (text != nullptr) {
    key = {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
  } else if (const char* hex = sqlite3_uri_parameter(name, "hexkey"); hex != nullptr) {
    const std::string_view digits(hex);
    if (!decoded.Resize(digits.size() / 2) || !DecodeHex(digits, decoded.span())) return SQLITE_CANTOPEN;
    key = decoded.span();
  } else {
    return SQLITE_OK;
  }
  if (key.empty()) return SQLITE_OK;
  return AdoptKey(f, key) == 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

int CompleteSetup(CripFile* f) {
  if (f->connection == nullptr || *f->connection == nullptr) return SQLITE_OK;
  sqlite3* db = *f->connection;
  const char* schema = SchemaOf(db, f);
  if (schema != nullptr && std::strcmp(schema, "main") != 0) {
    AttachKey attach;
    if (ReadAttachKey(db, &attach) != SQLITE_OK) return SQLITE_CANTOPEN;
    if (attach.given) {
      if (AdoptKey(f, attach.key) != 0) return SQLITE_CANTOPEN;
    } else if (!IsKeyed(f)) {
      InheritMainKeys(f, db);
    }
  }
  if (f->reserve_pending) {
    f->reserve_pending = false;
    RequestReserve(f, false);
  }
  return SQLITE_OK;
}

}  // namespace sqlcrip
