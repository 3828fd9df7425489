// The operating system's key store, as this program keeps it on Linux.
//
// The data keys of the transaction logs may be wrapped for a key that never leaves the key
// store: the persisted RSA-3072 key "Kovra\Dados". Here the key store is a directory holding
// one private-key file (PEM) per persisted key, readable by its owner only. The operator
// creates the key once with `kovctl keystore create`; the hub only opens it, and when it
// cannot (no file, no permission, not a usable key) the hub counts the key store as
// unavailable and keeps its data keys in the K1/K2 key files instead.
//
//   directory  $KOVRA_KEYSTORE_DIR when set and not empty, else <installation root>/keystore,
//              the installation root being $KOVRA_DIR when set and not empty, else "/Kovra";
//              created with mode 0700 when the key is created
//   key file   the key name with every '\' turned into '.', then ".pem" ("Kovra.Dados.pem"),
//              mode 0600, PKCS#1 PEM of an RSA key of 3072 bits, public exponent 65537
//
// The wrapping is RSA-OAEP with SHA-1 for both the label hash and MGF1, and an empty label: a
// 384-byte block carries at most 342 bytes. The random source of every operation is an
// HMAC_DRBG (SHA-256) seeded from the runtime's crypto generator (QX_CryptoEntropy).
//
// The end of this file also holds what the key store shares with the data key store: buffers
// for secrets that wipe themselves, and reading and replacing small key files.
#pragma once

#include <mbedtls/pk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/memory.h"
#include "qxpr/result.h"

// The persisted key that wraps the data keys.
inline constexpr char QX_KEYSTORE_DATA_KEY[] = "Kovra\\Dados";
// The variable that names the key-store directory.
inline constexpr char QX_KEYSTORE_DIR_ENV[] = "KOVRA_KEYSTORE_DIR";
// The size of the persisted keys, in bits, and of one wrapped block, in bytes.
inline constexpr unsigned QX_KEYSTORE_KEY_BITS = 3072;
inline constexpr std::size_t QX_KEYSTORE_BLOCK_SIZE = QX_KEYSTORE_KEY_BITS / 8;
// The longest plaintext one block carries: the block less two SHA-1 digests and two bytes.
inline constexpr std::size_t QX_KEYSTORE_MAX_PLAIN = QX_KEYSTORE_BLOCK_SIZE - 2 * 20 - 2;
// The largest key file that is read (a 3072-bit PEM key takes about 2.5 KiB).
inline constexpr std::size_t QX_KEYSTORE_MAX_KEY_FILE = 16384;
// The marker of an open key handle.
inline constexpr std::uint32_t QX_KEYSTORE_MARKER = 0x4B53544B;

// An opened persisted key. The caller provides the record, zero-initialised; it is open while
// `marker` is QX_KEYSTORE_MARKER. A handle belongs to one thread at a time: the private
// operation updates the key's blinding values.
struct QX_KEYSTORE_KEY {
  std::uint32_t marker;
  mbedtls_pk_context pk;
};

// What QX_KeyStoreInfo tells about an open key.
struct QX_KEYSTORE_INFO {
  std::uint32_t bits;
  std::array<std::uint8_t, 32> fingerprint;  // SHA-256 of the public key (SubjectPublicKeyInfo DER)
};

// Writes the key-store directory in effect (see above) NUL-terminated into `out` of `size`
// bytes. QX_OK; QX_EINVAL for a null `out` or size 0; QX_ENAMETOOLONG when it does not fit.
QX_RESULT QX_KeyStoreDir(char* out, std::size_t size);

// Writes the path of key `name`'s file in directory `dir` (null or "" for the directory in
// effect) into `out` of `size` bytes. A key name is one or more parts of letters, digits, '_'
// and '-', separated by single '\'. QX_OK; QX_EINVAL for null arguments, size 0 or a name of
// another form; QX_ENAMETOOLONG when the path does not fit.
QX_RESULT QX_KeyStoreKeyPath(const char* dir, const char* name, char* out, std::size_t size);

// Opens key `name` of directory `dir` (null or "" for the directory in effect) into `key`,
// which must not be open. QX_OK; QX_EINVAL for null arguments, an open `key` or a bad name;
// QX_ENOENT when the key file is missing (not traced: an installation without a key store is
// normal); the traced failure of reading it (QX_EACCES, ...); QX_EFBIG for a file above
// QX_KEYSTORE_MAX_KEY_FILE; QX_EBADMSG when it holds no private key; QX_EOPNOTSUPP for a key
// other than RSA of QX_KEYSTORE_KEY_BITS bits. On failure `key` stays closed. The file's
// bytes are wiped once parsed; the caller closes the handle with QX_KeyStoreClose.
QX_RESULT QX_KeyStoreOpen(QX_KEYSTORE_KEY* key, const char* dir, const char* name);

// Wipes and releases the key of an open handle and closes it. Accepts null and closed handles.
void QX_KeyStoreClose(QX_KEYSTORE_KEY* key);

// Wraps the `length` bytes at `plain` with the public part of `key` into one block of
// QX_KEYSTORE_BLOCK_SIZE bytes at `out` (`out_size` bytes of room). The caller owns both
// buffers. QX_OK; QX_EINVAL for a closed handle or null buffers; QX_ERANGE for a plaintext
// above QX_KEYSTORE_MAX_PLAIN or an output smaller than a block; QX_ERROR_GENERIC when the
// crypto library fails.
QX_RESULT QX_KeyStoreEncrypt(QX_KEYSTORE_KEY* key, const void* plain, std::size_t length, void* out,
                             std::size_t out_size);

// Unwraps the block of `length` bytes at `block` with the private part of `key` into `out`
// (`out_size` bytes of room); `*out_length` receives the plaintext's length. The caller owns
// the buffers and wipes the plaintext. QX_OK; QX_EINVAL for a closed handle or null arguments;
// QX_EMSGSIZE for a block that is not QX_KEYSTORE_BLOCK_SIZE bytes long; QX_EINTEGRITY when
// the block was not wrapped for this key (or was damaged); QX_ERANGE when the plaintext does
// not fit `out` (nothing is written then); QX_ERROR_GENERIC when the crypto library fails.
QX_RESULT QX_KeyStoreDecrypt(QX_KEYSTORE_KEY* key, const void* block, std::size_t length, void* out,
                             std::size_t out_size, std::size_t* out_length);

// Fills `info` with the size and fingerprint of an open key. QX_OK; QX_EINVAL for a closed
// handle or a null `info`; QX_ERROR_GENERIC when the crypto library fails.
QX_RESULT QX_KeyStoreInfo(QX_KEYSTORE_KEY* key, QX_KEYSTORE_INFO* info);

// Creates key `name` in directory `dir` (null or "" for the directory in effect): a new RSA
// key of QX_KEYSTORE_KEY_BITS bits, written to a temporary file of mode 0600 beside the key
// file, synchronised and then given the key file's name, so that nobody ever sees half a key.
// A missing directory is created (all levels), the last level with mode 0700; an existing
// directory keeps its mode. An existing key is never replaced: every block wrapped for it
// would be lost. QX_OK; QX_EINVAL for a bad name; QX_EEXIST when the key file exists; the
// traced failure of creating the directory or writing the file; QX_ERROR_GENERIC when the
// crypto library fails. Used by the operator tool only; the hub never creates keys.
QX_RESULT QX_KeyStoreCreate(const char* dir, const char* name);

namespace protection {

// Owner of an open key handle: closes it when it goes out of scope.
class KeyStoreKey {
 public:
  KeyStoreKey() = default;
  ~KeyStoreKey() { QX_KeyStoreClose(&key_); }
  KeyStoreKey(const KeyStoreKey&) = delete;
  KeyStoreKey& operator=(const KeyStoreKey&) = delete;

  // QX_KeyStoreOpen on this owner; a key it still holds is closed first.
  QX_RESULT Open(const char* dir, const char* name) {
    QX_KeyStoreClose(&key_);
    return QX_KeyStoreOpen(&key_, dir, name);
  }
  bool is_open() const { return key_.marker == QX_KEYSTORE_MARKER; }
  QX_KEYSTORE_KEY* get() { return &key_; }

 private:
  QX_KEYSTORE_KEY key_{};
};

// A fixed-size buffer for a secret: zero at construction, wiped when it goes out of scope.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  void Wipe() { QX_MemWipe(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Reads the whole file `path` into `out`, which it must fill exactly. QX_OK; QX_ENOENT for a
// missing file (not traced); QX_EMSGSIZE for a file of another size (`out` is wiped then);
// the traced failure of opening or reading it otherwise.
QX_RESULT ReadKeyFile(const char* path, std::span<std::uint8_t> out);

// Writes `bytes` as the whole content of `path` with mode 0600: a temporary file beside it is
// written, synchronised and renamed to `path`, replacing an existing file when `replace`,
// so that a crash never leaves a truncated key file. QX_OK; QX_EEXIST when `path` exists and
// `replace` is false; the traced failure of the file operations otherwise (the temporary file
// is removed then).
QX_RESULT WriteKeyFile(const char* path, std::span<const std::uint8_t> bytes, bool replace);

}  // namespace protection
