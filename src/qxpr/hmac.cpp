// Keyed hashing (HMAC) over the hash registry.
#include "qxpr/hmac.h"

#include <algorithm>
#include <span>

#include "qxpr/memory.h"

namespace {

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5C;

void XorBlock(std::span<std::uint8_t> block, std::uint8_t pad) {
  for (std::uint8_t& byte : block) byte ^= pad;
}

// Fills the key block with the key (or its digest when longer than a block) XOR the inner pad
// and lets the inner hash take it.
QX_RESULT StartInner(QX_HMAC_CTX* ctx, const QX_HASH_ALGO* algo,
                     std::span<const std::uint8_t> key) {
  const std::span<std::uint8_t> block(ctx->key_block.data(), algo->block_size);
  if (key.size() > block.size()) {
    QX_RESULT result = QX_HashInit(&ctx->hash, algo->code);
    if (result == QX_OK) result = QX_HashUpdate(&ctx->hash, key.data(), key.size());
    if (result == QX_OK) result = QX_HashFinal(&ctx->hash, block.data(), algo->digest_size);
    if (result != QX_OK) return result;
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  XorBlock(block, kInnerPad);
  const QX_RESULT result = QX_HashInit(&ctx->hash, algo->code);
  return result == QX_OK ? QX_HashUpdate(&ctx->hash, block.data(), block.size()) : result;
}

// Turns the context from the inner hash to the outer one, which then only needs its final.
QX_RESULT StartOuter(QX_HMAC_CTX* ctx) {
  const QX_HASH_ALGO* algo = qxpr::HashEntryOf(&ctx->hash);
  if (algo == nullptr) return QX_EINVAL;
  std::array<std::uint8_t, QX_HASH_MAX_DIGEST> inner{};
  const std::span<std::uint8_t> block(ctx->key_block.data(), algo->block_size);
  QX_RESULT result = QX_HashFinal(&ctx->hash, inner.data(), algo->digest_size);
  if (result == QX_OK) result = QX_HashInit(&ctx->hash, algo->code);
  // The kept block holds key XOR 0x36; one more XOR gives key XOR 0x5C.
  XorBlock(block, kInnerPad ^ kOuterPad);
  if (result == QX_OK) result = QX_HashUpdate(&ctx->hash, block.data(), block.size());
  if (result == QX_OK) result = QX_HashUpdate(&ctx->hash, inner.data(), algo->digest_size);
  QX_MemWipe(inner.data(), inner.size());
  QX_MemWipe(ctx->key_block.data(), ctx->key_block.size());
  return result;
}

}  // namespace

QX_RESULT QX_HmacInit(QX_HMAC_CTX* ctx, std::int32_t code, const void* key,
                      std::size_t key_length) {
  if (ctx == nullptr) return QX_EINVAL;
  QX_MemWipe(ctx, sizeof(*ctx));
  const QX_HASH_ALGO* algo = QX_HashFind(code);
  if (algo == nullptr) return QX_EOPNOTSUPP;
  if (algo->block_size > QX_HMAC_MAX_BLOCK) return QX_EINVAL;
  if (key == nullptr && key_length != 0) return QX_EINVAL;
  const QX_RESULT result =
      StartInner(ctx, algo, std::span(static_cast<const std::uint8_t*>(key), key_length));
  if (result != QX_OK) QX_HmacFree(ctx);
  return result;
}

QX_RESULT QX_HmacUpdate(QX_HMAC_CTX* ctx, const void* data, std::size_t length) {
  if (ctx == nullptr) return QX_EINVAL;
  return QX_HashUpdate(&ctx->hash, data, length);
}

QX_RESULT QX_HmacFinal(QX_HMAC_CTX* ctx, void* out, std::size_t length) {
  if (ctx == nullptr || (out == nullptr && length != 0)) return QX_EINVAL;
  // The inner hash is never left finished between calls: a finished context is the outer one.
  if (ctx->hash.finished == 0) {
    const QX_RESULT result = StartOuter(ctx);
    if (result != QX_OK) {
      QX_HmacFree(ctx);
      return result;
    }
  }
  return QX_HashFinal(&ctx->hash, out, length);
}

void QX_HmacFree(QX_HMAC_CTX* ctx) {
  if (ctx == nullptr) return;
  QX_HashFree(&ctx->hash);
  QX_MemWipe(ctx, sizeof(*ctx));
}
