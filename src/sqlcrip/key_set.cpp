/*
 * Implements KeySet. Install copies a KeyMaterial into the set and keys two AES schedules and two
 * HMAC contexts once; Tag, Nonce, Encrypt and Decrypt then reuse them for each page. Derive and
 * CopyFrom both end in Install, or in Clear for an empty key or an invalid source. So a set is
 * valid, plain or failed. Install starts with Clear, which rebuilds the contexts empty and wipes
 * the keys, so nothing of an earlier key remains.
 */
#include "sqlcrip/key_set.h"

#include <algorithm>

#include <mbedtls/platform_util.h>

#include "qxpr/byte_order.h"

namespace sqlcrip {

bool EqualInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // A size difference returns at once; only the contents are compared byte by byte.
  if (a.size() != b.size()) return false;
  // volatile keeps each OR into `difference` a real store, so the loop runs over every byte
  // whatever the data.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

namespace {

// AES-256-CBC of `in` (a whole number of blocks) into `out` (same size) under the key schedule
// `aes` in direction `mode`, starting from `iv` (not changed; its working copy is wiped). 0 or
// the Mbed TLS error.
int Cbc(mbedtls_aes_context* aes, int mode, std::span<const std::uint8_t, kIvSize> iv,
        std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() != out.size() || in.size() % kBlockSize != 0) return MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH;
  // mbedtls_aes_crypt_cbc updates the IV it is given in place, so a working copy leaves the
  // caller's `iv` unchanged.
  std::array<std::uint8_t, kIvSize> chain{};
  std::copy(iv.begin(), iv.end(), chain.begin());
  const int rc = mbedtls_aes_crypt_cbc(aes, mode, in.size(), chain.data(), in.data(), out.data());
  mbedtls_platform_zeroize(chain.data(), chain.size());
  return rc;
}

}  // namespace

KeySet::KeySet() { InitContexts(); }

KeySet::~KeySet() { FreeContexts(); }

void KeySet::InitContexts() {
  mbedtls_aes_init(&encrypt_);
  mbedtls_aes_init(&decrypt_);
  mbedtls_md_init(&tag_);
  mbedtls_md_init(&nonce_);
}

void KeySet::FreeContexts() {
  mbedtls_aes_free(&encrypt_);
  mbedtls_aes_free(&decrypt_);
  mbedtls_md_free(&tag_);
  mbedtls_md_free(&nonce_);
}

void KeySet::Clear() {
  // Freeing and re-initialising drops the key schedules and HMAC keys the contexts hold and leaves
  // them ready for a later Install.
  FreeContexts();
  InitContexts();
  keys_.Wipe();
  valid_ = false;
  failed_ = false;
}

int KeySet::Install(const KeyMaterial& keys) {
  Clear();
  keys_.encryption = keys.encryption;
  keys_.mac = keys.mac;
  constexpr unsigned kKeyBits = kKeySize * 8;
  int rc = mbedtls_aes_setkey_enc(&encrypt_, keys_.encryption.data(), kKeyBits);
  if (rc == 0) rc = mbedtls_aes_setkey_dec(&decrypt_, keys_.encryption.data(), kKeyBits);
  // Each HMAC context is keyed once here; Tag and Nonce only reset it, which restarts it under the
  // same key.
  if (rc == 0) rc = mbedtls_md_setup(&tag_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA384), 1);
  if (rc == 0) rc = mbedtls_md_hmac_starts(&tag_, keys_.mac.data(), keys_.mac.size());
  if (rc == 0) rc = mbedtls_md_setup(&nonce_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), 1);
  if (rc == 0) rc = mbedtls_md_hmac_starts(&nonce_, keys_.encryption.data(), keys_.encryption.size());
  if (rc != 0) {
    Clear();
    failed_ = true;
    return rc;
  }
  valid_ = true;
  return 0;
}

int KeySet::Derive(std::span<const std::uint8_t> key) {
  // An empty key gives a plain set (neither valid nor failed) and returns 0, unlike DeriveKeys.
  if (key.empty()) {
    Clear();
    return 0;
  }
  KeyMaterial keys;
  const int rc = DeriveKeys(key, &keys);
  if (rc != 0) {
    Clear();
    failed_ = true;
    return rc;
  }
  return Install(keys);
}

int KeySet::CopyFrom(const KeySet& other) {
  if (this == &other) return 0;
  // An invalid source makes this set plain, or failed when the source failed, so a failed set is
  // never copied as a plain one.
  if (!other.valid_) {
    Clear();
    failed_ = other.failed_;
    return 0;
  }
  return Install(other.keys_);
}

bool KeySet::SameKeysAs(const KeySet& other) const {
  if (valid_ != other.valid_) return false;
  // Two invalid sets count as the same, whatever their failed flags.
  if (!valid_) return true;
  return EqualInConstantTime(keys_.encryption, other.keys_.encryption) &&
         EqualInConstantTime(keys_.mac, other.keys_.mac);
}

int KeySet::Tag(std::span<const std::uint8_t> data, std::span<std::uint8_t, kTagSize> tag) {
  int rc = mbedtls_md_hmac_reset(&tag_);
  if (rc == 0) rc = mbedtls_md_hmac_update(&tag_, data.data(), data.size());
  if (rc == 0) rc = mbedtls_md_hmac_finish(&tag_, tag.data());
  return rc;
}

int KeySet::Nonce(std::uint32_t pgno, std::span<std::uint8_t, kNonceSize> nonce) {
  std::array<std::uint8_t, 4> number{};
  // The page number is hashed as 4 big-endian bytes: page 1 gives 00 00 00 01. The first
  // kNonceSize bytes of the 64-byte HMAC are kept.
  qxpr::StoreBE32(number, 0, pgno);
  std::array<std::uint8_t, 64> mac{};
  int rc = mbedtls_md_hmac_reset(&nonce_);
  if (rc == 0) rc = mbedtls_md_hmac_update(&nonce_, number.data(), number.size());
  if (rc == 0) rc = mbedtls_md_hmac_finish(&nonce_, mac.data());
  if (rc == 0) std::copy_n(mac.begin(), nonce.size(), nonce.begin());
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return rc;
}

int KeySet::Encrypt(std::span<const std::uint8_t, kIvSize> iv, std::span<const std::uint8_t> in,
                    std::span<std::uint8_t> out) {
  return Cbc(&encrypt_, MBEDTLS_AES_ENCRYPT, iv, in, out);
}

int KeySet::Decrypt(std::span<const std::uint8_t, kIvSize> iv, std::span<const std::uint8_t> in,
                    std::span<std::uint8_t> out) {
  return Cbc(&decrypt_, MBEDTLS_AES_DECRYPT, iv, in, out);
}

}  // namespace sqlcrip
