// From the caller's key bytes to the two keys of a key set.
//
//   K   = PBKDF2-HMAC-SHA-512(key bytes, salt "qxcripdb" and a zero byte, 1000 iterations, 64 bytes)
//   enc = first 32 bytes of HMAC-SHA-512(K, "SQLite" and a zero byte)
//   mac = first 32 bytes of HMAC-SHA-512(K, "mbed TLS" and a zero byte)
//
// The salt is fixed for ever: every keyed database depends on it. Changing one byte makes every
// database unreadable; the known-answer tests hold values computed outside this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sqlcrip {

inline constexpr std::array<std::uint8_t, 9> kSalt = {'q', 'x', 'c', 'r', 'i', 'p', 'd', 'b', 0};
inline constexpr std::array<std::uint8_t, 7> kEncryptionLabel = {'S', 'Q', 'L', 'i', 't', 'e', 0};
inline constexpr std::array<std::uint8_t, 9> kMacLabel = {'m', 'b', 'e', 'd', ' ', 'T', 'L', 'S', 0};
inline constexpr unsigned kIterations = 1000;
inline constexpr std::size_t kMasterKeySize = 64;
inline constexpr std::size_t kKeySize = 32;

// The two keys of a key set; wiped when it goes out of scope.
struct KeyMaterial {
  std::array<std::uint8_t, kKeySize> encryption{};
  std::array<std::uint8_t, kKeySize> mac{};

  KeyMaterial() = default;
  ~KeyMaterial() { Wipe(); }
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;
  void Wipe();
};

// Derives both keys from `key` (at least one byte; any length) into `*out`. Returns 0, or the
// Mbed TLS error (MBEDTLS_ERR_MD_BAD_INPUT_DATA for an empty key); on failure `*out` is wiped.
// Every intermediate is wiped before returning. `key` is only read.
int DeriveKeys(std::span<const std::uint8_t> key, KeyMaterial* out);

}  // namespace sqlcrip
