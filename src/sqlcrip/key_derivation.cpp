/*
 * Turns the caller's key bytes into a KeyMaterial: PBKDF2 over an HMAC-SHA-512 context gives a
 * 64-byte master key, and two HMAC-SHA-512 calls over fixed labels take the encryption and MAC
 * keys from it. Hmac512 owns the PBKDF2 context for one call and SubKey does each of the two
 * steps. The master key and each MAC buffer are wiped on every path.
 */
#include "sqlcrip/key_derivation.h"

#include <algorithm>

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

namespace sqlcrip {
namespace {

// An HMAC-SHA-512 context for the length of a scope.
class Hmac512 {
 public:
  Hmac512() { mbedtls_md_init(&ctx_); }
  ~Hmac512() { mbedtls_md_free(&ctx_); }
  Hmac512(const Hmac512&) = delete;
  Hmac512& operator=(const Hmac512&) = delete;
  // The last argument 1 makes the context able to compute HMAC, which is what
  // mbedtls_pkcs5_pbkdf2_hmac uses it for.
  int Setup() { return mbedtls_md_setup(&ctx_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), 1); }
  mbedtls_md_context_t* get() { return &ctx_; }

 private:
  mbedtls_md_context_t ctx_;
};

// out = first out.size() bytes of HMAC-SHA-512(key, label).
int SubKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
           std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 64> mac{};
  const int rc = mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), key.data(), key.size(),
                                 label.data(), label.size(), mac.data());
  // Only out.size() bytes are taken, so `out` must not be longer than the 64-byte MAC; for a
  // 32-byte key the other 32 bytes are dropped and wiped.
  if (rc == 0) std::copy_n(mac.begin(), out.size(), out.begin());
  mbedtls_platform_zeroize(mac.data(), mac.size());
  return rc;
}

}  // namespace

void KeyMaterial::Wipe() {
  mbedtls_platform_zeroize(encryption.data(), encryption.size());
  mbedtls_platform_zeroize(mac.data(), mac.size());
}

int DeriveKeys(std::span<const std::uint8_t> key, KeyMaterial* out) {
  if (out == nullptr) return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
  // An empty key is refused, and `*out` is wiped here, as it is on every later failure.
  if (key.empty()) {
    out->Wipe();
    return MBEDTLS_ERR_MD_BAD_INPUT_DATA;
  }
  std::array<std::uint8_t, kMasterKeySize> master{};
  Hmac512 hmac;
  int rc = hmac.Setup();
  if (rc == 0) {
    rc = mbedtls_pkcs5_pbkdf2_hmac(hmac.get(), key.data(), key.size(), kSalt.data(), kSalt.size(),
                                   kIterations, master.size(), master.data());
  }
  if (rc == 0) rc = SubKey(master, kEncryptionLabel, out->encryption);
  if (rc == 0) rc = SubKey(master, kMacLabel, out->mac);
  mbedtls_platform_zeroize(master.data(), master.size());
  if (rc != 0) out->Wipe();
  return rc;
}

}  // namespace sqlcrip
