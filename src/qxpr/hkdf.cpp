// Key expansion (HKDF) over the keyed hash.
#include "qxpr/hkdf.h"

#include <algorithm>
#include <span>

#include "qxpr/memory.h"

namespace {

// Digest size of an initialised, intact context; 0 otherwise.
std::size_t DigestSizeOf(const QX_HKDF_CTX* ctx) {
  // A code of 0 marks a record that was never initialised or failed in Init, since Init sets code
  // only on success.
  if (ctx == nullptr || ctx->code == 0) return 0;
  const std::size_t size = QX_HashDigestSize(ctx->code);
  // A digest too big for the arrays, or a left count above the digest size, can only come from a
  // damaged record, which is treated as not initialised.
  if (size > QX_HASH_MAX_DIGEST || ctx->left > size) return 0;
  return size;
}

// Makes T(counter + 1) = HMAC(PRK, T(counter) || info || counter + 1) in `previous`.
QX_RESULT NextBlock(QX_HKDF_CTX* ctx, std::size_t digest_size, std::span<const std::uint8_t> info) {
  // Read refuses any length that would need a block past QX_HKDF_MAX_BLOCKS, so counter is at most
  // 254 here and next fits in a byte.
  const std::uint8_t next = static_cast<std::uint8_t>(ctx->counter + 1);
  // T(0) is empty, so the first block hashes only info and the counter byte.
  const std::size_t previous_size = ctx->counter == 0 ? 0 : digest_size;
  // The hmac member is free after extraction and is reused for each block. It is freed again after
  // each block, so it holds nothing between blocks.
  QX_HMAC_CTX* mac = &ctx->hmac;
  QX_RESULT result = QX_HmacInit(mac, ctx->code, ctx->prk.data(), digest_size);
  if (result == QX_OK) result = QX_HmacUpdate(mac, ctx->previous.data(), previous_size);
  if (result == QX_OK) result = QX_HmacUpdate(mac, info.data(), info.size());
  if (result == QX_OK) result = QX_HmacUpdate(mac, &next, 1);
  if (result == QX_OK) result = QX_HmacFinal(mac, ctx->previous.data(), digest_size);
  QX_HmacFree(mac);
  // On failure counter and left keep their values, so the stream has not advanced.
  if (result != QX_OK) return result;
  ctx->counter = next;
  ctx->left = static_cast<std::uint8_t>(digest_size);
  // No block can follow the last one: the key has done its work.
  if (ctx->counter == QX_HKDF_MAX_BLOCKS) QX_MemWipe(ctx->prk.data(), ctx->prk.size());
  return QX_OK;
}

}  // namespace

QX_RESULT QX_HkdfInit(QX_HKDF_CTX* ctx, std::int32_t code, const void* salt,
                      std::size_t salt_length) {
  if (ctx == nullptr) return QX_EINVAL;
  QX_MemWipe(ctx, sizeof(*ctx));
  const QX_HASH_ALGO* algo = QX_HashFind(code);
  // A digest above QX_HASH_MAX_DIGEST would not fit in prk or previous.
  if (algo == nullptr || algo->digest_size > QX_HASH_MAX_DIGEST) return QX_EOPNOTSUPP;
  if (salt == nullptr && salt_length != 0) return QX_EINVAL;
  const QX_RESULT result = QX_HmacInit(&ctx->hmac, code, salt, salt_length);
  if (result != QX_OK) return result;  // the keyed hash has wiped itself
  // code is set last, so every failure above leaves a zero record that DigestSizeOf rejects.
  ctx->code = code;
  return QX_OK;
}

QX_RESULT QX_HkdfUpdate(QX_HKDF_CTX* ctx, const void* data, std::size_t length) {
  // Key material can be added only until the first read turns the hmac member into the
  // pseudo-random key.
  if (DigestSizeOf(ctx) == 0 || ctx->expanding != 0) return QX_EINVAL;
  return QX_HmacUpdate(&ctx->hmac, data, length);
}

QX_RESULT QX_HkdfRead(QX_HKDF_CTX* ctx, void* out, std::size_t length, const void* info,
                      std::size_t info_length) {
  const std::size_t digest_size = DigestSizeOf(ctx);
  if (digest_size == 0) return QX_EINVAL;
  if ((out == nullptr && length != 0) || (info == nullptr && info_length != 0)) {
    return QX_EINVAL;
  }
  // Bytes still obtainable are the unread tail of the current block plus every block not yet made.
  // For example, with SHA-256 after reading 8060 bytes, counter is 252 and left is 4, so 4 + 3 x
  // 32 = 100 remain.
  const std::size_t available = ctx->left + (QX_HKDF_MAX_BLOCKS - ctx->counter) * digest_size;
  // These checks come before extraction and before any write, so a refused read leaves the context
  // as it was.
  if (length > available) return QX_EINVAL;

  if (ctx->expanding == 0) {
    const QX_RESULT result = QX_HmacFinal(&ctx->hmac, ctx->prk.data(), digest_size);
    QX_HmacFree(&ctx->hmac);
    if (result != QX_OK) return result;
    ctx->expanding = 1;
  }
  const std::span<const std::uint8_t> info_bytes(static_cast<const std::uint8_t*>(info),
                                                 info_length);
  std::span<std::uint8_t> rest(static_cast<std::uint8_t*>(out), length);
  while (!rest.empty()) {
    if (ctx->left == 0) {
      const QX_RESULT result = NextBlock(ctx, digest_size, info_bytes);
      if (result != QX_OK) return result;
    }
    const std::size_t n = std::min<std::size_t>(ctx->left, rest.size());
    // The unread bytes are the last left bytes of the block, starting at offset digest_size -
    // left.
    std::copy_n(ctx->previous.begin() + (digest_size - ctx->left), n, rest.begin());
    ctx->left = static_cast<std::uint8_t>(ctx->left - n);
    rest = rest.subspan(n);
  }
  return QX_OK;
}

void QX_HkdfFree(QX_HKDF_CTX* ctx) {
  if (ctx == nullptr) return;
  QX_HmacFree(&ctx->hmac);
  QX_MemWipe(ctx, sizeof(*ctx));
}
