#include "biblkovra/queue_cipher.h"

#include <mbedtls/chacha20.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "qxpr/default_root.h"
#include "qxpr/byte_order.h"
#include "qxpr/environment.h"
#include "qxpr/file.h"
#include "qxpr/hkdf.h"
#include "qxpr/hmac.h"
#include "qxpr/memory.h"
#include "qxpr/random.h"
#include "qxpr/trace.h"

namespace {

using Bytes = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

constexpr char kCategory[] = "biblkovra/queuecipher";

// Key derivation: HKDF-SHA-256 under this salt and information text (ASCII, no terminator).
constexpr std::string_view kSalt = "kovra-queue-cipher";
constexpr std::string_view kInfo = "kovra-queue-cipher v1 round keys";

// The left part takes the first 32 bytes of a frame, or half of a shorter one (rounded down).
constexpr std::size_t kLeftMax = 32;
constexpr std::uint64_t kMaxFrame = 0xFFFFFFFFu;   // the length enters the rounds as 4 bytes
constexpr std::array<unsigned char, 12> kNonce{};  // every stream key is used for one frame

// The installation root as the hub finds it: KOVRA_DIR, or /Kovra when unset, empty or
// longer than 259 characters.
constexpr char kRootVariable[] = "KOVRA_DIR";
constexpr char kDefaultRoot[] = KOVRA_DEFAULT_ROOT;
constexpr std::size_t kRootRoom = 260;

constexpr mode_t kKeyMode = 0600;
constexpr mode_t kRefusedModeBits = 0027;  // group write, any access by others

Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct BK_QUEUECIPHER {
  // HMAC-SHA-256 contexts keyed with K1..K4, ready to absorb. SHA-2 contexts hold no pointers,
  // so each use starts from a copy and the keyed state is computed once.
  std::array<QX_HMAC_CTX, biblkovra::kQueueRoundKeys> keyed{};

  BK_QUEUECIPHER() = default;
  BK_QUEUECIPHER(const BK_QUEUECIPHER&) = delete;
  BK_QUEUECIPHER& operator=(const BK_QUEUECIPHER&) = delete;
  ~BK_QUEUECIPHER() {
    for (QX_HMAC_CTX& k : keyed) QX_HmacFree(&k);
  }
};

namespace {

// HMAC(K, N || part) with the keyed context of K.
QX_RESULT Prf(const QX_HMAC_CTX& keyed, std::uint32_t n, Bytes part, Digest* out) {
  QX_HMAC_CTX ctx = keyed;
  std::array<std::uint8_t, 4> length{};
  qxpr::StoreLE32(length, 0, n);
  QX_RESULT rc = QX_HmacUpdate(&ctx, length.data(), length.size());
  if (rc == QX_OK) rc = QX_HmacUpdate(&ctx, part.data(), part.size());
  if (rc == QX_OK) rc = QX_HmacFinal(&ctx, out->data(), out->size());
  QX_HmacFree(&ctx);
  return rc;
}

// right ^= ChaCha20 keyed by the PRF of the left part.
QX_RESULT StreamRound(const QX_HMAC_CTX& keyed, std::uint32_t n, Bytes left,
                      std::span<std::uint8_t> right) {
  Digest key{};
  QX_RESULT rc = Prf(keyed, n, left, &key);
  if (rc == QX_OK && mbedtls_chacha20_crypt(key.data(), kNonce.data(), 0, right.size(),
                                            right.data(), right.data()) != 0) {
    rc = GWP_CRYPTOFAIL;
  }
  QX_MemWipe(key.data(), key.size());
  return rc;
}

// left ^= the PRF of the right part, cut to the left part's length.
QX_RESULT HashRound(const QX_HMAC_CTX& keyed, std::uint32_t n, Bytes right,
                    std::span<std::uint8_t> left) {
  Digest mask{};
  const QX_RESULT rc = Prf(keyed, n, right, &mask);
  for (std::size_t i = 0; rc == QX_OK && i < left.size(); ++i) left[i] ^= mask[i];
  QX_MemWipe(mask.data(), mask.size());
  return rc;
}

QX_RESULT Transform(const BK_QUEUECIPHER* cipher, void* frame, std::size_t length, bool forward) {
  if (cipher == nullptr || (frame == nullptr && length > 0) || length > kMaxFrame) return QX_EINVAL;
  if (length == 0) return QX_OK;
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(frame), length);
  const std::span<std::uint8_t> left = bytes.first(std::min(kLeftMax, length / 2));
  const std::span<std::uint8_t> right = bytes.subspan(left.size());
  const auto n = static_cast<std::uint32_t>(length);
  const auto& k = cipher->keyed;
  QX_RESULT rc = QX_OK;
  if (forward) {
    rc = StreamRound(k[0], n, left, right);
    if (rc == QX_OK) rc = HashRound(k[1], n, right, left);
    if (rc == QX_OK) rc = StreamRound(k[2], n, left, right);
    if (rc == QX_OK) rc = HashRound(k[3], n, right, left);
  } else {
    rc = HashRound(k[3], n, right, left);
    if (rc == QX_OK) rc = StreamRound(k[2], n, left, right);
    if (rc == QX_OK) rc = HashRound(k[1], n, right, left);
    if (rc == QX_OK) rc = StreamRound(k[0], n, left, right);
  }
  return rc;
}

// ---- Key file ----------------------------------------------------------------------------

std::string RootOf(const char* root) {
  if (root != nullptr && root[0] != '\0') return root;
  std::array<char, kRootRoom> value{};
  if (QX_EnvGet(kRootVariable, value.data(), value.size()) == QX_OK && value[0] != '\0') {
    return value.data();
  }
  return kDefaultRoot;
}

using Key = std::array<std::uint8_t, BK_QUEUE_KEY_SIZE>;

QX_RESULT ReadKey(const std::string& path, Key* key) {
  qxpr::File file;
  if (QX_RESULT rc = file.Open(path.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING); rc != QX_OK) {
    return rc;
  }
  struct stat st {};
  if (::fstat(file.get()->fd, &st) != 0) return QX_TRACE_ERRNO(kCategory, "fstat", errno);
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(BK_QUEUE_KEY_SIZE)) {
    return QX_EINTEGRITY;
  }
  if ((st.st_mode & kRefusedModeBits) != 0) return QX_EACCES;
  std::int64_t done = 0;
  const QX_RESULT rc = QX_FileRead(file.get(), key->data(), key->size(), &done);
  if (rc != QX_OK) return rc;
  return done == static_cast<std::int64_t>(key->size()) ? QX_OK : QX_EINTEGRITY;
}

// Removes the staging folder of a new key and what it holds.
class Staging {
 public:
  explicit Staging(std::string dir) : dir_(std::move(dir)), file_(dir_ + "/key") {}
  ~Staging() {
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const std::string& file() const { return file_; }

 private:
  std::string dir_;
  std::string file_;
};

QX_RESULT WriteNewKey(const std::string& path) {
  qxpr::File file;
  QX_RESULT rc = file.Open(path.c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW);
  if (rc != QX_OK) return rc;
  if (::fchmod(file.get()->fd, kKeyMode) != 0) return QX_TRACE_ERRNO(kCategory, "fchmod", errno);
  Key key{};
  rc = QX_CryptoKeyMaterial(key.data(), key.size());
  if (rc == QX_OK) rc = QX_FileWrite(file.get(), key.data(), key.size(), nullptr);
  QX_MemWipe(key.data(), key.size());
  if (rc == QX_OK) rc = QX_FileSync(file.get());
  const QX_RESULT closed = file.Close();
  return rc != QX_OK ? rc : closed;
}

// Creates the key file `path` in `dir`. The key is written in a private staging folder and
// then linked to its name, which succeeds for exactly one process and never shows a file that
// is not yet whole. QX_EEXIST when another process was first.
QX_RESULT CreateKey(const std::string& dir, const std::string& path) {
  std::string pattern = dir + "/.queue.key.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700: nobody else reaches the new file
    return QX_TRACE_ERRNO(kCategory, "mkdtemp", errno);
  }
  const Staging staging(pattern);
  if (const QX_RESULT rc = WriteNewKey(staging.file()); rc != QX_OK) return rc;
  if (::link(staging.file().c_str(), path.c_str()) != 0) {
    return errno == EEXIST ? QX_EEXIST : QX_TRACE_ERRNO(kCategory, "link", errno);
  }
  return QX_OK;
}

QX_RESULT LoadKey(const char* root, Key* key) {
  const std::string dir = RootOf(root) + "/config";
  const std::string path = dir + "/queue.key";
  QX_RESULT rc = ReadKey(path, key);
  if (rc != QX_ENOENT) return rc;
  rc = CreateKey(dir, path);
  if (rc != QX_OK && rc != QX_EEXIST) return rc;
  return ReadKey(path, key);
}

}  // namespace

namespace biblkovra {

QX_RESULT DeriveQueueRoundKeys(std::span<const std::uint8_t, BK_QUEUE_KEY_SIZE> key,
                               QueueRoundKeys* out) {
  if (out == nullptr) return QX_EINVAL;
  QX_HKDF_CTX kdf{};
  const Bytes salt = AsBytes(kSalt);
  const Bytes info = AsBytes(kInfo);
  QX_RESULT rc = QX_HkdfInit(&kdf, QX_HASH_SHA256, salt.data(), salt.size());
  if (rc == QX_OK) rc = QX_HkdfUpdate(&kdf, key.data(), key.size());
  if (rc == QX_OK) rc = QX_HkdfRead(&kdf, out->data(), out->size(), info.data(), info.size());
  QX_HkdfFree(&kdf);
  return rc;
}

}  // namespace biblkovra

QX_RESULT BK_QueueCipherFromKey(BK_QUEUECIPHER** cipher, const void* key, std::size_t length) {
  if (cipher == nullptr) return QX_EINVAL;
  *cipher = nullptr;
  if (key == nullptr || length != BK_QUEUE_KEY_SIZE) return QX_EINVAL;
  std::unique_ptr<BK_QUEUECIPHER> c;
  try {
    c = std::make_unique<BK_QUEUECIPHER>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  biblkovra::QueueRoundKeys keys{};
  QX_RESULT rc =
      biblkovra::DeriveQueueRoundKeys(std::span<const std::uint8_t, BK_QUEUE_KEY_SIZE>(
                                          static_cast<const std::uint8_t*>(key), BK_QUEUE_KEY_SIZE),
                                      &keys);
  for (std::size_t i = 0; rc == QX_OK && i < biblkovra::kQueueRoundKeys; ++i) {
    rc = QX_HmacInit(&c->keyed[i], QX_HASH_SHA256, keys.data() + i * biblkovra::kQueueRoundKeySize,
                     biblkovra::kQueueRoundKeySize);
  }
  QX_MemWipe(keys.data(), keys.size());
  if (rc != QX_OK) return rc;
  *cipher = c.release();  // the caller's until BK_QueueCipherFree
  return QX_OK;
}

QX_RESULT BK_QueueCipherOpen(BK_QUEUECIPHER** cipher, const char* root) {
  if (cipher == nullptr) return QX_EINVAL;
  *cipher = nullptr;
  Key key{};
  QX_RESULT rc = QX_OK;
  try {
    rc = LoadKey(root, &key);
  } catch (const std::bad_alloc&) {
    rc = QX_ENOMEM;
  }
  if (rc == QX_OK) rc = BK_QueueCipherFromKey(cipher, key.data(), key.size());
  QX_MemWipe(key.data(), key.size());
  return rc;
}

QX_RESULT BK_QueueCipherEncipher(const BK_QUEUECIPHER* cipher, void* frame, std::size_t length) {
  return Transform(cipher, frame, length, true);
}

QX_RESULT BK_QueueCipherDecipher(const BK_QUEUECIPHER* cipher, void* frame, std::size_t length) {
  return Transform(cipher, frame, length, false);
}

void BK_QueueCipherFree(BK_QUEUECIPHER* cipher) {
  const std::unique_ptr<BK_QUEUECIPHER> owned(cipher);  // the destructor wipes the keys
}
