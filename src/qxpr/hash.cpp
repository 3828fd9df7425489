// Registry of hash functions.
//
// MD5, SHA-1 and SHA-2 run the crypto library's compression functions under one block-buffering
// update and one length padding of our own, so that every member of the family shares the same
// bookkeeping (and the same wiping). SHAKE128/256 come from the crypto provider as
// extendable-output digests.
#include "qxpr/hash.h"

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include "qxpr/byte_order.h"
#include "qxpr/memory.h"

static_assert(std::is_trivially_copyable_v<QX_HASH_CTX>, "contexts are wiped as plain bytes");

namespace {

// The algorithm's own state, living in ctx->state.
template <typename State>
State* StateOf(QX_HASH_CTX* ctx) {
  static_assert(sizeof(State) <= QX_HASH_STATE_SIZE && alignof(State) <= 8);
  return std::launder(reinterpret_cast<State*>(ctx->state.data()));
}

template <typename State>
State* CreateState(QX_HASH_CTX* ctx) {
  static_assert(sizeof(State) <= QX_HASH_STATE_SIZE && alignof(State) <= 8);
  return std::construct_at(reinterpret_cast<State*>(ctx->state.data()));
}

// ---- MD5 / SHA family --------------------------------------------------------------------

using Compress = int (*)(QX_HASH_CTX* ctx, const std::uint8_t* block);

// Feeds whole blocks to `compress`, keeping what is short of a block in ctx->block. Whole blocks
// of the caller's data are compressed where they lie, without a copy.
QX_RESULT BlockUpdate(QX_HASH_CTX* ctx, std::span<const std::uint8_t> data, Compress compress) {
  const std::size_t block = ctx->algo->block_size;
  ctx->length += data.size();
  if (ctx->buffered != 0) {
    const std::size_t n = std::min<std::size_t>(block - ctx->buffered, data.size());
    std::copy_n(data.begin(), n, ctx->block.begin() + ctx->buffered);
    ctx->buffered += static_cast<std::uint32_t>(n);
    data = data.subspan(n);
    if (ctx->buffered < block) return QX_OK;
    ctx->buffered = 0;
    if (compress(ctx, ctx->block.data()) != 0) return QX_ERROR_GENERIC;
  }
  for (; data.size() >= block; data = data.subspan(block)) {
    if (compress(ctx, data.data()) != 0) return QX_ERROR_GENERIC;
  }
  std::copy(data.begin(), data.end(), ctx->block.begin());
  ctx->buffered = static_cast<std::uint32_t>(data.size());
  return QX_OK;
}

// Closes the message: the 0x80 marker, zeros, and the message length in bits in the last
// `length_field` bytes of a block (8 bytes little-endian for MD5, 8 or 16 bytes big-endian for
// SHA), compressing one more block when the marker leaves no room for the length.
QX_RESULT BlockPad(QX_HASH_CTX* ctx, Compress compress, std::size_t length_field, bool big_endian) {
  const std::span<std::uint8_t> block(ctx->block.data(), ctx->algo->block_size);
  std::size_t used = ctx->buffered;
  block[used++] = 0x80;
  if (used > block.size() - length_field) {
    std::fill(block.begin() + used, block.end(), 0);
    if (compress(ctx, block.data()) != 0) return QX_ERROR_GENERIC;
    used = 0;
  }
  std::fill(block.begin() + used, block.end(), 0);
  const std::uint64_t bits_low = ctx->length << 3;
  const std::uint64_t bits_high = ctx->length >> 61;
  if (!big_endian) {
    qxpr::StoreLE64(block, block.size() - 8, bits_low);
  } else {
    qxpr::StoreBE64(block, block.size() - 8, bits_low);
    if (length_field == 16) qxpr::StoreBE64(block, block.size() - 16, bits_high);
  }
  ctx->buffered = 0;
  return compress(ctx, block.data()) == 0 ? QX_OK : QX_ERROR_GENERIC;
}

// Writes the leading chaining words as the digest: as many as fill `out` (SHA-224 and SHA-384
// are truncations of their wider state).
template <typename Word, bool kBigEndian>
void StoreWords(const Word* words, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size() / sizeof(Word); ++i) {
    const std::size_t at = i * sizeof(Word);
    if constexpr (sizeof(Word) == 8) {
      static_assert(kBigEndian, "the 64-bit words of SHA-384/512 are big-endian");
      qxpr::StoreBE64(out, at, words[i]);
    } else if constexpr (kBigEndian) {
      qxpr::StoreBE32(out, at, words[i]);
    } else {
      qxpr::StoreLE32(out, at, words[i]);
    }
  }
}

// What sets one member of the family apart: its state type, its start and compression
// functions, and its byte order and length field. `variant` selects SHA-224 and SHA-384 from
// the state they share with SHA-256 and SHA-512.
struct Md5 {
  using State = mbedtls_md5_context;
  using Word = std::uint32_t;
  static constexpr bool kBigEndian = false;
  static constexpr std::size_t kLengthField = 8;
  static int Start(State* s, int /*variant*/) { return mbedtls_md5_starts_ret(s); }
  static int Process(State* s, const std::uint8_t* b) { return mbedtls_internal_md5_process(s, b); }
};

struct Sha1 {
  using State = mbedtls_sha1_context;
  using Word = std::uint32_t;
  static constexpr bool kBigEndian = true;
  static constexpr std::size_t kLengthField = 8;
  static int Start(State* s, int /*variant*/) { return mbedtls_sha1_starts_ret(s); }
  static int Process(State* s, const std::uint8_t* b) {
    return mbedtls_internal_sha1_process(s, b);
  }
};

struct Sha256 {
  using State = mbedtls_sha256_context;
  using Word = std::uint32_t;
  static constexpr bool kBigEndian = true;
  static constexpr std::size_t kLengthField = 8;
  static int Start(State* s, int is224) { return mbedtls_sha256_starts_ret(s, is224); }
  static int Process(State* s, const std::uint8_t* b) {
    return mbedtls_internal_sha256_process(s, b);
  }
};

struct Sha512 {
  using State = mbedtls_sha512_context;
  using Word = std::uint64_t;
  static constexpr bool kBigEndian = true;
  static constexpr std::size_t kLengthField = 16;
  static int Start(State* s, int is384) { return mbedtls_sha512_starts_ret(s, is384); }
  static int Process(State* s, const std::uint8_t* b) {
    return mbedtls_internal_sha512_process(s, b);
  }
};

template <typename F, int kVariant>
QX_RESULT FamilyInit(QX_HASH_CTX* ctx) {
  return F::Start(CreateState<typename F::State>(ctx), kVariant) == 0 ? QX_OK : QX_ERROR_GENERIC;
}

template <typename F>
int FamilyCompress(QX_HASH_CTX* ctx, const std::uint8_t* block) {
  return F::Process(StateOf<typename F::State>(ctx), block);
}

template <typename F>
QX_RESULT FamilyUpdate(QX_HASH_CTX* ctx, std::span<const std::uint8_t> data) {
  return BlockUpdate(ctx, data, &FamilyCompress<F>);
}

template <typename F>
QX_RESULT FamilyFinal(QX_HASH_CTX* ctx, std::span<std::uint8_t> out) {
  const QX_RESULT result = BlockPad(ctx, &FamilyCompress<F>, F::kLengthField, F::kBigEndian);
  if (result == QX_OK) {
    StoreWords<typename F::Word, F::kBigEndian>(StateOf<typename F::State>(ctx)->state, out);
  }
  return result;
}

// ---- SHAKE (extendable output) -------------------------------------------------------------

struct EvpMdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* handle) const { EVP_MD_CTX_free(handle); }
};

EVP_MD_CTX*& XofHandle(QX_HASH_CTX* ctx) { return *StateOf<EVP_MD_CTX*>(ctx); }

constexpr char kShake128[] = "SHAKE128";
constexpr char kShake256[] = "SHAKE256";

template <const char* kName>
QX_RESULT XofInit(QX_HASH_CTX* ctx) {
  const std::unique_ptr<EVP_MD, EvpMdFree> md(EVP_MD_fetch(nullptr, kName, nullptr));
  if (!md) return QX_EOPNOTSUPP;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> handle(EVP_MD_CTX_new());
  if (!handle) return QX_ENOMEM;
  if (EVP_DigestInit_ex(handle.get(), md.get(), nullptr) != 1) return QX_ERROR_GENERIC;
  *CreateState<EVP_MD_CTX*>(ctx) = handle.release();
  return QX_OK;
}

QX_RESULT XofUpdate(QX_HASH_CTX* ctx, std::span<const std::uint8_t> data) {
  return EVP_DigestUpdate(XofHandle(ctx), data.data(), data.size()) == 1 ? QX_OK : QX_ERROR_GENERIC;
}

void XofRelease(QX_HASH_CTX* ctx) {
  EVP_MD_CTX_free(XofHandle(ctx));  // cleanses the sponge
  XofHandle(ctx) = nullptr;
}

// Squeezes exactly out.size() bytes; the provider squeezes once, so the stream ends here.
QX_RESULT XofFinal(QX_HASH_CTX* ctx, std::span<std::uint8_t> out) {
  QX_RESULT result = QX_OK;
  if (!out.empty() && EVP_DigestFinalXOF(XofHandle(ctx), out.data(), out.size()) != 1) {
    result = QX_ERROR_GENERIC;
  }
  XofRelease(ctx);
  return result;
}

// ---- Registry ------------------------------------------------------------------------------

constexpr QX_HASH_ALGO kRegistry[] = {
    {QX_HASH_MD5, 16, 64, false, &FamilyInit<Md5, 0>, &FamilyUpdate<Md5>, &FamilyFinal<Md5>,
     nullptr},
    {QX_HASH_SHA1, 20, 64, false, &FamilyInit<Sha1, 0>, &FamilyUpdate<Sha1>, &FamilyFinal<Sha1>,
     nullptr},
    {QX_HASH_SHA224, 28, 64, false, &FamilyInit<Sha256, 1>, &FamilyUpdate<Sha256>,
     &FamilyFinal<Sha256>, nullptr},
    {QX_HASH_SHA256, 32, 64, false, &FamilyInit<Sha256, 0>, &FamilyUpdate<Sha256>,
     &FamilyFinal<Sha256>, nullptr},
    {QX_HASH_SHA384, 48, 128, false, &FamilyInit<Sha512, 1>, &FamilyUpdate<Sha512>,
     &FamilyFinal<Sha512>, nullptr},
    {QX_HASH_SHA512, 64, 128, false, &FamilyInit<Sha512, 0>, &FamilyUpdate<Sha512>,
     &FamilyFinal<Sha512>, nullptr},
    {QX_HASH_SHAKE128, 32, 168, true, &XofInit<kShake128>, &XofUpdate, &XofFinal, &XofRelease},
    {QX_HASH_SHAKE256, 64, 136, true, &XofInit<kShake256>, &XofUpdate, &XofFinal, &XofRelease},
};

static_assert([] {
  for (const QX_HASH_ALGO& entry : kRegistry) {
    if (entry.digest_size > QX_HASH_MAX_DIGEST) return false;
    if (!entry.extendable && entry.block_size > QX_HASH_MAX_BUFFERED_BLOCK) return false;
  }
  return true;
}());

void Wipe(QX_HASH_CTX* ctx) { QX_MemWipe(ctx, sizeof(*ctx)); }

// Runs the final computation of a fixed-size digest into ctx->digest. The state and any
// buffered input are not needed after it and are wiped.
QX_RESULT FinishDigest(QX_HASH_CTX* ctx) {
  const QX_HASH_ALGO* algo = ctx->algo;
  const QX_RESULT result = algo->final(ctx, std::span(ctx->digest.data(), algo->digest_size));
  if (result != QX_OK) {
    Wipe(ctx);
    return result;
  }
  QX_MemWipe(ctx->state.data(), ctx->state.size());
  QX_MemWipe(ctx->block.data(), ctx->block.size());
  ctx->finished = 1;
  ctx->taken = 0;
  return QX_OK;
}

// Squeezes an extendable output; nothing is left for later calls.
QX_RESULT FinishStream(QX_HASH_CTX* ctx, std::span<std::uint8_t> out) {
  const QX_RESULT result = ctx->algo->final(ctx, out);
  if (result != QX_OK) {
    Wipe(ctx);
    return result;
  }
  QX_MemWipe(ctx->state.data(), ctx->state.size());
  ctx->finished = 1;
  ctx->taken = ctx->algo->digest_size;
  return QX_OK;
}

// Hands out the next digest bytes; the digest is wiped once the last of it is out.
QX_RESULT HandOut(QX_HASH_CTX* ctx, std::span<std::uint8_t> out) {
  const std::size_t size = ctx->algo->digest_size;
  const std::size_t left = size - ctx->taken;
  const std::size_t n = std::min(left, out.size());
  std::copy_n(ctx->digest.begin() + ctx->taken, n, out.begin());
  ctx->taken += static_cast<std::uint32_t>(n);
  if (ctx->taken == size) QX_MemWipe(ctx->digest.data(), ctx->digest.size());
  return out.size() == left ? QX_OK : QX_ERANGE;
}

}  // namespace

const QX_HASH_ALGO* qxpr::HashEntryOf(const QX_HASH_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  // Compared by address, so that a record with garbage in it is never followed.
  const auto it = std::find_if(std::begin(kRegistry), std::end(kRegistry),
                               [ctx](const QX_HASH_ALGO& entry) { return &entry == ctx->algo; });
  if (it == std::end(kRegistry)) return nullptr;
  if (ctx->taken > it->digest_size) return nullptr;
  if (!it->extendable && ctx->buffered >= it->block_size) return nullptr;
  return &*it;
}

const QX_HASH_ALGO* QX_HashFind(std::int32_t code) {
  const auto it = std::find_if(std::begin(kRegistry), std::end(kRegistry),
                               [code](const QX_HASH_ALGO& entry) { return entry.code == code; });
  return it == std::end(kRegistry) ? nullptr : &*it;
}

std::uint32_t QX_HashDigestSize(std::int32_t code) {
  const QX_HASH_ALGO* algo = QX_HashFind(code);
  return algo == nullptr ? 0 : algo->digest_size;
}

std::uint32_t QX_HashBlockSize(std::int32_t code) {
  const QX_HASH_ALGO* algo = QX_HashFind(code);
  return algo == nullptr ? 0 : algo->block_size;
}

QX_RESULT QX_HashInit(QX_HASH_CTX* ctx, std::int32_t code) {
  if (ctx == nullptr) return QX_EINVAL;
  Wipe(ctx);
  const QX_HASH_ALGO* algo = QX_HashFind(code);
  if (algo == nullptr) return QX_EOPNOTSUPP;
  ctx->algo = algo;
  const QX_RESULT result = algo->init(ctx);
  if (result != QX_OK) Wipe(ctx);
  return result;
}

QX_RESULT QX_HashUpdate(QX_HASH_CTX* ctx, const void* data, std::size_t length) {
  const QX_HASH_ALGO* algo = qxpr::HashEntryOf(ctx);
  if (algo == nullptr || ctx->finished != 0) return QX_EINVAL;
  if (data == nullptr && length != 0) return QX_EINVAL;
  if (length == 0) return QX_OK;
  return algo->update(ctx, std::span(static_cast<const std::uint8_t*>(data), length));
}

QX_RESULT QX_HashFinal(QX_HASH_CTX* ctx, void* out, std::size_t length) {
  const QX_HASH_ALGO* algo = qxpr::HashEntryOf(ctx);
  if (algo == nullptr) return QX_EINVAL;
  if (out == nullptr && length != 0) return QX_EINVAL;
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(out), length);
  if (ctx->finished == 0) {
    if (algo->extendable) return FinishStream(ctx, bytes);
    const QX_RESULT result = FinishDigest(ctx);
    if (result != QX_OK) return result;
  }
  return HandOut(ctx, bytes);
}

void QX_HashFree(QX_HASH_CTX* ctx) {
  if (ctx == nullptr) return;
  const QX_HASH_ALGO* algo = qxpr::HashEntryOf(ctx);
  if (algo != nullptr && algo->release != nullptr && ctx->finished == 0) algo->release(ctx);
  Wipe(ctx);
}
