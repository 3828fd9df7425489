/*
 * Binds GWPC1's two ciphers to the crypto library's GCM and ChaCha20-Poly1305 contexts, and builds
 * the per-message nonce. Aead owns both contexts. SetKey clears them and keys just one, and the
 * stored cipher code picks which one SealInPlace and Open call. Until SetKey succeeds the code is
 * kNone, and both calls fail with GWP_CRYPTOFAIL.
 */
#include "gwp/gwpc1_cipher.h"

#include "qxpr/byte_order.h"
#include "qxpr/memory.h"

namespace gwp {

namespace {

// AES keyed with 128 bits takes only the first 16 of the 32 channel-key bytes.
constexpr unsigned kAesKeyBits = 128;

// The crypto library wants a valid address even for zero bytes.
const std::uint8_t* Address(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

}  // namespace

// Byte 0 is the direction, bytes 1 to 3 stay zero, and the counter fills bytes 4 to 11 big-endian.
// For direction 0x80 and counter 1, the nonce is 80 00 00 00 00 00 00 00 00 00 00 01.
Nonce MakeNonce(std::uint8_t direction, std::uint64_t counter) {
  Nonce nonce{};
  nonce[0] = direction;
  qxpr::StoreBE64(nonce, 4, counter);
  return nonce;
}

Aead::Aead() noexcept {
  mbedtls_gcm_init(&gcm_);
  mbedtls_chachapoly_init(&chacha_);
}

Aead::~Aead() { Clear(); }

// Freeing and then initialising leaves both contexts reusable for the next SetKey, and kNone makes
// Seal and Open fail until then.
void Aead::Clear() noexcept {
  mbedtls_gcm_free(&gcm_);  // both wipe their key schedules
  mbedtls_chachapoly_free(&chacha_);
  mbedtls_gcm_init(&gcm_);
  mbedtls_chachapoly_init(&chacha_);
  cipher_ = Cipher::kNone;
}

QX_RESULT Aead::SetKey(Cipher cipher, std::span<const std::uint8_t, kChannelKeySize> key) {
  // The old key is dropped before keying, so a refused key leaves no key at all.
  Clear();
  int rc = 0;
  switch (cipher) {
    case Cipher::kAesGcm:
      rc = mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, key.data(), kAesKeyBits);
      break;
    case Cipher::kChaChaPoly:
      rc = mbedtls_chachapoly_setkey(&chacha_, key.data());
      break;
    case Cipher::kNone:
      return QX_EINVAL;
  }
  if (rc != 0) {
    Clear();
    return GWP_CRYPTOFAIL;
  }
  cipher_ = cipher;
  return QX_OK;
}

QX_RESULT Aead::SealInPlace(const Nonce& nonce, std::span<std::uint8_t> data, Tag* tag) {
  // The library is given a valid address even for an empty message.
  std::uint8_t empty = 0;
  std::uint8_t* p = data.empty() ? &empty : data.data();
  // Stays -1 when no cipher is keyed, which becomes GWP_CRYPTOFAIL.
  int rc = -1;
  if (cipher_ == Cipher::kAesGcm) {
    rc = mbedtls_gcm_crypt_and_tag(&gcm_, MBEDTLS_GCM_ENCRYPT, data.size(), nonce.data(),
                                   nonce.size(), nullptr, 0, p, p, tag->size(), tag->data());
  } else if (cipher_ == Cipher::kChaChaPoly) {
    rc = mbedtls_chachapoly_encrypt_and_tag(&chacha_, data.size(), nonce.data(), nullptr, 0, p, p,
                                            tag->data());
  }
  return rc == 0 ? QX_OK : GWP_CRYPTOFAIL;
}

QX_RESULT Aead::Open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> in, const Tag& tag, std::uint8_t* out) {
  std::uint8_t empty = 0;
  std::uint8_t* o = in.empty() ? &empty : out;
  int rc = -1;
  bool auth_failed = false;
  if (cipher_ == Cipher::kAesGcm) {
    rc = mbedtls_gcm_auth_decrypt(&gcm_, in.size(), nonce.data(), nonce.size(), Address(aad),
                                  aad.size(), tag.data(), tag.size(), Address(in), o);
    auth_failed = rc == MBEDTLS_ERR_GCM_AUTH_FAILED;
  } else if (cipher_ == Cipher::kChaChaPoly) {
    rc = mbedtls_chachapoly_auth_decrypt(&chacha_, in.size(), nonce.data(), Address(aad),
                                         aad.size(), tag.data(), Address(in), o);
    auth_failed = rc == MBEDTLS_ERR_CHACHAPOLY_AUTH_FAILED;
  }
  if (rc == 0) return QX_OK;
  // On any failure, including a bad tag, whatever the library wrote to `out` is erased.
  if (!in.empty()) QX_MemWipe(out, in.size());  // no unauthenticated plaintext is handed on
  return auth_failed ? GWP_AUTHFAIL : GWP_CRYPTOFAIL;
}

}  // namespace gwp
