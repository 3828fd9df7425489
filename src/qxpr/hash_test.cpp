/*
 * Tests the hash interface (QX_HashInit, QX_HashUpdate, QX_HashFinal, QX_HashFree and the registry
 * lookups) against fixed hex digests and against one-shot results from mbedtls and OpenSSL. Digest
 * drives the streaming calls with a chosen piece size, and Reference computes the same value in
 * one library call, so any split of any length can be compared. Other cases check how Final hands
 * out a digest over several calls and what the argument checks return. They also check that a
 * context is zeroed once its digest is taken or after QX_HashFree.
 */
#include "qxpr/test_bytes.h"
#include "qxpr/hash.h"

#include <gtest/gtest.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qxpr::testing::AllZero;
using qxpr::testing::ToHex;

// Hashes `message` fed in pieces of `piece` bytes (0: one update) and returns the digest of
// `out_size` bytes (the algorithm's digest size when 0).
std::vector<std::uint8_t> Digest(std::int32_t code, std::string_view message, std::size_t piece = 0,
                                 std::size_t out_size = 0) {
  QX_HASH_CTX ctx;
  EXPECT_EQ(QX_HashInit(&ctx, code), QX_OK);
  // With piece 0 the whole message goes in one update, and the max with 1 keeps the step positive.
  // An empty message makes no update call at all, so Final alone must give the empty-input digest.
  if (piece == 0) piece = std::max<std::size_t>(message.size(), 1);
  for (std::size_t at = 0; at < message.size(); at += piece) {
    // substr clamps the last piece: 10 bytes in pieces of 4 give updates of 4, 4 and 2 bytes.
    const std::string_view part = message.substr(at, piece);
    EXPECT_EQ(QX_HashUpdate(&ctx, part.data(), part.size()), QX_OK);
  }
  // Only the SHAKE cases pass a non-zero out_size, which asks Final for that many bytes; otherwise
  // the registry's digest size is used.
  std::vector<std::uint8_t> out(out_size == 0 ? QX_HashDigestSize(code) : out_size);
  EXPECT_EQ(QX_HashFinal(&ctx, out.data(), out.size()), QX_OK);
  return out;
}

// The same digest computed by the libraries' one-shot functions, which do their own buffering
// and padding.
std::vector<std::uint8_t> Reference(std::int32_t code, std::string_view message,
                                    std::size_t out_size = 0) {
  std::vector<std::uint8_t> out(out_size == 0 ? QX_HashDigestSize(code) : out_size);
  // 64 bytes holds the largest fixed-length digest here. The mbedtls calls write their full digest
  // into it, and only the first out.size() bytes are copied out.
  std::array<std::uint8_t, 64> full{};
  const auto* in = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t n = message.size();
  int rc = -1;
  switch (code) {
    case QX_HASH_MD5:
      rc = mbedtls_md5_ret(in, n, full.data());
      break;
    case QX_HASH_SHA1:
      rc = mbedtls_sha1_ret(in, n, full.data());
      break;
    case QX_HASH_SHA224:
      // The last argument of mbedtls_sha256_ret and mbedtls_sha512_ret selects the truncated
      // variant: 1 gives SHA-224 or SHA-384, and 0 gives full SHA-256 or SHA-512.
      rc = mbedtls_sha256_ret(in, n, full.data(), 1);
      break;
    case QX_HASH_SHA256:
      rc = mbedtls_sha256_ret(in, n, full.data(), 0);
      break;
    case QX_HASH_SHA384:
      rc = mbedtls_sha512_ret(in, n, full.data(), 1);
      break;
    case QX_HASH_SHA512:
      rc = mbedtls_sha512_ret(in, n, full.data(), 0);
      break;
    case QX_HASH_SHAKE128:
    case QX_HASH_SHAKE256: {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      // Extendable output has no fixed size, so EVP_DigestFinalXOF writes exactly out.size() bytes
      // straight into out, and this branch returns before the copy from full. The chain of == 1
      // tests turns OpenSSL's 1-for-success into this function's 0.
      rc = EVP_DigestInit_ex(md, code == QX_HASH_SHAKE128 ? EVP_shake128() : EVP_shake256(),
                             nullptr) == 1 &&
                   EVP_DigestUpdate(md, in, n) == 1 &&
                   EVP_DigestFinalXOF(md, out.data(), out.size()) == 1
               ? 0
               : -1;
      EVP_MD_CTX_free(md);
      EXPECT_EQ(rc, 0);
      return out;
    }
  }
  // A code the switch does not handle leaves rc at -1, so this check fails for it too.
  EXPECT_EQ(rc, 0);
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

// These are the codes that AnySplit and BadArguments loop over.
constexpr std::int32_t kAllCodes[] = {QX_HASH_MD5,      QX_HASH_SHA1,    QX_HASH_SHA224,
                                      QX_HASH_SHA256,   QX_HASH_SHA384,  QX_HASH_SHA512,
                                      QX_HASH_SHAKE128, QX_HASH_SHAKE256};

TEST(HashTest, RegistryKnowsEachCodeWithItsSizes) {
  struct Row {
    std::int32_t code;
    std::uint32_t digest;
    std::uint32_t block;
  };
  // Each row gives a code with the digest and block size the registry must report for it. The
  // block sizes set the lengths and piece sizes chosen in AnySplit below.
  for (const Row& row :
       {Row{6403, 16, 64}, Row{6404, 20, 64}, Row{6405, 28, 64}, Row{6406, 32, 64},
        Row{6407, 48, 128}, Row{6408, 64, 128}, Row{6419, 32, 168}, Row{6420, 64, 136}}) {
    SCOPED_TRACE(row.code);
    const QX_HASH_ALGO* algo = QX_HashFind(row.code);
    ASSERT_NE(algo, nullptr);
    EXPECT_EQ(algo->code, row.code);
    EXPECT_EQ(QX_HashDigestSize(row.code), row.digest);
    EXPECT_EQ(QX_HashBlockSize(row.code), row.block);
  }
  // Codes next to the known ones, and a negated one, must be unknown: all three lookups report
  // null or 0 rather than a nearby entry.
  for (std::int32_t unknown : {0, 6402, 6409, 6418, 6421, -6406}) {
    EXPECT_EQ(QX_HashFind(unknown), nullptr);
    EXPECT_EQ(QX_HashDigestSize(unknown), 0u);
    EXPECT_EQ(QX_HashBlockSize(unknown), 0u);
  }
}

TEST(HashTest, PublishedVectors) {
  const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string abc896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
      "nopqrsmnopqrstnopqrstu";
  struct Row {
    std::int32_t code;
    std::string message;
    const char* hex;
  };
  const Row rows[] = {
      {QX_HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {QX_HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {QX_HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {QX_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {QX_HASH_SHA224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {QX_HASH_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {QX_HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {QX_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {QX_HASH_SHA256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {QX_HASH_SHA384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
       "4898b95b"},
      {QX_HASH_SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {QX_HASH_SHA384, abc896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
       "91746039"},
      {QX_HASH_SHA512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
       "877eec2f63b931bd47417a81a538327af927da3e"},
      {QX_HASH_SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {QX_HASH_SHA512, abc896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
       "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {QX_HASH_SHAKE128, "", "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {QX_HASH_SHAKE256, "",
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019d"
       "67b592f6fc821c49479ab48640292eacb3b7c4be"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code << " \"" << row.message << "\"");
    EXPECT_EQ(ToHex(Digest(row.code, row.message)), row.hex);
  }
}

TEST(HashTest, MillionTimesA) {
  const std::string message(1000000, 'a');
  // Pieces of 4103 bytes make update boundaries fall off block edges. 243 full pieces cover 997029
  // bytes, so the last piece is 2971 bytes.
  EXPECT_EQ(ToHex(Digest(QX_HASH_SHA256, message, 4096 + 7)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around every block size and padding limit (the length field needs 8 or 16 bytes
// after the marker), fed whole and in pieces around the block sizes.
TEST(HashTest, AnySplitOfAnyLengthMatchesTheLibraryDigest) {
  std::string pattern(1000, '\0');
  // The cast keeps the low byte of i * 131 + 7. Since 131 is odd, every 256 consecutive i give
  // each byte value once.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + 7);
  // 55 and 56 bracket the longest message that pads into one 64-byte block (55 + marker + 8-byte
  // length = 64), and 119 and 120 do the same for two such blocks. 111 and 112 do it for one
  // 128-byte block with its 16-byte length. 135–137 and 167–169 straddle the 136- and 168-byte
  // blocks of the registry table.
  const std::size_t lengths[] = {0,   1,   55,  56,  57,  63,  64,  65,  111, 112, 113, 119,
                                 120, 127, 128, 129, 135, 136, 137, 167, 168, 169, 1000};
  // Piece sizes one below, at and one above the block sizes make updates end just before, on and
  // just after a block edge.
  const std::size_t pieces[] = {0, 1, 63, 64, 65, 127, 128, 129, 136, 168};
  for (std::int32_t code : kAllCodes) {
    for (std::size_t length : lengths) {
      const std::string_view message(pattern.data(), length);
      // The reference is computed once per length and then compared with every split.
      const std::string expected = ToHex(Reference(code, message));
      for (std::size_t piece : pieces) {
        SCOPED_TRACE(testing::Message() << code << " length " << length << " piece " << piece);
        // ASSERT leaves the test at the first mismatch rather than reporting every remaining
        // combination.
        ASSERT_EQ(ToHex(Digest(code, message, piece)), expected);
      }
    }
  }
}

TEST(HashTest, FinalHandsOutTheDigestAcrossCalls) {
  const std::string full = ToHex(Digest(QX_HASH_SHA256, "abc"));
  QX_HASH_CTX ctx;
  ASSERT_EQ(QX_HashInit(&ctx, QX_HASH_SHA256), QX_OK);
  ASSERT_EQ(QX_HashUpdate(&ctx, "abc", 3), QX_OK);
  std::vector<std::uint8_t> head(10), tail(22);
  // Final hands out the digest in order. Taking 10 of the 32 bytes leaves 22 and reports
  // QX_ERANGE, and asking for exactly those 22 then gives QX_OK.
  EXPECT_EQ(QX_HashFinal(&ctx, head.data(), head.size()), QX_ERANGE);
  EXPECT_EQ(QX_HashFinal(&ctx, tail.data(), tail.size()), QX_OK);
  EXPECT_EQ(ToHex(head) + ToHex(tail), full);

  std::uint8_t more = 0xEE;
  // With nothing left, a 1-byte request writes nothing (more keeps 0xEE), while a 0-byte request
  // succeeds.
  EXPECT_EQ(QX_HashFinal(&ctx, &more, 1), QX_ERANGE);
  EXPECT_EQ(more, 0xEE);
  EXPECT_EQ(QX_HashFinal(&ctx, nullptr, 0), QX_OK);
  EXPECT_EQ(QX_HashUpdate(&ctx, "x", 1), QX_EINVAL);  // finished
}

TEST(HashTest, FinalAskedForMoreThanTheDigestWritesTheDigestOnly) {
  QX_HASH_CTX ctx;
  ASSERT_EQ(QX_HashInit(&ctx, QX_HASH_SHA1), QX_OK);
  std::vector<std::uint8_t> out(24, 0xEE);
  // Asking 24 bytes of a 20-byte digest writes the 20 and reports QX_ERANGE; the last 4 bytes keep
  // their 0xEE fill.
  EXPECT_EQ(QX_HashFinal(&ctx, out.data(), out.size()), QX_ERANGE);
  EXPECT_EQ(ToHex(out.data(), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(ToHex(out.data() + 20, 4), "eeeeeeee");
}

TEST(HashTest, ShakeWritesExactlyTheLengthAskedAndThenEnds) {
  for (std::int32_t code : {QX_HASH_SHAKE128, QX_HASH_SHAKE256}) {
    SCOPED_TRACE(code);
    for (std::size_t length : {1u, 32u, 64u, 200u}) {
      // Every requested output length must match OpenSSL's output of the same length.
      EXPECT_EQ(ToHex(Digest(code, "abc", 0, length)), ToHex(Reference(code, "abc", length)));
    }
    QX_HASH_CTX ctx;
    ASSERT_EQ(QX_HashInit(&ctx, code), QX_OK);
    std::vector<std::uint8_t> out(5);
    EXPECT_EQ(QX_HashFinal(&ctx, out.data(), out.size()), QX_OK);
    // After the 5 bytes of the first Final, a SHAKE context produces no further byte, just like a
    // used-up fixed digest.
    EXPECT_EQ(QX_HashFinal(&ctx, out.data(), 1), QX_ERANGE);
    EXPECT_EQ(QX_HashFinal(&ctx, nullptr, 0), QX_OK);
    EXPECT_EQ(QX_HashUpdate(&ctx, "x", 1), QX_EINVAL);
  }
}

TEST(HashTest, BadArguments) {
  QX_HASH_CTX ctx;
  std::uint8_t out[64];
  EXPECT_EQ(QX_HashInit(nullptr, QX_HASH_SHA256), QX_EINVAL);
  EXPECT_EQ(QX_HashUpdate(nullptr, "a", 1), QX_EINVAL);
  EXPECT_EQ(QX_HashFinal(nullptr, out, 32), QX_EINVAL);
  QX_HashFree(nullptr);

  // The 0xAB fill shows that a failed Init still wipes the record. Every byte ends up zero, and a
  // zero record counts as not initialised.
  std::memset(&ctx, 0xAB, sizeof(ctx));
  EXPECT_EQ(QX_HashInit(&ctx, 6409), QX_EOPNOTSUPP);
  EXPECT_TRUE(AllZero(ctx));
  EXPECT_EQ(QX_HashUpdate(&ctx, "a", 1), QX_EINVAL);  // wiped: not initialised
  EXPECT_EQ(QX_HashFinal(&ctx, out, 32), QX_EINVAL);

  for (std::int32_t code : kAllCodes) {
    SCOPED_TRACE(code);
    ASSERT_EQ(QX_HashInit(&ctx, code), QX_OK);
    EXPECT_EQ(QX_HashUpdate(&ctx, nullptr, 3), QX_EINVAL);
    // Null data is refused only when a length goes with it; null with 0 is an empty update.
    EXPECT_EQ(QX_HashUpdate(&ctx, nullptr, 0), QX_OK);
    EXPECT_EQ(QX_HashFinal(&ctx, nullptr, 5), QX_EINVAL);
    QX_HashFree(&ctx);
  }

  // A record that was never initialised is refused, not followed.
  std::memset(&ctx, 0x5A, sizeof(ctx));
  // A record filled with 0x5A that never went through Init is refused by both Update and Final.
  EXPECT_EQ(QX_HashUpdate(&ctx, "a", 1), QX_EINVAL);
  EXPECT_EQ(QX_HashFinal(&ctx, out, 32), QX_EINVAL);
}

TEST(HashTest, NothingOfTheMessageOrDigestStaysBehind) {
  const std::string secret(100, 's');  // leaves 36 bytes buffered in SHA-256's block
  QX_HASH_CTX ctx;
  ASSERT_EQ(QX_HashInit(&ctx, QX_HASH_SHA256), QX_OK);
  ASSERT_EQ(QX_HashUpdate(&ctx, secret.data(), secret.size()), QX_OK);
  std::uint8_t out[32];
  // After a partial Final only the 16 unread digest bytes are still needed. So the running state
  // and the buffered block, which held secret bytes, must already be zero.
  ASSERT_EQ(QX_HashFinal(&ctx, out, 16), QX_ERANGE);
  EXPECT_TRUE(AllZero(ctx.state));
  EXPECT_TRUE(AllZero(ctx.block));
  ASSERT_EQ(QX_HashFinal(&ctx, out + 16, 16), QX_OK);
  // Once all 32 bytes are out, the held digest is zeroed too.
  EXPECT_TRUE(AllZero(ctx.digest));
  QX_HashFree(&ctx);
  EXPECT_TRUE(AllZero(ctx));
}

// Under the leak checker: an abandoned extendable-output context gives its handle back.
TEST(HashTest, FreeReleasesAnUnfinishedShakeContext) {
  QX_HASH_CTX ctx;
  // The same record is reused across codes, and each Free must leave it all zero for the next
  // Init.
  for (std::int32_t code : {QX_HASH_SHAKE128, QX_HASH_SHAKE256, QX_HASH_SHA512}) {
    ASSERT_EQ(QX_HashInit(&ctx, code), QX_OK);
    ASSERT_EQ(QX_HashUpdate(&ctx, "abc", 3), QX_OK);
    QX_HashFree(&ctx);
    EXPECT_TRUE(AllZero(ctx));
  }
}

}  // namespace
