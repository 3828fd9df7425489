/*
 * Tests the keyed-hash calls QX_HmacInit, QX_HmacUpdate, QX_HmacFinal and QX_HmacFree against
 * fixed test vectors and against the mbedtls HMAC. Data is fed both whole and one byte at a time.
 * The Tag helper runs the full init, update, final and free sequence and returns the tag as
 * lowercase hex, so each check is a string comparison. Other tests expect Final to hand out the
 * tag in consecutive parts and to zero the key block on its first call. They also expect Free to
 * zero the whole context, and a rejected Init to leave a zeroed context that later calls refuse.
 */
#include "qxpr/hmac.h"

#include <gtest/gtest.h>
#include <mbedtls/md.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Emits two lowercase digits per byte, high nibble first: 0xA5 gives 10 → 'a' and 5 → '5', so a
// 32-byte tag becomes 64 characters, the form of the expected strings.
std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// Looks at the object's raw storage, padding included, so every byte of a context or its key_block
// must be zero, not just its named fields.
template <typename T>
bool AllZero(const T& object) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&object);
  return std::all_of(bytes, bytes + sizeof(object), [](std::uint8_t b) { return b == 0; });
}

// A string of `count` copies of one byte value, used for the repeated-byte keys and messages of
// the vectors.
std::string Repeat(std::uint8_t byte, std::size_t count) { return std::string(count, byte); }

// The tag of `data` under `key`, `size` bytes read in one final call, whose result is
// expected to be `expected_result`; `piece` > 0 feeds the data in pieces of that size.
std::string Tag(std::int32_t code, const std::string& key, const std::string& data,
                std::size_t size = 0, QX_RESULT expected_result = QX_OK, std::size_t piece = 0) {
  // Every step uses EXPECT rather than ASSERT, since ASSERT cannot return from a function that
  // returns a string; a failing call is reported and the hex is still returned for the caller's
  // comparison.
  QX_HMAC_CTX ctx;
  EXPECT_EQ(QX_HmacInit(&ctx, code, key.data(), key.size()), QX_OK);
  // Piece 0 means one Update with all the data; the max keeps the step non-zero for empty data,
  // where the loop runs no times. A 28-byte message with piece 1 takes 28 one-byte Updates; with
  // piece 10 the parts are 10, 10 and 8.
  if (piece == 0) piece = std::max<std::size_t>(data.size(), 1);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::string part = data.substr(at, piece);
    EXPECT_EQ(QX_HmacUpdate(&ctx, part.data(), part.size()), QX_OK);
  }
  // Size 0 reads the whole digest of the hash code. A smaller size reads only the leading bytes,
  // and for that the caller passes QX_ERANGE as the expected result.
  std::vector<std::uint8_t> tag(size == 0 ? QX_HashDigestSize(code) : size);
  EXPECT_EQ(QX_HmacFinal(&ctx, tag.data(), tag.size()), expected_result);
  // Free runs whether or not Final returned the expected code, so each call releases its context.
  QX_HmacFree(&ctx);
  return ToHex(tag);
}

// One test case: a key and data shared by four hashes, each with its expected tag in hex. The
// length of each hex string sets how many tag bytes are read.
struct Vector {
  std::string key;
  std::string data;
  const char* sha224;
  const char* sha256;
  const char* sha384;
  const char* sha512;
};

// Test cases 1-7 of RFC 4231; case 5 is published truncated to 128 bits.
std::vector<Vector> Rfc4231() {
  std::string key4;
  // Bytes 0x01 up to 0x19, 25 in all.
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  // One 131-byte key shared by the last two cases.
  const std::string long_key = Repeat(0xAA, 131);
  return {
      {Repeat(0x0B, 20), "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8"
       "b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274e"
       "aea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"Jefe", "what do ya want for nothing?",
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ec"
       "fab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
       "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {Repeat(0xAA, 20), Repeat(0xDD, 50),
       "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e1"
       "01a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a4"
       "7e67c807b946a337bee8942674278859e13292fb"},
      {key4, Repeat(0xCD, 50), "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386"
       "c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275c"
       "c5788063a5f19741120c4f2de2adebeb10a298dd"},
      {Repeat(0x0C, 20), "Test With Truncation", "0e2aea68a90c8d37c988bcdb9fca6fa8",
       "a3b6167473100ee06e0c796c2955552b", "3abf34c3503b2a23a46efc619baef897",
       "415fad6271580a531d4179bc891d87a6"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df1"
       "63f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
       "5d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e611"
       "0c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55"
       "c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
}

TEST(HmacTest, Rfc4231Vectors) {
  // Counts from 1 so the trace names the case in the order of the list.
  int number = 0;
  for (const Vector& v : Rfc4231()) {
    ++number;
    const std::pair<std::int32_t, const char*> expected[] = {{QX_HASH_SHA224, v.sha224},
                                                             {QX_HASH_SHA256, v.sha256},
                                                             {QX_HASH_SHA384, v.sha384},
                                                             {QX_HASH_SHA512, v.sha512}};
    for (const auto& [code, hex] : expected) {
      // The trace also covers failures reported inside Tag, so each one names its case and hash
      // code.
      SCOPED_TRACE(testing::Message() << "case " << number << " code " << code);
      // Two hex digits per byte: case 5 has 32 digits, so 16 bytes are read. SHA-256's digest is
      // 32 bytes, so that read expects QX_ERANGE.
      const std::size_t size = std::strlen(hex) / 2;
      // A tag read shorter than the digest is written and reported as truncated.
      const QX_RESULT result = size == QX_HashDigestSize(code) ? QX_OK : QX_ERANGE;
      EXPECT_EQ(Tag(code, v.key, v.data, size, result), hex);
      // Same tag with the data fed one byte per Update, so splitting the input must not change the
      // result.
      EXPECT_EQ(Tag(code, v.key, v.data, size, result, 1), hex);
    }
  }
}

TEST(HmacTest, Rfc2202Vectors) {
  struct Row {
    std::int32_t code;
    std::string key;
    std::string data;
    const char* hex;
  };
  // The message reused by the third case of each hash, which pairs it with an 80-byte key.
  const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
  const Row rows[] = {
      {QX_HASH_MD5, Repeat(0x0B, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {QX_HASH_MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {QX_HASH_MD5, Repeat(0xAA, 80), large, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {QX_HASH_SHA1, Repeat(0x0B, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {QX_HASH_SHA1, "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {QX_HASH_SHA1, Repeat(0xAA, 80), large, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    // No size is given, so the full MD5 or SHA-1 digest is read and QX_OK is expected.
    EXPECT_EQ(Tag(row.code, row.key, row.data), row.hex);
  }
}

// Keys on both sides of each block size: up to a block they are padded, beyond it hashed.
TEST(HmacTest, KeysAroundTheBlockSizeMatchTheLibrary) {
  const std::pair<std::int32_t, mbedtls_md_type_t> codes[] = {
      {QX_HASH_MD5, MBEDTLS_MD_MD5},       {QX_HASH_SHA1, MBEDTLS_MD_SHA1},
      {QX_HASH_SHA224, MBEDTLS_MD_SHA224}, {QX_HASH_SHA256, MBEDTLS_MD_SHA256},
      {QX_HASH_SHA384, MBEDTLS_MD_SHA384}, {QX_HASH_SHA512, MBEDTLS_MD_SHA512}};
  const std::string data = "message of the keyed hash";
  for (const auto& [code, type] : codes) {
    // Key sizes cover empty, one byte, each side of 64 and of 128, and 300, which is beyond both.
    for (std::size_t key_size : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
      SCOPED_TRACE(testing::Message() << code << " key " << key_size);
      std::string key(key_size, '\0');
      // A varied byte pattern, so a key cut, padded or hashed wrongly changes the tag.
      for (std::size_t i = 0; i < key_size; ++i) key[i] = static_cast<char>(i * 7 + 1);
      std::vector<std::uint8_t> expected(QX_HashDigestSize(code));
      // The reference tag comes from the mbedtls one-shot HMAC; without it there is nothing to
      // compare, so a failure there ends the test.
      ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(type),
                                reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                                reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                expected.data()),
                0);
      EXPECT_EQ(Tag(code, key, data), ToHex(expected));
    }
  }
}

TEST(HmacTest, FinalHandsOutTheTagAcrossCallsAndWipesTheKey) {
  const std::string full = Tag(QX_HASH_SHA256, "Jefe", "what do ya want for nothing?");
  QX_HMAC_CTX ctx;
  ASSERT_EQ(QX_HmacInit(&ctx, QX_HASH_SHA256, "Jefe", 4), QX_OK);
  ASSERT_EQ(QX_HmacUpdate(&ctx, "what do ya want for nothing?", 28), QX_OK);
  // Before Final, the context still holds key-derived bytes.
  EXPECT_FALSE(AllZero(ctx.key_block));
  std::vector<std::uint8_t> head(16), tail(16);
  // The first 16 of SHA-256's 32 bytes are reported as QX_ERANGE, since more of the tag remains.
  EXPECT_EQ(QX_HmacFinal(&ctx, head.data(), head.size()), QX_ERANGE);
  // The first Final call already zeroes the key block, even though the tag is not yet fully read.
  EXPECT_TRUE(AllZero(ctx.key_block));
  // The second call hands out the remaining 16 bytes, completing the tag.
  EXPECT_EQ(QX_HmacFinal(&ctx, tail.data(), tail.size()), QX_OK);
  EXPECT_EQ(ToHex(head) + ToHex(tail), full);
  // Once the tag has been read, the context accepts no more data.
  EXPECT_EQ(QX_HmacUpdate(&ctx, "x", 1), QX_EINVAL);  // finished
  QX_HmacFree(&ctx);
  // Free leaves every byte of the context zero.
  EXPECT_TRUE(AllZero(ctx));
}

TEST(HmacTest, BadArguments) {
  QX_HMAC_CTX ctx;
  std::uint8_t out[32];
  EXPECT_EQ(QX_HmacInit(nullptr, QX_HASH_SHA256, "k", 1), QX_EINVAL);
  EXPECT_EQ(QX_HmacUpdate(nullptr, "a", 1), QX_EINVAL);
  EXPECT_EQ(QX_HmacFinal(nullptr, out, 32), QX_EINVAL);
  // Free with a null context must return without touching memory.
  QX_HmacFree(nullptr);

  struct Row {
    std::int32_t code;
    const char* key;
    std::size_t key_size;
    QX_RESULT result;
  };
  // The rows cover an unsupported hash code, the two SHAKE codes and a null key with a non-zero
  // size.
  for (const Row& row :
       {Row{6409, "k", 1, QX_EOPNOTSUPP},
        Row{QX_HASH_SHAKE128, "k", 1, QX_EINVAL},  // blocks above 128 bytes
        Row{QX_HASH_SHAKE256, "k", 1, QX_EINVAL}, Row{QX_HASH_SHA256, nullptr, 5, QX_EINVAL}}) {
    SCOPED_TRACE(row.code);
    // Filling with 0xAB makes the AllZero check prove that a failed Init cleared the context
    // itself.
    std::memset(&ctx, 0xAB, sizeof(ctx));
    EXPECT_EQ(QX_HmacInit(&ctx, row.code, row.key, row.key_size), row.result);
    EXPECT_TRUE(AllZero(ctx));
    // A context left by a failed Init is refused by both Update and Final.
    EXPECT_EQ(QX_HmacUpdate(&ctx, "a", 1), QX_EINVAL);
    EXPECT_EQ(QX_HmacFinal(&ctx, out, 32), QX_EINVAL);
  }

  // No key at all is the empty key.
  ASSERT_EQ(QX_HmacInit(&ctx, QX_HASH_SHA256, nullptr, 0), QX_OK);
  // Null data or output with a non-zero length is refused without ending the context, so the Final
  // below still succeeds.
  EXPECT_EQ(QX_HmacUpdate(&ctx, nullptr, 1), QX_EINVAL);
  EXPECT_EQ(QX_HmacFinal(&ctx, nullptr, 1), QX_EINVAL);
  // 32 bytes is SHA-256's full digest, hence QX_OK.
  ASSERT_EQ(QX_HmacFinal(&ctx, out, sizeof(out)), QX_OK);
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(out, out + 32)),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
