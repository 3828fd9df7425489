// Registry of hash functions, selected by numeric algorithm code.
//
//   QX_HASH_CTX h;
//   QX_HashInit(&h, QX_HASH_SHA256);
//   QX_HashUpdate(&h, data, size);
//   std::array<std::uint8_t, 32> digest;
//   QX_HashFinal(&h, digest.data(), digest.size());
//
// A context is a fixed-size record the caller owns (stack, member, anything); it holds no
// pointer to the caller's data. The MD5 and SHA-1/SHA-2 contexts own nothing else either. The
// extendable-output functions (SHAKE128, SHAKE256) hold a handle of the crypto library until
// their final call; a caller that abandons such a context before the final, or re-initialises
// it, must release it with QX_HashFree first. QX_HashFree is harmless on every other context, so
// callers that do not want to track the algorithm simply always call it.
//
// Secrets never linger: the compression state and any buffered input are wiped once the digest
// is computed, the digest once it has been handed out entirely, and the whole record by
// QX_HashFree. A context belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

// Algorithm codes of the registry.
enum : std::int32_t {
  QX_HASH_MD5 = 6403,
  QX_HASH_SHA1 = 6404,
  QX_HASH_SHA224 = 6405,
  QX_HASH_SHA256 = 6406,
  QX_HASH_SHA384 = 6407,
  QX_HASH_SHA512 = 6408,
  QX_HASH_SHAKE128 = 6419,  // default output 32 bytes
  QX_HASH_SHAKE256 = 6420,  // default output 64 bytes
};

// Largest fixed digest of the registry (SHA-512), in bytes.
inline constexpr std::size_t QX_HASH_MAX_DIGEST = 64;
// Largest block a context buffers itself (SHA-384/512); the SHAKE sponges buffer inside the
// crypto library.
inline constexpr std::size_t QX_HASH_MAX_BUFFERED_BLOCK = 128;
// Room for the algorithm's own state: the chaining words and counters of the MD5/SHA family, or
// the handle of an extendable-output function.
inline constexpr std::size_t QX_HASH_STATE_SIZE = 224;

struct QX_HASH_CTX;

// One entry of the registry. The operations work on a context whose `algo` is this entry;
// callers use the QX_Hash... front end, which checks arguments and keeps the output bookkeeping.
struct QX_HASH_ALGO {
  std::int32_t code;
  std::uint32_t digest_size;  // bytes; the default output length of an extendable function
  std::uint32_t block_size;   // bytes taken per compression (the rate of a sponge)
  bool extendable;            // writes exactly the length asked for instead of a fixed digest
  // Sets up the algorithm's state in `state` of a wiped context.
  QX_RESULT (*init)(QX_HASH_CTX* ctx);
  // Absorbs `data`.
  QX_RESULT (*update)(QX_HASH_CTX* ctx, std::span<const std::uint8_t> data);
  // Finishes and writes the output: digest_size bytes, or out.size() for an extendable one.
  QX_RESULT (*final)(QX_HASH_CTX* ctx, std::span<std::uint8_t> out);
  // Gives back what the state holds outside the context; null when it holds nothing.
  void (*release)(QX_HASH_CTX* ctx);
};

struct QX_HASH_CTX {
  const QX_HASH_ALGO* algo;  // registry entry; null when not initialised (or wiped)
  alignas(8) std::array<std::uint8_t, QX_HASH_STATE_SIZE> state;
  // Input short of a full block, waiting for the rest of it.
  std::array<std::uint8_t, QX_HASH_MAX_BUFFERED_BLOCK> block;
  std::uint64_t length;    // message bytes absorbed so far
  std::uint32_t buffered;  // bytes waiting in `block`
  std::uint32_t finished;  // non-zero once the final computation is done
  std::uint32_t taken;     // digest bytes already handed out by final calls
  std::array<std::uint8_t, QX_HASH_MAX_DIGEST> digest;
};

// Returns the registry entry of `code`, or null for a code the registry does not know. The
// entry is static: never freed.
const QX_HASH_ALGO* QX_HashFind(std::int32_t code);

// Returns the digest size in bytes of `code` (the default output of an extendable function),
// or 0 for an unknown code.
std::uint32_t QX_HashDigestSize(std::int32_t code);

// Returns the block size in bytes of `code`, or 0 for an unknown code.
std::uint32_t QX_HashBlockSize(std::int32_t code);

// Wipes `ctx` and starts a hash of algorithm `code`; whatever the record held is overwritten
// (see the release rule above). QX_EINVAL without a context; QX_EOPNOTSUPP for an unknown code;
// QX_ENOMEM or QX_ERROR_GENERIC when the crypto library cannot set up an extendable function.
// On failure the context is left wiped.
QX_RESULT QX_HashInit(QX_HASH_CTX* ctx, std::int32_t code);

// Absorbs `length` bytes at `data` (the caller keeps them; nothing is retained but what is
// short of a block). QX_EINVAL without a context, for a context not initialised or already
// finished, or without data when the length is not 0.
QX_RESULT QX_HashUpdate(QX_HASH_CTX* ctx, const void* data, std::size_t length);

// The first call finishes the hash. A fixed-size digest is handed out across final calls: each
// call writes the next min(length, bytes left) digest bytes to `out` and returns 0 when
// `length` equals the bytes left (the whole digest on the first call), else QX_ERANGE (a
// shorter, truncated read, or a request for more than is left). An extendable function writes
// exactly `length` bytes on the first call and returns 0; its stream then ends, so further
// calls write nothing (QX_ERANGE unless the length is 0). QX_EINVAL without a context, for a
// context not initialised, or without `out` when the length is not 0.
QX_RESULT QX_HashFinal(QX_HASH_CTX* ctx, void* out, std::size_t length);

// Releases what an unfinished extendable-output context holds and wipes the whole record,
// which may then be initialised again. Accepts null and wiped records.
void QX_HashFree(QX_HASH_CTX* ctx);

namespace qxpr {

// The registry entry of an initialised, intact context; null for a null or wiped context, or
// one whose bookkeeping is out of range (a record the caller damaged or never initialised).
const QX_HASH_ALGO* HashEntryOf(const QX_HASH_CTX* ctx);

}  // namespace qxpr
