/*
 * Encrypts temporary files with AES-256 in counter mode. Create sets a fresh random key, Apply
 * XORs the key stream for any offset in place, and Seal copies the plaintext into a buffer kept by
 * the cipher before applying the stream, so the caller's bytes stay untouched. The destructor
 * frees the key schedule and wipes the buffer.
 */
#include "sqlcrip/temp_cipher.h"

#include <algorithm>
#include <array>
#include <new>

#include <mbedtls/platform_util.h>

#include "qxpr/random.h"
#include "sqlcrip/codec_error.h"

namespace sqlcrip {

TempCipher::TempCipher() { mbedtls_aes_init(&aes_); }

TempCipher::~TempCipher() {
  mbedtls_aes_free(&aes_);
  mbedtls_platform_zeroize(buffer_.data(), buffer_.size());
}

int TempCipher::Create(std::unique_ptr<TempCipher>* out) {
  out->reset();
  std::unique_ptr<TempCipher> cipher(new (std::nothrow) TempCipher());
  if (cipher == nullptr) return kErrorNoMemory;
  // The raw key lives only on the stack and is wiped whether or not setting it succeeds; on
  // failure the new cipher is dropped, so `*out` stays empty.
  std::array<std::uint8_t, 32> key{};
  int rc = QX_CryptoKeyMaterial(key.data(), key.size());
  if (rc == 0) rc = mbedtls_aes_setkey_enc(&cipher->aes_, key.data(), 256);
  mbedtls_platform_zeroize(key.data(), key.size());
  if (rc != 0) return rc;
  *out = std::move(cipher);
  return 0;
}

int TempCipher::Apply(std::int64_t offset, std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (offset < 0) return MBEDTLS_ERR_AES_BAD_INPUT_DATA;
  std::array<std::uint8_t, 16> counter{};
  std::array<std::uint8_t, 16> stream{};
  std::uint64_t block = static_cast<std::uint64_t>(offset) / 16;
  // The counter's last 8 bytes hold the block number offset / 16, big-endian; the first 8 stay
  // zero.
  for (int i = 15; i >= 8; --i, block >>= 8) counter[i] = static_cast<std::uint8_t>(block);
  // Start inside the block of `offset`: its key stream is made here, the counter moves on.
  std::size_t used = static_cast<std::size_t>(offset % 16);
  int rc = 0;
  // For offset 20 the block is 1 and used is 4: block 1's stream is made here and the counter
  // becomes 2, so the CTR call uses stream bytes 4..15 first.
  if (used != 0) {
    rc = mbedtls_aes_crypt_ecb(&aes_, MBEDTLS_AES_ENCRYPT, counter.data(), stream.data());
    // Adds one to the 128-bit counter, carrying from the last byte towards the first.
    for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
    }
  }
  if (rc == 0) {
    rc = mbedtls_aes_crypt_ctr(&aes_, bytes.size(), &used, counter.data(), stream.data(), bytes.data(),
                               bytes.data());
  }
  mbedtls_platform_zeroize(stream.data(), stream.size());
  return rc;
}

int TempCipher::Seal(std::int64_t offset, std::span<const std::uint8_t> plain,
                     std::span<const std::uint8_t>* out) {
  *out = {};
  // The buffer only grows. Its old contents are wiped before it is reallocated, and it is left
  // empty when the allocation fails.
  if (buffer_.size() < plain.size()) {
    mbedtls_platform_zeroize(buffer_.data(), buffer_.size());
    try {
      buffer_.assign(plain.size(), 0);
    } catch (const std::bad_alloc&) {
      buffer_ = {};
      return kErrorNoMemory;
    }
  }
  const std::span<std::uint8_t> sealed(buffer_.data(), plain.size());
  std::copy(plain.begin(), plain.end(), sealed.begin());
  const int rc = Apply(offset, sealed);
  if (rc != 0) return rc;
  *out = sealed;
  return 0;
}

}  // namespace sqlcrip
