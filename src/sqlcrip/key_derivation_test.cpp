/*
 * Checks DeriveKeys against fixed known answers, checks that the salt and labels keep their
 * trailing zero byte, and checks that an empty key derives nothing, both directly and through
 * KeySet::Derive. Derived keys are compared as lowercase hexadecimal text made by Hex.
 */
#include "sqlcrip/key_derivation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlcrip/key_set.h"

namespace sqlcrip {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high nibble comes first: byte 0x3c gives "3c".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Computed outside this code (Python's hashlib.pbkdf2_hmac and hmac) from the format's
// description; fixed for ever.
struct Vector {
  std::vector<std::uint8_t> key;
  const char* encryption;
  const char* mac;
};

std::vector<Vector> Vectors() {
  // 32 bytes counting up from 0, a key with a zero byte in it.
  std::vector<std::uint8_t> binary(32);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i);
  return {
      {{'a', 'b', 'c'},
       "2fc28f6820f7199b2188f61c0c1657463a1d8da3a8cd4eb2c152e79150082f9d",
       "ee201d6e37d09a7ecf8595b00c7cf8c4bd5b18038703b743e5d55d646cd6aaa2"},
      {binary,
       "d20525a60bf9e3bfb686d4db554bc3b44682bdaab2e0915b9d847949092ce5fa",
       "d3948797c16be5ff1ce25c13cd22bd0f5a1e2240ec59f6e4a13d1bcff395672c"},
      {std::vector<std::uint8_t>(300, 'x'),  // longer than a SHA-512 block
       "a9fcf4f14756bfa83daae86fdb73b7f9d607e15221d13f02312113a52b9be460",
       "ef490a5d64374107a74bd1ed578715569cfb2a95136c87e27a436b74a605f7d9"},
  };
}

TEST(KeyDerivation, KnownAnswers) {
  for (const Vector& v : Vectors()) {
    KeyMaterial keys;
    ASSERT_EQ(DeriveKeys(v.key, &keys), 0);
    // The key's size goes into the failure message to show which vector failed.
    EXPECT_EQ(Hex(keys.encryption), v.encryption) << v.key.size();
    EXPECT_EQ(Hex(keys.mac), v.mac) << v.key.size();
  }
}

TEST(KeyDerivation, FixedTexts) {
  // The explicit lengths make the trailing zero byte part of each comparison.
  EXPECT_EQ(std::string(kSalt.begin(), kSalt.end()), std::string("qxcripdb", 9));
  EXPECT_EQ(std::string(kEncryptionLabel.begin(), kEncryptionLabel.end()), std::string("SQLite", 7));
  EXPECT_EQ(std::string(kMacLabel.begin(), kMacLabel.end()), std::string("mbed TLS", 9));
}

TEST(KeyDerivation, EmptyKeyDerivesNothing) {
  KeyMaterial keys;
  // Filled with ones first, so the check below shows that the failure path wipes the output.
  keys.encryption.fill(1);
  EXPECT_NE(DeriveKeys({}, &keys), 0);
  EXPECT_EQ(keys.encryption, decltype(keys.encryption){});
  KeySet set;
  ASSERT_EQ(set.Derive(std::vector<std::uint8_t>{'a'}), 0);
  EXPECT_TRUE(set.valid());
  // For a KeySet an empty key is not an error: it returns 0 and leaves the set plain.
  ASSERT_EQ(set.Derive({}), 0);
  EXPECT_FALSE(set.valid());
}

}  // namespace
}  // namespace sqlcrip
