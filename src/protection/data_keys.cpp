// The data key store: K1/K2/K3 key files, the built-in key and the masked cache.
#include "protection/data_keys.h"

#include <mbedtls/aes.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "qxpr/trace.h"
#include "qxpr/byte_order.h"
#include "qxpr/environment.h"
#include "qxpr/file_path.h"
#include "qxpr/hash.h"
#include "qxpr/random.h"

namespace {

constexpr const char* kCategory = "protection/datakeys";
constexpr std::size_t kKeySize = QX_CRIPDADOS_KEY_SIZE;

// The maker's texts. The built-in key that protects K1 is the MD5 digest of
//   kEtcTemplate | kTag | kSrvTemplate | kTag | kMakerText
// and the inner key of a K3 the first 16 bytes of SHAKE256 over
//   type (4 bytes, little-endian) | kSrvTemplate | type again | kMakerText less its last 3
// characters. Both are built from these pieces whenever they are needed and wiped at once,
// so neither key exists in the program file or stays in memory. Changing a single character
// here makes every K1 and K3 of every installation unreadable.
constexpr std::string_view kEtcTemplate = "%s/etc/mirvak.%03u.bin";
constexpr std::string_view kTag = "QXCrip";
constexpr std::string_view kSrvTemplate = "%s/srv/mirvak.%03u.key";
constexpr std::string_view kMakerText = "Kovra Mirvak 8.0 - chave interna de dados";
static_assert(kEtcTemplate.size() == 22 && kSrvTemplate.size() == 22);
static_assert(kTag.size() == 6 && kMakerText.size() == 41);
constexpr std::size_t kInnerTextDrop = 3;

// K3: the RSA plaintext is IV | AES-128-CBC(inner key, IV, marker | filler | data key).
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kInnerSize = 32;
constexpr std::size_t kWrappedPlainSize = kIvSize + kInnerSize;
constexpr std::size_t kFillerSize = 15;
constexpr std::size_t kInnerKeyOffset = 1 + kFillerSize;
constexpr std::uint8_t kInnerMarker = 1;
static_assert(kInnerKeyOffset + kKeySize == kInnerSize);

// Bytes hashed into a data key made for K2.
constexpr std::size_t kSeedSize = 128;

using Key = protection::SecretBytes<kKeySize>;
using Text = std::array<char, QX_CRIPDADOS_MAX_ROOT + 1>;
using KeyPath = std::array<char, QX_CRIPDADOS_MAX_ROOT + 32>;

struct KeyFiles {
  KeyPath k1;
  KeyPath k1_err;
  KeyPath k2;
  KeyPath k2_err;
  KeyPath k3;
  KeyPath k3_err;
};

// The process-wide store. Every entry point holds `lock` for its whole work.
struct Store {
  std::mutex lock;
  Text root{};         // "" until a root is given
  Text secure_root{};  // read from the environment at every initialisation
  std::optional<std::uint32_t> type;
  bool loaded = false;
  Key masked;
  Key mask;
  int key_storage = QX_CRIPDADOS_KS_UNUSED;
  bool wrapped = false;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hashes `pieces` one after the other with algorithm `code` into the whole of `out`.
QX_RESULT Digest(std::int32_t code, std::initializer_list<std::span<const std::uint8_t>> pieces,
                 std::span<std::uint8_t> out) {
  QX_HASH_CTX hash;
  QX_RESULT rc = QX_HashInit(&hash, code);
  for (const auto piece : pieces) {
    if (rc == QX_OK) rc = QX_HashUpdate(&hash, piece.data(), piece.size());
  }
  if (rc == QX_OK) rc = QX_HashFinal(&hash, out.data(), out.size());
  QX_HashFree(&hash);
  return rc;
}

QX_RESULT BuiltInKey(Key& out) {
  return Digest(
      QX_HASH_MD5,
      {Bytes(kEtcTemplate), Bytes(kTag), Bytes(kSrvTemplate), Bytes(kTag), Bytes(kMakerText)},
      out.span());
}

QX_RESULT InnerKey(std::uint32_t type, Key& out) {
  std::array<std::uint8_t, 4> le{};
  qxpr::StoreLE32(le, 0, type);
  return Digest(QX_HASH_SHAKE256,
                {le, Bytes(kSrvTemplate), le,
                 Bytes(kMakerText.substr(0, kMakerText.size() - kInnerTextDrop))},
                out.span());
}

QX_RESULT Random(std::span<std::uint8_t> out) {
  return QX_CryptoKeyMaterial(out.data(), static_cast<std::int64_t>(out.size()));
}

// An AES context for the life of a scope; freeing it wipes the key schedule.
class Aes {
 public:
  // Sets `key` up for `mode` (MBEDTLS_AES_ENCRYPT or MBEDTLS_AES_DECRYPT).
  Aes(std::span<const std::uint8_t, kKeySize> key, int mode) : mode_(mode) {
    mbedtls_aes_init(&ctx_);
    ok_ = (mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx_, key.data(), 128)
                                       : mbedtls_aes_setkey_dec(&ctx_, key.data(), 128)) == 0;
  }
  ~Aes() { mbedtls_aes_free(&ctx_); }
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  QX_RESULT Ecb(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
    return ok_ && mbedtls_aes_crypt_ecb(&ctx_, mode_, in.data(), out.data()) == 0
               ? QX_OK
               : QX_ERROR_GENERIC;
  }
  // CBC over whole blocks; `iv` is the caller's and stays unchanged.
  QX_RESULT Cbc(std::span<const std::uint8_t, kIvSize> iv, std::span<const std::uint8_t> in,
                std::span<std::uint8_t> out) {
    if (in.size() != out.size() || in.size() % 16 != 0) return QX_EINVAL;
    protection::SecretBytes<kIvSize> chain;
    std::memcpy(chain.data(), iv.data(), kIvSize);
    return ok_ && mbedtls_aes_crypt_cbc(&ctx_, mode_, in.size(), chain.data(), in.data(),
                                        out.data()) == 0
               ? QX_OK
               : QX_ERROR_GENERIC;
  }

 private:
  mbedtls_aes_context ctx_;
  int mode_;
  bool ok_ = false;
};

// ---- Key files -----------------------------------------------------------------------------

QX_RESULT BuildPaths(const Store& s, std::uint32_t type, KeyFiles& files) {
  const auto put = [type](KeyPath& out, const char* format, const char* root) {
    const int n = std::snprintf(out.data(), out.size(), format, root, type);
    return n > 0 && static_cast<std::size_t>(n) < out.size();
  };
  const bool fits = put(files.k1, "%s/etc/K1.%03u.bin", s.root.data()) &&
                    put(files.k1_err, "%s/etc/K1.%03u.err", s.root.data()) &&
                    put(files.k2, "%s/etc/K2.%03u.bin", s.root.data()) &&
                    put(files.k2_err, "%s/etc/K2.%03u.err", s.root.data()) &&
                    put(files.k3, "%s/srv/K3.%03u.bin", s.secure_root.data()) &&
                    put(files.k3_err, "%s/srv/K3.%03u.err", s.secure_root.data());
  return fits ? QX_OK : QX_ENAMETOOLONG;
}

// Renames the key file `path`, found unusable for the reason `why`, to `aside` (replacing an
// older one only when `replace`) and traces it. Returns the result of the rename: when it
// fails, the file is still in its place and must not be replaced by a new key.
QX_RESULT PutAside(const KeyPath& path, const KeyPath& aside, bool replace, QX_RESULT why) {
  const QX_RESULT moved = QX_PathRename(path.data(), aside.data(), replace);
  QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "key file '%s' not usable (%s): renamed to '%s' (%s)",
                path.data(), QX_ErrorName(why), aside.data(), QX_ErrorName(moved));
  return moved;
}

// Reads the key file `path` into the whole of `out`. QX_OK; QX_ENOENT when it is missing, or
// when it was there with another size than `out` and has now been put aside as `aside`
// (replacing an older one only when `replace`), so that a new key may take its place. Any
// other failure (permission, I/O, a put-aside name already taken) is traced and returned with
// the file left in its place, since a new key made now would replace the one the file holds.
// `out` is wiped on every failure.
QX_RESULT ReadOrPutAside(const KeyPath& path, const KeyPath& aside, bool replace,
                         std::span<std::uint8_t> out) {
  const QX_RESULT rc = protection::ReadKeyFile(path.data(), out);
  if (rc == QX_EMSGSIZE) {
    const QX_RESULT moved = PutAside(path, aside, replace, rc);
    return moved == QX_OK ? QX_ENOENT : moved;
  }
  if (rc != QX_OK && rc != QX_ENOENT) {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "key file '%s' unreadable (%s): left as it is",
                  path.data(), QX_ErrorName(rc));
  }
  return rc;
}

// The key-encryption key from K1; when K1 is missing (or was put aside), a new one, written to
// K1 unless the key store keeps the data key. A K1 that cannot be read fails the load.
QX_RESULT LoadKek(const KeyFiles& files, bool key_storage, Key& kek) {
  Key builtin;
  Key stored;
  QX_RESULT rc = BuiltInKey(builtin);
  if (rc == QX_OK) rc = ReadOrPutAside(files.k1, files.k1_err, false, stored.span());
  if (rc == QX_OK) return Aes(builtin.span(), MBEDTLS_AES_DECRYPT).Ecb(stored.span(), kek.span());
  if (rc != QX_ENOENT) return rc;
  rc = Random(kek.span());
  if (rc != QX_OK || key_storage) return rc;
  rc = Aes(builtin.span(), MBEDTLS_AES_ENCRYPT).Ecb(kek.span(), stored.span());
  return rc == QX_OK ? protection::WriteKeyFile(files.k1.data(), stored.span(), true) : rc;
}

// The data key from K2; when K2 is missing (or was put aside), a new one, written to K2 unless
// the key store keeps it. A K2 that cannot be read fails the load.
QX_RESULT LoadFromK2(const KeyFiles& files, bool key_storage, const Key& kek, Key& key) {
  Key stored;
  if (const QX_RESULT rc = ReadOrPutAside(files.k2, files.k2_err, false, stored.span()); rc != QX_ENOENT) {
    return rc == QX_OK ? Aes(kek.span(), MBEDTLS_AES_DECRYPT).Ecb(stored.span(), key.span()) : rc;
  }
  if (key_storage) return Random(key.span());
  protection::SecretBytes<kSeedSize> seed;
  QX_RESULT rc = Random(seed.span());
  if (rc == QX_OK) rc = Digest(QX_HASH_MD5, {seed.span()}, key.span());
  if (rc == QX_OK) rc = Aes(kek.span(), MBEDTLS_AES_ENCRYPT).Ecb(key.span(), stored.span());
  return rc == QX_OK ? protection::WriteKeyFile(files.k2.data(), stored.span(), true) : rc;
}

// Wraps `key` of `type` into a K3 block for the key store's key.
QX_RESULT Wrap(protection::KeyStoreKey& os_key, std::uint32_t type, const Key& key,
               std::span<std::uint8_t, QX_KEYSTORE_BLOCK_SIZE> block) {
  protection::SecretBytes<kInnerSize> inner;
  protection::SecretBytes<kWrappedPlainSize> plain;
  Key inner_key;
  inner.data()[0] = kInnerMarker;
  std::memcpy(inner.data() + kInnerKeyOffset, key.data(), kKeySize);
  QX_RESULT rc = Random(inner.span().subspan(1, kFillerSize));
  if (rc == QX_OK) rc = Random(plain.span().first<kIvSize>());
  if (rc == QX_OK) rc = InnerKey(type, inner_key);
  if (rc == QX_OK) {
    rc = Aes(inner_key.span(), MBEDTLS_AES_ENCRYPT)
             .Cbc(plain.span().first<kIvSize>(), inner.span(), plain.span().subspan<kIvSize>());
  }
  return rc == QX_OK ? QX_KeyStoreEncrypt(os_key.get(), plain.data(), plain.size(), block.data(),
                                          block.size())
                     : rc;
}

// Unwraps a K3 block of `type` into `key`.
QX_RESULT Unwrap(protection::KeyStoreKey& os_key, std::uint32_t type,
                 std::span<const std::uint8_t, QX_KEYSTORE_BLOCK_SIZE> block, Key& key) {
  protection::SecretBytes<QX_KEYSTORE_MAX_PLAIN> plain;
  protection::SecretBytes<kInnerSize> inner;
  Key inner_key;
  std::size_t length = 0;
  QX_RESULT rc = QX_KeyStoreDecrypt(os_key.get(), block.data(), block.size(), plain.data(),
                                    plain.size(), &length);
  // The IV and the whole inner block must be there; a shorter plaintext is no K3 of ours.
  if (rc == QX_OK && length < kWrappedPlainSize) rc = QX_EBADMSG;
  if (rc == QX_OK) rc = InnerKey(type, inner_key);
  if (rc == QX_OK) {
    const std::span<const std::uint8_t> wrapped(plain.data(), kWrappedPlainSize);
    rc = Aes(inner_key.span(), MBEDTLS_AES_DECRYPT)
             .Cbc(wrapped.first<kIvSize>(), wrapped.subspan(kIvSize), inner.span());
  }
  if (rc == QX_OK && inner.data()[0] == 0) rc = QX_EBADMSG;
  if (rc == QX_OK) std::memcpy(key.data(), inner.data() + kInnerKeyOffset, kKeySize);
  return rc;
}

// The data key from K3 into `key`. QX_OK; QX_ENOENT when K3 is missing, or when it is there
// but of another size or cannot be unwrapped (made for another key store, damaged) and has
// been put aside as ".err", replacing an older one: the key files are used then. A K3 that
// cannot be read (permission, I/O) or put aside is left in its place and its failure returned.
// `key` is wiped on every failure.
QX_RESULT KeyFromK3(const KeyFiles& files, protection::KeyStoreKey& os_key, std::uint32_t type,
                    Key& key) {
  std::array<std::uint8_t, QX_KEYSTORE_BLOCK_SIZE> block{};
  QX_RESULT rc = ReadOrPutAside(files.k3, files.k3_err, true, block);
  if (rc != QX_OK) return rc;
  rc = Unwrap(os_key, type, block, key);
  if (rc == QX_OK) return rc;
  key.Wipe();
  const QX_RESULT moved = PutAside(files.k3, files.k3_err, true, rc);
  return moved == QX_OK ? QX_ENOENT : moved;
}

QX_RESULT WriteK3(const KeyFiles& files, protection::KeyStoreKey& os_key, std::uint32_t type,
                  const Key& key) {
  std::array<std::uint8_t, QX_KEYSTORE_BLOCK_SIZE> block{};
  const QX_RESULT rc = Wrap(os_key, type, key, block);
  return rc == QX_OK ? protection::WriteKeyFile(files.k3.data(), block, true) : rc;
}

// Obtains the data key of the current type: from K3 when the key store is in use, else from
// (or into) K1 and K2, then wrapped into K3 when the key store is in use. The key store's key
// is opened for this load only.
QX_RESULT ObtainDataKey(Store& s, std::uint32_t type, Key& key) {
  KeyFiles files;
  QX_RESULT rc = BuildPaths(s, type, files);
  if (rc != QX_OK) return rc;
  // A key that lives in K3 alone is always read through the key store, even by a load that
  // did not ask for it (a reload after another type was cached): K1/K2 made afresh would
  // carry another key, and whatever was sealed under this one would be lost.
  if (s.key_storage == QX_CRIPDADOS_KS_UNUSED && !QX_PathExists(files.k1.data()) &&
      QX_PathExists(files.k3.data())) {
    s.key_storage = QX_CRIPDADOS_KS_TO_TRY;
  }
  protection::KeyStoreKey os_key;
  if (s.key_storage != QX_CRIPDADOS_KS_UNUSED) {
    s.key_storage = os_key.Open(nullptr, QX_KEYSTORE_DATA_KEY) == QX_OK ? QX_CRIPDADOS_KS_AVAILABLE
                                                                        : QX_CRIPDADOS_KS_UNUSED;
  }
  const bool key_storage = s.key_storage == QX_CRIPDADOS_KS_AVAILABLE;
  s.wrapped = false;
  if (key_storage) {
    rc = KeyFromK3(files, os_key, type, key);
    s.wrapped = rc == QX_OK;
    if (rc != QX_ENOENT) return rc;
  }
  Key kek;
  rc = LoadKek(files, key_storage, kek);
  if (rc == QX_OK) rc = LoadFromK2(files, key_storage, kek, key);
  if (rc == QX_OK && key_storage) rc = WriteK3(files, os_key, type, key);
  return rc;
}

// ---- State -------------------------------------------------------------------------------

// Copies `text` into `out`; QX_ENAMETOOLONG when longer than QX_CRIPDADOS_MAX_ROOT.
QX_RESULT CopyRoot(std::string_view text, Text& out) {
  if (text.size() >= out.size()) return QX_ENAMETOOLONG;
  text.copy(out.data(), text.size());
  out[text.size()] = '\0';
  return QX_OK;
}

// $KOVRA_DIR, or "." (the current directory) when it is unset or empty.
QX_RESULT ReadSecureRoot(Text& out) {
  const QX_RESULT rc = QX_EnvGet("KOVRA_DIR", out.data(), out.size());
  if (rc == QX_ERANGE) return QX_ENAMETOOLONG;
  return rc == QX_OK && out[0] != '\0' ? QX_OK : CopyRoot(".", out);
}

void MakeCurrent(Store& s, std::uint32_t type, bool use_key_storage) {
  s.type = type;
  s.loaded = false;
  s.masked.Wipe();
  s.mask.Wipe();
  s.wrapped = false;
  s.key_storage = use_key_storage ? QX_CRIPDADOS_KS_TO_TRY : QX_CRIPDADOS_KS_UNUSED;
  if (use_key_storage) {
    // A folder that cannot be made shows when K3 is written.
    KeyPath srv;
    const int n = std::snprintf(srv.data(), srv.size(), "%s/srv", s.secure_root.data());
    if (n > 0 && static_cast<std::size_t>(n) < srv.size()) QX_DirCreate(srv.data(), false);
  }
}

QX_RESULT Initialise(Store& s, const char* root, std::uint32_t type, bool use_key_storage) {
  if (root != nullptr && *root != '\0') {
    if (CopyRoot(root, s.root) != QX_OK) {
      QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "root longer than %zu characters: '%.120s...'",
                              QX_CRIPDADOS_MAX_ROOT, root);
      return QX_ENAMETOOLONG;
    }
  }
  if (ReadSecureRoot(s.secure_root) != QX_OK) {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "KOVRA_DIR longer than %zu characters",
                            QX_CRIPDADOS_MAX_ROOT);
    return QX_ENAMETOOLONG;
  }
  if (!s.type || *s.type != type) MakeCurrent(s, type, use_key_storage);
  if (type > QX_CRIPDADOS_MAX_TYPE || s.loaded) return QX_OK;
  // Without a root the key files would land at the top of the file system.
  if (s.root[0] == '\0') {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "no root given: key of type %u not loaded", type);
    return QX_ENOENT;
  }
  Key key;
  QX_RESULT rc = Random(s.mask.span());
  if (rc == QX_OK) rc = ObtainDataKey(s, type, key);
  if (rc != QX_OK) {
    s.mask.Wipe();
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "key of type %u not loaded: %s", type, QX_ErrorName(rc));
    return rc;
  }
  for (std::size_t i = 0; i < kKeySize; ++i) s.masked.data()[i] = key.data()[i] ^ s.mask.data()[i];
  s.loaded = true;
  return QX_OK;
}

}  // namespace

int QX_CripDadosInicializa(const char* root, std::uint32_t type, bool use_key_storage) {
  Store& s = TheStore();
  const std::lock_guard<std::mutex> hold(s.lock);
  return Initialise(s, root, type, use_key_storage) == QX_OK ? 0 : 1;
}

QX_RESULT QX_CripDadosChave(std::uint32_t type, std::uint8_t* out, std::size_t size) {
  if (out == nullptr || size < kKeySize || type > QX_CRIPDADOS_MAX_TYPE) return QX_EINVAL;
  Store& s = TheStore();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto cached = [&s, type] { return s.loaded && s.type == type; };
  if (!cached()) Initialise(s, nullptr, type, false);
  if (!cached()) return QX_ENODATA;
  for (std::size_t i = 0; i < kKeySize; ++i) out[i] = s.masked.data()[i] ^ s.mask.data()[i];
  return QX_OK;
}

QX_RESULT QX_CripDadosEstado(QX_CRIPDADOS_STATUS* out) {
  if (out == nullptr) return QX_EINVAL;
  Store& s = TheStore();
  const std::lock_guard<std::mutex> hold(s.lock);
  *out = QX_CRIPDADOS_STATUS{s.type.has_value(), s.type.value_or(0), s.loaded, s.key_storage,
                             s.wrapped};
  return QX_OK;
}

void QX_CripDadosFinaliza() {
  Store& s = TheStore();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.masked.Wipe();
  s.mask.Wipe();
  s.root.fill('\0');
  s.secure_root.fill('\0');
  s.type.reset();
  s.loaded = false;
  s.key_storage = QX_CRIPDADOS_KS_UNUSED;
  s.wrapped = false;
}
