// Test support: an independent reading of stored pages with raw Mbed TLS calls and the format's
// constants written out again, so that a test checks the layer's output against the format
// rather than against the layer's own code.
#pragma once

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sqlcrip::testing {

struct RawKeys {
  std::array<std::uint8_t, 32> encryption{};
  std::array<std::uint8_t, 32> mac{};
};

// The keys of key text `key`: PBKDF2-HMAC-SHA-512 (salt "qxcripdb" and a zero byte, 1000
// iterations, 64 bytes), then HMAC-SHA-512 of "SQLite\0" and "mbed TLS\0", 32 bytes each.
inline RawKeys RawDerive(std::span<const std::uint8_t> key) {
  static constexpr std::uint8_t kSalt[] = "qxcripdb";  // with its zero byte: 9 bytes
  const mbedtls_md_info_t* sha512 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
  std::array<std::uint8_t, 64> master{};
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  mbedtls_md_setup(&ctx, sha512, 1);
  mbedtls_pkcs5_pbkdf2_hmac(&ctx, key.data(), key.size(), kSalt, sizeof kSalt, 1000, 64, master.data());
  mbedtls_md_free(&ctx);
  RawKeys keys;
  std::array<std::uint8_t, 64> mac{};
  mbedtls_md_hmac(sha512, master.data(), 64, reinterpret_cast<const std::uint8_t*>("SQLite"), 7, mac.data());
  std::memcpy(keys.encryption.data(), mac.data(), 32);
  mbedtls_md_hmac(sha512, master.data(), 64, reinterpret_cast<const std::uint8_t*>("mbed TLS"), 9, mac.data());
  std::memcpy(keys.mac.data(), mac.data(), 32);
  return keys;
}

inline RawKeys RawDerive(std::string_view key) {
  return RawDerive({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

// True when the last 48 bytes of `stored` are HMAC-SHA-384 under the MAC key of the rest.
inline bool RawTagMatches(const RawKeys& keys, std::span<const std::uint8_t> stored) {
  std::array<std::uint8_t, 48> tag{};
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA384), keys.mac.data(), 32, stored.data(),
                  stored.size() - 48, tag.data());
  return std::memcmp(tag.data(), stored.data() + stored.size() - 48, 48) == 0;
}

// The plain page of `stored` with `reserved` bytes per page, or nothing when its tag does not
// match: AES-256-CBC of bytes reserved - 48 .. P - 49 under the IV at 0..15, then zeros.
inline std::optional<std::vector<std::uint8_t>> RawOpen(const RawKeys& keys, std::span<const std::uint8_t> stored,
                                                        std::size_t reserved) {
  if (!RawTagMatches(keys, stored)) return std::nullopt;
  const std::size_t plain_size = stored.size() - reserved;
  std::vector<std::uint8_t> plain(stored.size(), 0);
  std::array<std::uint8_t, 16> iv{};
  std::memcpy(iv.data(), stored.data(), 16);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_dec(&aes, keys.encryption.data(), 256);
  mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, plain_size, iv.data(), stored.data() + reserved - 48, plain.data());
  mbedtls_aes_free(&aes);
  return plain;
}

}  // namespace sqlcrip::testing
