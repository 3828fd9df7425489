// The queue payload cipher: the in-place, length-preserving transforms every frame passes
// through on the local message queues, shared by every process of an installation.
//
// The frames cross sockets that any local process can reach, and the queue names are public,
// so the frames themselves must protect the card data they carry. A length-preserving
// transform has room for neither a nonce nor a tag; the cipher is therefore a wide-block one:
// a four-round unbalanced Feistel network over the whole frame (the LIONESS construction)
// built from ChaCha20 and HMAC-SHA-256. Changing any byte of a frame changes the whole of its
// enciphered form and the other way round, so a changed frame deciphers to noise.
//
// Frame of n bytes: left part L = the first s = min(32, n / 2) bytes, right part R = the rest.
// With N = n as 4 bytes little-endian and the round keys K1..K4:
//   R ^= ChaCha20(key HMAC(K1, N || L), nonce 0, counter 0)
//   L ^= first s bytes of HMAC(K2, N || R)
//   R ^= ChaCha20(key HMAC(K3, N || L), nonce 0, counter 0)
//   L ^= first s bytes of HMAC(K4, N || R)
// Deciphering runs the rounds backwards. The round keys are HKDF-SHA-256 output from the
// installation's 32-byte key file, "config/queue.key" under the installation root, created
// by the first process that needs it. docs/queues.md gives the details and test vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

struct BK_QUEUECIPHER;  // the round keys; the caller's until BK_QueueCipherFree

inline constexpr std::size_t BK_QUEUE_KEY_SIZE = 32;
// The key file, relative to the installation root.
inline constexpr char BK_QUEUE_KEY_FILE[] = "config/queue.key";

// Loads the key file under the installation root `root` (null or empty: the value of
// KOVRA_DIR, or "/Kovra" when that is unset or empty), creating it with 32 random bytes and
// mode 0600 when it does not exist, and derives the round keys into a new cipher in `*cipher`.
// Processes that race to create the file end up with the same key.
//   QX_OK
//   QX_EINTEGRITY  the file is not a regular file of exactly 32 bytes: it is never replaced
//                  (processes already running hold the old key); the operator removes it
//                  and restarts every process of the installation
//   QX_EACCES      the file may be written by its group or read by anyone beyond it (it is
//                  not used then), or cannot be opened
//   QX_ENOENT      the folder "config" does not exist under the root
//   QX_EINVAL      null `cipher`; QX_ENOMEM; the converted failure of the platform
QX_RESULT BK_QueueCipherOpen(BK_QUEUECIPHER** cipher, const char* root);

// Derives a cipher from the `length` bytes at `key` (the key file's content; the caller keeps
// it). QX_EINVAL for a null argument or a length other than BK_QUEUE_KEY_SIZE; QX_ENOMEM.
QX_RESULT BK_QueueCipherFromKey(BK_QUEUECIPHER** cipher, const void* key, std::size_t length);

// Enciphers (deciphers) the `length` bytes at `frame` in place. The cipher may be used by
// several threads at once. QX_EINVAL for a null cipher, a null frame with a length, or a
// length above 0xFFFFFFFF; QX_OK otherwise (an empty frame stays empty).
QX_RESULT BK_QueueCipherEncipher(const BK_QUEUECIPHER* cipher, void* frame, std::size_t length);
QX_RESULT BK_QueueCipherDecipher(const BK_QUEUECIPHER* cipher, void* frame, std::size_t length);

// Wipes and frees the cipher. Accepts null.
void BK_QueueCipherFree(BK_QUEUECIPHER* cipher);

namespace biblkovra {

inline constexpr std::size_t kQueueRoundKeys = 4;
inline constexpr std::size_t kQueueRoundKeySize = 32;
using QueueRoundKeys = std::array<std::uint8_t, kQueueRoundKeys * kQueueRoundKeySize>;

// The round keys K1 || K2 || K3 || K4 of a key file's content.
QX_RESULT DeriveQueueRoundKeys(std::span<const std::uint8_t, BK_QUEUE_KEY_SIZE> key,
                               QueueRoundKeys* out);

}  // namespace biblkovra
