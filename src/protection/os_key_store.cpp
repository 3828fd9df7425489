// The operating system's key store: private-key files in a directory of their own.
#include "protection/os_key_store.h"

#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qxpr/default_root.h"
#include "qxpr/environment.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/hash.h"
#include "qxpr/random.h"
#include "qxpr/temp_file.h"
#include "qxpr/trace.h"

namespace {

constexpr const char* kCategory = "protection/keystore";
constexpr char kDefaultRoot[] = KOVRA_DEFAULT_ROOT;
constexpr char kSubdir[] = "keystore";
constexpr char kKeySuffix[] = ".pem";
constexpr std::size_t kMaxKeyName = 128;
constexpr int kPublicExponent = 65537;
constexpr std::size_t kPemRoom = 8192;        // a 3072-bit PKCS#1 PEM key takes about 2.5 KiB
constexpr std::size_t kPublicDerRoom = 1024;  // its public part about 420 bytes
constexpr unsigned char kPersonalisation[] = "kovra keystore";

using PathBuffer = std::array<char, PATH_MAX>;

// An HMAC_DRBG seeded from the runtime's crypto generator, for one operation.
class Drbg {
 public:
  Drbg() {
    mbedtls_hmac_drbg_init(&ctx_);
    status_ = mbedtls_hmac_drbg_seed(&ctx_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                                     QX_CryptoEntropy, nullptr, kPersonalisation,
                                     sizeof kPersonalisation - 1);
  }
  ~Drbg() { mbedtls_hmac_drbg_free(&ctx_); }
  Drbg(const Drbg&) = delete;
  Drbg& operator=(const Drbg&) = delete;

  // 0 once seeded, else the crypto library's error.
  int status() const { return status_; }
  void* context() { return &ctx_; }
  static int Random(void* ctx, unsigned char* out, std::size_t length) {
    return mbedtls_hmac_drbg_random(ctx, out, length);
  }

 private:
  mbedtls_hmac_drbg_context ctx_;
  int status_ = 0;
};

// A key context for the life of a scope (the key being made by QX_KeyStoreCreate).
class PkContext {
 public:
  PkContext() { mbedtls_pk_init(&pk_); }
  ~PkContext() { mbedtls_pk_free(&pk_); }
  PkContext(const PkContext&) = delete;
  PkContext& operator=(const PkContext&) = delete;
  mbedtls_pk_context* get() { return &pk_; }

 private:
  mbedtls_pk_context pk_;
};

// Traces a failure of the crypto library and gives the code the caller reports for it.
QX_RESULT CryptoFailure(const char* call, int ret) {
  QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "%s failed: -0x%04X", call, static_cast<unsigned>(-ret));
  return QX_ERROR_GENERIC;
}

bool IsOpen(const QX_KEYSTORE_KEY* key) {
  return key != nullptr && key->marker == QX_KEYSTORE_MARKER;
}

// Copies `text` and a NUL into `out`; QX_ENAMETOOLONG when it does not fit.
QX_RESULT CopyText(std::string_view text, std::span<char> out) {
  if (text.size() >= out.size()) {
    out[0] = '\0';
    return QX_ENAMETOOLONG;
  }
  text.copy(out.data(), text.size());
  out[text.size()] = '\0';
  return QX_OK;
}

// The value of environment variable `name` into `out`: QX_OK when set and not empty,
// QX_ENOENT otherwise, QX_ENAMETOOLONG when it does not fit.
QX_RESULT EnvValue(const char* name, PathBuffer& out) {
  const QX_RESULT rc = QX_EnvGet(name, out.data(), out.size());
  if (rc == QX_ERANGE) return QX_ENAMETOOLONG;
  return rc == QX_OK && out[0] != '\0' ? QX_OK : QX_ENOENT;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The file name of key `name` ("Kovra\Dados" -> "Kovra.Dados.pem"); QX_EINVAL for a name that
// is not parts of letters, digits, '_' and '-' separated by single '\'. Since '.' is not a
// name character, every key has a file of its own and no name leaves the directory.
QX_RESULT KeyFileName(std::string_view name, std::array<char, kMaxKeyName>& out) {
  if (name.empty() || name.size() + sizeof kKeySuffix > out.size()) return QX_EINVAL;
  char previous = '\\';
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\\' ? previous == '\\' : !IsNameChar(c)) return QX_EINVAL;
    out[i] = c == '\\' ? '.' : c;
    previous = c;
  }
  if (previous == '\\') return QX_EINVAL;
  std::memcpy(out.data() + name.size(), kKeySuffix, sizeof kKeySuffix);
  return QX_OK;
}

// The directory to use: `dir` when given, else the one in effect.
QX_RESULT ResolveDir(const char* dir, PathBuffer& out) {
  if (dir != nullptr && *dir != '\0') return CopyText(dir, out);
  return QX_KeyStoreDir(out.data(), out.size());
}

// Reads the key file `path` (at most QX_KEYSTORE_MAX_KEY_FILE bytes) into `text`, followed by
// a NUL; `*length` receives its length without the NUL.
QX_RESULT ReadKeyText(const char* path, qxpr::MemPtr<>& text, std::size_t* length) {
  qxpr::File file;
  if (const QX_RESULT rc = file.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING); rc != QX_OK) {
    return rc;
  }
  // One byte more than the limit tells a file that is too large.
  text = qxpr::MemAllocOwned(QX_KEYSTORE_MAX_KEY_FILE + 2, QX_MEM_DEFAULT_ZERO);
  if (!text) return QX_ENOMEM;
  std::int64_t done = 0;
  const QX_RESULT rc = QX_FileRead(file.get(), text.get(), QX_KEYSTORE_MAX_KEY_FILE + 1, &done);
  if (rc != QX_OK) return rc;
  if (static_cast<std::size_t>(done) > QX_KEYSTORE_MAX_KEY_FILE) return QX_EFBIG;
  *length = static_cast<std::size_t>(done);
  return QX_OK;
}

// Parses the key file's text into `pk` and checks that it is a key of the store.
QX_RESULT ParseKey(mbedtls_pk_context* pk, const std::uint8_t* text, std::size_t length,
                   const char* path) {
  // The PEM parser wants the terminating NUL counted; DER is taken as it is.
  constexpr std::string_view kPemStart = "-----BEGIN";
  const bool pem =
      length >= kPemStart.size() && std::memcmp(text, kPemStart.data(), kPemStart.size()) == 0;
  if (mbedtls_pk_parse_key(pk, text, pem ? length + 1 : length, nullptr, 0) != 0) {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "'%s' holds no private key", path);
    return QX_EBADMSG;
  }
  if (mbedtls_pk_get_type(pk) != MBEDTLS_PK_RSA ||
      mbedtls_pk_get_bitlen(pk) != QX_KEYSTORE_KEY_BITS) {
    QX_TRACE_TEXT(QX_TRACE_NOTICE, kCategory, "'%s' is not an RSA key of %u bits", path,
                            QX_KEYSTORE_KEY_BITS);
    return QX_EOPNOTSUPP;
  }
  mbedtls_rsa_set_padding(mbedtls_pk_rsa(*pk), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1);
  return QX_OK;
}

// Creates the key-store directory when it is missing; only its owner may enter it.
QX_RESULT MakePrivateDir(const char* dir) {
  if (QX_PathExists(dir)) return QX_OK;
  if (const QX_RESULT rc = QX_DirCreate(dir, true); rc != QX_OK) return rc;
  const qxpr::PlatformPath path(dir);
  if (path.status() != QX_OK) return path.status();
  return ::chmod(path.c_str(), 0700) == 0 ? QX_OK : QX_TRACE_ERRNO(kCategory, "chmod", errno);
}

// Makes a new key and writes it as PKCS#1 PEM into `pem`; `*length` receives its length.
QX_RESULT GenerateKeyPem(qxpr::MemPtr<>& pem, std::size_t* length) {
  PkContext pk;
  Drbg drbg;
  if (drbg.status() != 0) return CryptoFailure("mbedtls_hmac_drbg_seed", drbg.status());
  int ret = mbedtls_pk_setup(pk.get(), mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
  if (ret != 0) return CryptoFailure("mbedtls_pk_setup", ret);
  ret = mbedtls_rsa_gen_key(mbedtls_pk_rsa(*pk.get()), Drbg::Random, drbg.context(),
                            QX_KEYSTORE_KEY_BITS, kPublicExponent);
  if (ret != 0) return CryptoFailure("mbedtls_rsa_gen_key", ret);
  pem = qxpr::MemAllocOwned(kPemRoom, QX_MEM_DEFAULT_ZERO);
  if (!pem) return QX_ENOMEM;
  ret = mbedtls_pk_write_key_pem(pk.get(), pem.get(), kPemRoom);
  if (ret != 0) return CryptoFailure("mbedtls_pk_write_key_pem", ret);
  *length = std::strlen(reinterpret_cast<const char*>(pem.get()));
  return QX_OK;
}

// True for the failures of an unwrap that say the block does not belong to the key: a bad
// padding, or a value the private operation refuses (at or above the modulus).
bool IsForeignBlock(int ret) {
  const int high = (-ret) & 0xFF80;
  return ret == MBEDTLS_ERR_RSA_INVALID_PADDING || high == -MBEDTLS_ERR_RSA_PRIVATE_FAILED;
}

}  // namespace

QX_RESULT QX_KeyStoreDir(char* out, std::size_t size) {
  if (out == nullptr || size == 0) return QX_EINVAL;
  const std::span<char> target(out, size);
  PathBuffer value;
  QX_RESULT rc = EnvValue(QX_KEYSTORE_DIR_ENV, value);
  if (rc != QX_ENOENT) return rc == QX_OK ? CopyText(value.data(), target) : rc;
  rc = EnvValue("KOVRA_DIR", value);
  if (rc == QX_ENAMETOOLONG) return rc;
  const std::string_view root = rc == QX_OK ? std::string_view(value.data()) : kDefaultRoot;
  std::size_t length = 0;
  return qxpr::JoinPath(root, kSubdir, target, &length);
}

QX_RESULT QX_KeyStoreKeyPath(const char* dir, const char* name, char* out, std::size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  std::array<char, kMaxKeyName> file{};
  if (KeyFileName(name, file) != QX_OK) return QX_EINVAL;
  PathBuffer where;
  if (const QX_RESULT rc = ResolveDir(dir, where); rc != QX_OK) return rc;
  std::size_t length = 0;
  return qxpr::JoinPath(where.data(), file.data(), std::span(out, size), &length);
}

QX_RESULT QX_KeyStoreOpen(QX_KEYSTORE_KEY* key, const char* dir, const char* name) {
  if (key == nullptr || name == nullptr || IsOpen(key)) return QX_EINVAL;
  PathBuffer path;
  if (const QX_RESULT rc = QX_KeyStoreKeyPath(dir, name, path.data(), path.size()); rc != QX_OK) {
    return rc;
  }
  if (!QX_PathExists(path.data())) return QX_ENOENT;
  qxpr::MemPtr<> text;
  std::size_t length = 0;
  if (const QX_RESULT rc = ReadKeyText(path.data(), text, &length); rc != QX_OK) return rc;
  mbedtls_pk_init(&key->pk);
  const QX_RESULT rc = ParseKey(&key->pk, text.get(), length, path.data());
  if (rc != QX_OK) {
    mbedtls_pk_free(&key->pk);
    return rc;
  }
  key->marker = QX_KEYSTORE_MARKER;
  return QX_OK;
}

void QX_KeyStoreClose(QX_KEYSTORE_KEY* key) {
  if (!IsOpen(key)) return;
  mbedtls_pk_free(&key->pk);  // wipes the key's numbers as it frees them
  key->marker = 0;
}

QX_RESULT QX_KeyStoreEncrypt(QX_KEYSTORE_KEY* key, const void* plain, std::size_t length, void* out,
                             std::size_t out_size) {
  if (!IsOpen(key) || (plain == nullptr && length != 0) || out == nullptr) return QX_EINVAL;
  if (length > QX_KEYSTORE_MAX_PLAIN || out_size < QX_KEYSTORE_BLOCK_SIZE) return QX_ERANGE;
  Drbg drbg;
  if (drbg.status() != 0) return CryptoFailure("mbedtls_hmac_drbg_seed", drbg.status());
  const std::uint8_t nothing = 0;
  const int ret = mbedtls_rsa_rsaes_oaep_encrypt(
      mbedtls_pk_rsa(key->pk), Drbg::Random, drbg.context(), MBEDTLS_RSA_PUBLIC, nullptr, 0, length,
      plain != nullptr ? static_cast<const std::uint8_t*>(plain) : &nothing,
      static_cast<std::uint8_t*>(out));
  return ret == 0 ? QX_OK : CryptoFailure("mbedtls_rsa_rsaes_oaep_encrypt", ret);
}

QX_RESULT QX_KeyStoreDecrypt(QX_KEYSTORE_KEY* key, const void* block, std::size_t length, void* out,
                             std::size_t out_size, std::size_t* out_length) {
  if (!IsOpen(key) || block == nullptr || out == nullptr || out_length == nullptr) {
    return QX_EINVAL;
  }
  if (length != QX_KEYSTORE_BLOCK_SIZE) return QX_EMSGSIZE;
  Drbg drbg;
  if (drbg.status() != 0) return CryptoFailure("mbedtls_hmac_drbg_seed", drbg.status());
  protection::SecretBytes<QX_KEYSTORE_MAX_PLAIN> plain;
  std::size_t plain_length = 0;
  const int ret = mbedtls_rsa_rsaes_oaep_decrypt(
      mbedtls_pk_rsa(key->pk), Drbg::Random, drbg.context(), MBEDTLS_RSA_PRIVATE, nullptr, 0,
      &plain_length, static_cast<const std::uint8_t*>(block), plain.data(), plain.size());
  if (ret != 0) {
    return IsForeignBlock(ret) ? QX_EINTEGRITY
                               : CryptoFailure("mbedtls_rsa_rsaes_oaep_decrypt", ret);
  }
  if (plain_length > out_size) return QX_ERANGE;
  std::memcpy(out, plain.data(), plain_length);
  *out_length = plain_length;
  return QX_OK;
}

QX_RESULT QX_KeyStoreInfo(QX_KEYSTORE_KEY* key, QX_KEYSTORE_INFO* info) {
  if (!IsOpen(key) || info == nullptr) return QX_EINVAL;
  std::array<std::uint8_t, kPublicDerRoom> der{};
  // The DER form is written at the end of the buffer.
  const int written = mbedtls_pk_write_pubkey_der(&key->pk, der.data(), der.size());
  if (written <= 0) return CryptoFailure("mbedtls_pk_write_pubkey_der", written);
  QX_HASH_CTX hash;
  QX_RESULT rc = QX_HashInit(&hash, QX_HASH_SHA256);
  if (rc == QX_OK) {
    rc = QX_HashUpdate(&hash, der.data() + der.size() - written, static_cast<std::size_t>(written));
  }
  if (rc == QX_OK) rc = QX_HashFinal(&hash, info->fingerprint.data(), info->fingerprint.size());
  QX_HashFree(&hash);
  info->bits = static_cast<std::uint32_t>(mbedtls_pk_get_bitlen(&key->pk));
  return rc;
}

QX_RESULT QX_KeyStoreCreate(const char* dir, const char* name) {
  if (name == nullptr) return QX_EINVAL;
  PathBuffer where;
  PathBuffer path;
  QX_RESULT rc = ResolveDir(dir, where);
  if (rc == QX_OK) rc = QX_KeyStoreKeyPath(where.data(), name, path.data(), path.size());
  if (rc != QX_OK) return rc;
  if (QX_PathExists(path.data())) return QX_EEXIST;
  if (rc = MakePrivateDir(where.data()); rc != QX_OK) return rc;
  qxpr::MemPtr<> pem;
  std::size_t length = 0;
  if (rc = GenerateKeyPem(pem, &length); rc != QX_OK) return rc;
  return protection::WriteKeyFile(path.data(), std::span(pem.get(), length), false);
}

namespace protection {

QX_RESULT ReadKeyFile(const char* path, std::span<std::uint8_t> out) {
  if (!QX_PathExists(path)) return QX_ENOENT;
  qxpr::File file;
  if (const QX_RESULT rc = file.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING); rc != QX_OK) {
    return rc;
  }
  std::int64_t done = 0;
  QX_RESULT rc = QX_FileRead(file.get(), out.data(), static_cast<std::int64_t>(out.size()), &done);
  std::uint8_t probe = 0;
  std::int64_t extra = 0;
  if (rc == QX_OK) rc = QX_FileRead(file.get(), &probe, 1, &extra);
  if (rc == QX_OK && (static_cast<std::size_t>(done) != out.size() || extra != 0)) {
    rc = QX_EMSGSIZE;
  }
  if (rc != QX_OK) QX_MemWipe(out.data(), out.size());
  return rc;
}

QX_RESULT WriteKeyFile(const char* path, std::span<const std::uint8_t> bytes, bool replace) {
  if (!replace && QX_PathExists(path)) return QX_EEXIST;
  qxpr::File file;
  PathBuffer temp;
  QX_RESULT rc = QX_FileTemp(file.get(), path, QX_TEMP_NEIGHBOUR, ".kovkey_", 8, ".tmp", nullptr,
                             temp.data(), temp.size());
  if (rc != QX_OK) return rc;
  // Owner only, before a single byte of the key is in the file.
  if (::fchmod(file.get()->fd, 0600) != 0) rc = QX_TRACE_ERRNO(kCategory, "fchmod", errno);
  if (rc == QX_OK) {
    rc = QX_FileWrite(file.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr);
  }
  if (rc == QX_OK) rc = QX_FileSync(file.get());
  if (const QX_RESULT closed = file.Close(); rc == QX_OK) rc = closed;
  if (rc == QX_OK) rc = QX_PathRename(temp.data(), path, replace);
  if (rc != QX_OK) QX_PathDelete(temp.data(), true);
  return rc;
}

}  // namespace protection
