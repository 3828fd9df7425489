// Keyed hashing (HMAC) over the hash registry.
//
//   QX_HMAC_CTX mac;
//   QX_HmacInit(&mac, QX_HASH_SHA256, key, key_size);
//   QX_HmacUpdate(&mac, data, size);
//   QX_HmacFinal(&mac, tag.data(), tag.size());
//
// The context extends the hash context with the padded key block. Only algorithms whose block
// is at most QX_HMAC_MAX_BLOCK bytes serve (MD5, SHA-1, SHA-2); the sponges do not. The key
// block is wiped as soon as the outer hash has taken it, the rest as the hash context is wiped;
// QX_HmacFree wipes everything of a context that is dropped before its final.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qxpr/hash.h"
#include "qxpr/result.h"

// Largest block size an HMAC key block is padded to, in bytes.
inline constexpr std::size_t QX_HMAC_MAX_BLOCK = 128;

struct QX_HMAC_CTX {
  QX_HASH_CTX hash;  // first, so that the keyed context is a hash context with more after it
  std::array<std::uint8_t, QX_HMAC_MAX_BLOCK> key_block;  // key XOR 0x36, padded to the block
};

// Wipes `ctx` and starts an HMAC of algorithm `code` under the `key_length` bytes at `key`
// (the caller keeps the key; a key longer than a block is replaced by its digest). The inner
// hash takes the padded key XOR 0x36 at once. QX_EINVAL without a context, without a key when
// the length is not 0, or for an algorithm whose block is larger than QX_HMAC_MAX_BLOCK;
// QX_EOPNOTSUPP for an unknown code. On failure the context is left wiped.
QX_RESULT QX_HmacInit(QX_HMAC_CTX* ctx, std::int32_t code, const void* key, std::size_t key_length);

// Absorbs `length` bytes at `data`; the results of QX_HashUpdate (QX_EINVAL without a context,
// for one not initialised or finished, or without data when the length is not 0).
QX_RESULT QX_HmacUpdate(QX_HMAC_CTX* ctx, const void* data, std::size_t length);

// The first call finishes the inner hash, restarts the context with the same algorithm, hashes
// the padded key XOR 0x5C and the inner digest, and wipes the key block. Each call then hands
// out the next min(length, bytes left) bytes of the tag, with the results of QX_HashFinal:
// 0 when `length` equals the bytes left (the whole tag on the first call), else QX_ERANGE (a
// truncated tag is written and reported so). QX_EINVAL without a context, for one not
// initialised, or without `out` when the length is not 0.
QX_RESULT QX_HmacFinal(QX_HMAC_CTX* ctx, void* out, std::size_t length);

// Wipes the whole record, which may then be initialised again. Accepts null.
void QX_HmacFree(QX_HMAC_CTX* ctx);
