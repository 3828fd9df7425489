// Key expansion (HKDF, extract then expand) over the keyed hash.
//
//   QX_HKDF_CTX kdf;
//   QX_HkdfInit(&kdf, QX_HASH_SHA256, salt, salt_size);
//   QX_HkdfUpdate(&kdf, secret, secret_size);          // input keying material, in pieces
//   QX_HkdfRead(&kdf, key.data(), key.size(), info, info_size);
//   QX_HkdfRead(&kdf, iv.data(), iv.size(), info, info_size);  // continues the same stream
//   QX_HkdfFree(&kdf);
//
// The context extends the keyed-hash context with the pseudo-random key, the previous output
// block, a one-byte block counter and the count of bytes of that block not yet handed out. The
// output stream is T(1) || T(2) || ... with T(i) = HMAC(PRK, T(i-1) || info || i), so at most
// 255 blocks: 255 x digest size bytes over all reads of one context (8160 for SHA-256).
// The pseudo-random key stays in the context until the last block is made or QX_HkdfFree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qxpr/hash.h"
#include "qxpr/hmac.h"
#include "qxpr/result.h"

// Number of output blocks one context can give.
inline constexpr std::size_t QX_HKDF_MAX_BLOCKS = 255;

struct QX_HKDF_CTX {
  QX_HMAC_CTX hmac;  // extraction under the salt, then the keyed hash of each output block
  // The pseudo-random key, and the last output block T(counter).
  std::array<std::uint8_t, QX_HASH_MAX_DIGEST> prk;
  std::array<std::uint8_t, QX_HASH_MAX_DIGEST> previous;
  std::int32_t code;       // algorithm; 0 when not initialised
  std::uint8_t counter;    // index of the last block made, 0 before the first
  std::uint8_t left;       // bytes at the end of `previous` not yet handed out
  std::uint8_t expanding;  // non-zero once the first read has taken the pseudo-random key
};

// Wipes `ctx` and starts the extraction of algorithm `code`: a keyed hash under the
// `salt_length` bytes at `salt` (the caller keeps them; an empty salt acts as a digest-long
// run of zeros). QX_EINVAL without a context, without a salt when the length is not 0, or for
// an algorithm the keyed hash does not serve; QX_EOPNOTSUPP for an unknown code or a digest
// above QX_HASH_MAX_DIGEST bytes. On failure the context is left wiped.
QX_RESULT QX_HkdfInit(QX_HKDF_CTX* ctx, std::int32_t code, const void* salt,
                      std::size_t salt_length);

// Absorbs `length` bytes of input keying material at `data`. QX_EINVAL without a context, for
// one not initialised or already read from, or without data when the length is not 0.
QX_RESULT QX_HkdfUpdate(QX_HKDF_CTX* ctx, const void* data, std::size_t length);

// Writes the next `length` bytes of the output stream to `out`. The first read finishes the
// extraction into the pseudo-random key. Blocks made during this call use the `info_length`
// bytes at `info` (the caller keeps them; callers pass the same information on every read of
// one stream). QX_EINVAL without a context, for one not initialised, without `out` or `info`
// when their length is not 0, or when the read would need block 256 (more than 255 x digest
// size bytes over the life of the context): that read writes nothing and changes nothing.
QX_RESULT QX_HkdfRead(QX_HKDF_CTX* ctx, void* out, std::size_t length, const void* info,
                      std::size_t info_length);

// Wipes the whole record, secrets included; it may then be initialised again. Accepts null.
void QX_HkdfFree(QX_HKDF_CTX* ctx);
