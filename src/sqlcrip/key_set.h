// One key set of a codec: the encryption key and the MAC key, ready for use (AES key schedules,
// keyed HMAC contexts), or not valid.
//
// A valid key set encrypts and decrypts the ciphertext of a page (AES-256-CBC, no padding),
// computes a page's tag (HMAC-SHA-384 under the MAC key) and the additional input of the
// generator for a page number (the first 8 bytes of HMAC-SHA-512 under the encryption key over
// the number, 4 bytes big-endian). A key set that is not valid stands for plain pages.
#pragma once

#include <mbedtls/aes.h>
#include <mbedtls/md.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sqlcrip/key_derivation.h"
#include "sqlcrip/page_format.h"

namespace sqlcrip {

inline constexpr std::size_t kNonceSize = 8;

// True when `a` and `b` (of the same size) hold the same bytes; every byte is compared, so the
// time taken does not tell where they differ.
bool EqualInConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

class KeySet {
 public:
  KeySet();
  ~KeySet();
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  // Makes this set use the keys of `keys` (copied). Returns 0, or the Mbed TLS error with the
  // set cleared and failed.
  int Install(const KeyMaterial& keys);
  // Derives the keys from `key` and installs them; an empty `key` clears the set (plain).
  // Returns 0 or the Mbed TLS error (the set is cleared and failed then).
  int Derive(std::span<const std::uint8_t> key);
  // Makes this set a copy of `other` (cleared, and failed when `other` is, when `other` is not
  // valid). 0 or the Mbed TLS error.
  int CopyFrom(const KeySet& other);
  // Wipes the keys and contexts; the set is plain (neither valid nor failed) afterwards.
  void Clear();
  // Wipes the keys and contexts and marks the set failed: keys were asked for and are missing.
  void MarkFailed() {
    Clear();
    failed_ = true;
  }

  bool valid() const { return valid_; }
  // True when keys were asked for and could not be set up: such a set holds no keys, yet must
  // never be taken for a plain one (pages would go to disk, or come back, unauthenticated).
  bool failed() const { return failed_; }
  // True when both sets hold the same keys, or are both not valid.
  bool SameKeysAs(const KeySet& other) const;

  // tag = HMAC-SHA-384 under the MAC key over `data`. Valid sets only. 0 or the Mbed TLS error.
  int Tag(std::span<const std::uint8_t> data, std::span<std::uint8_t, kTagSize> tag);
  // The generator's additional input for page `pgno`. Valid sets only. 0 or the Mbed TLS error.
  int Nonce(std::uint32_t pgno, std::span<std::uint8_t, kNonceSize> nonce);
  // AES-256-CBC of `in` (a whole number of blocks) into `out` (same size; the ranges must not
  // overlap) with `iv`, which is not changed. Valid sets only. 0 or the Mbed TLS error.
  int Encrypt(std::span<const std::uint8_t, kIvSize> iv, std::span<const std::uint8_t> in,
              std::span<std::uint8_t> out);
  int Decrypt(std::span<const std::uint8_t, kIvSize> iv, std::span<const std::uint8_t> in,
              std::span<std::uint8_t> out);

 private:
  void InitContexts();
  void FreeContexts();

  KeyMaterial keys_;
  bool valid_ = false;
  bool failed_ = false;
  mbedtls_aes_context encrypt_;
  mbedtls_aes_context decrypt_;
  mbedtls_md_context_t tag_;    // HMAC-SHA-384, keyed with the MAC key
  mbedtls_md_context_t nonce_;  // HMAC-SHA-512, keyed with the encryption key
};

}  // namespace sqlcrip
