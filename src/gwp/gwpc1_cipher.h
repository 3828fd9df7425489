// The authenticated ciphers of the GWPC1 secure channel and their nonces.
#pragma once

#include <mbedtls/chachapoly.h>
#include <mbedtls/gcm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

namespace gwp {

// The cipher codes of the protocol state.
enum class Cipher : std::uint8_t {
  kNone = 0,
  kAesGcm = 1,      // AES-128-GCM: the first 16 bytes of the channel key
  kChaChaPoly = 2,  // ChaCha20-Poly1305 (RFC 8439): all 32 bytes
};

inline constexpr std::size_t kChannelKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Tag = std::array<std::uint8_t, kTagSize>;

// The nonce of one message: the sender's direction byte, three zero bytes, and the message
// counter big-endian.
Nonce MakeNonce(std::uint8_t direction, std::uint64_t counter);

// One cipher with its key. The key schedule lives in the crypto library's contexts, which are
// wiped when the key changes and when the object goes away.
class Aead {
 public:
  Aead() noexcept;
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // Keys `cipher` with `key`. QX_EINVAL for Cipher::kNone; GWP_CRYPTOFAIL when the library
  // refuses the key.
  QX_RESULT SetKey(Cipher cipher, std::span<const std::uint8_t, kChannelKeySize> key);

  Cipher cipher() const noexcept { return cipher_; }

  // Encrypts `data` in place under `nonce`, without additional data, and writes the tag.
  // GWP_CRYPTOFAIL when not keyed or when the library fails.
  QX_RESULT SealInPlace(const Nonce& nonce, std::span<std::uint8_t> data, Tag* tag);

  // Decrypts `in` into `out` (as long as `in`, not overlapping it) after checking `tag` over
  // `in` and the additional data `aad`. GWP_AUTHFAIL when the tag does not verify (`out` is
  // wiped then); GWP_CRYPTOFAIL for any other failure.
  QX_RESULT Open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> in, const Tag& tag, std::uint8_t* out);

 private:
  void Clear() noexcept;

  Cipher cipher_ = Cipher::kNone;
  mbedtls_gcm_context gcm_;
  mbedtls_chachapoly_context chacha_;
};

}  // namespace gwp
