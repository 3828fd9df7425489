/*
 * Checks QX_HkdfInit, QX_HkdfUpdate, QX_HkdfRead and QX_HkdfFree against the RFC 5869 SHA-256
 * vectors, and against mbedtls_hkdf for the full 255-block stream under several hashes. The
 * HkdfTest fixture owns one context: Start initialises it with a salt and feeds the key material,
 * Read pulls output and checks the result code, and TearDown frees it. Start may be called again
 * on the same context because Init wipes whatever is there. Other cases show that reads in pieces
 * continue one stream, that the stream ends after 255 blocks, and what bad arguments return.
 */
#include "qxpr/test_bytes.h"
#include "qxpr/hkdf.h"

#include <gtest/gtest.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qxpr::testing::AllZero;
using qxpr::testing::ToHex;

// The bytes first, first + 1, ..., last.
std::vector<std::uint8_t> Range(int first, int last) {
  std::vector<std::uint8_t> bytes;
  // Both ends are included, so Range(0x00, 0x0C) gives 13 bytes.
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// A context of `code` that has taken `salt` and `ikm`.
class HkdfTest : public testing::Test {
 protected:
  void TearDown() override { QX_HkdfFree(&ctx_); }

  void Start(std::int32_t code, const std::vector<std::uint8_t>& salt,
             const std::vector<std::uint8_t>& ikm) {
    ASSERT_EQ(QX_HkdfInit(&ctx_, code, salt.data(), salt.size()), QX_OK);
    ASSERT_EQ(QX_HkdfUpdate(&ctx_, ikm.data(), ikm.size()), QX_OK);
  }

  // Reads `size` bytes under `info`, expecting `result`.
  std::vector<std::uint8_t> Read(std::size_t size, const std::vector<std::uint8_t>& info,
                                 QX_RESULT result = QX_OK) {
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(QX_HkdfRead(&ctx_, out.data(), out.size(), info.data(), info.size()), result);
    return out;
  }

  // Value-initialised, so TearDown frees a zeroed record in tests that never call Start.
  QX_HKDF_CTX ctx_{};
};

TEST_F(HkdfTest, Rfc5869Vectors) {
  struct Row {
    std::vector<std::uint8_t> ikm, salt, info;
    const char* prk;
    const char* okm;
  };
  const std::vector<std::uint8_t> ikm22(22, 0x0B);
  const Row rows[] = {
      {ikm22, Range(0x00, 0x0C), Range(0xF0, 0xF9),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Range(0x00, 0x4F), Range(0x60, 0xAF), Range(0xB0, 0xFF),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {ikm22,
       {},
       {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.okm);
    Start(QX_HASH_SHA256, row.salt, row.ikm);
    // Each hex pair is one byte, so the output length is half the hex length. The prk check comes
    // after the read because the first read is what fills prk.
    EXPECT_EQ(ToHex(Read(std::strlen(row.okm) / 2, row.info)), row.okm);
    EXPECT_EQ(ToHex(ctx_.prk.data(), 32), row.prk);
  }
}

TEST_F(HkdfTest, ReadsInPiecesContinueOneStream) {
  const std::vector<std::uint8_t> info = Range(0xB0, 0xFF);
  Start(QX_HASH_SHA256, Range(0x60, 0xAF), Range(0x00, 0x4F));
  const std::string whole = ToHex(Read(200, info));
  Start(QX_HASH_SHA256, Range(0x60, 0xAF), Range(0x00, 0x4F));
  std::string pieces;
  // The sizes add up to 200 and include an empty read and reads ending before, on and after a
  // 32-byte block edge. Their concatenation must equal one 200-byte read.
  for (std::size_t size : {0u, 1u, 31u, 32u, 33u, 64u, 39u}) pieces += ToHex(Read(size, info));
  EXPECT_EQ(pieces, whole);
}

// The stream ends after 255 blocks; a read that would need block 256 fails whole and leaves
// the stream where it was. The full stream matches the library's own expansion.
TEST_F(HkdfTest, StreamEndsAfter255Blocks) {
  const std::pair<std::int32_t, mbedtls_md_type_t> codes[] = {{QX_HASH_SHA256, MBEDTLS_MD_SHA256},
                                                              {QX_HASH_MD5, MBEDTLS_MD_MD5},
                                                              {QX_HASH_SHA1, MBEDTLS_MD_SHA1},
                                                              {QX_HASH_SHA512, MBEDTLS_MD_SHA512}};
  const std::vector<std::uint8_t> salt = Range(1, 16), ikm = Range(32, 95), info = Range(7, 9);
  for (const auto& [code, type] : codes) {
    SCOPED_TRACE(code);
    // The limit is 255 blocks of the digest size, for example 4080 bytes for MD5 and 16320 for
    // SHA-512.
    const std::size_t limit = 255 * QX_HashDigestSize(code);  // 8160 for SHA-256
    std::vector<std::uint8_t> expected(limit);
    ASSERT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(type), salt.data(), salt.size(), ikm.data(),
                           ikm.size(), info.data(), info.size(), expected.data(), expected.size()),
              0);

    Start(code, salt, ikm);
    // One byte past the limit would need block 256, so the whole read is refused, and the 0xEE
    // fill shows nothing was written.
    std::vector<std::uint8_t> untouched(limit + 1, 0xEE);
    EXPECT_EQ(QX_HkdfRead(&ctx_, untouched.data(), untouched.size(), info.data(), info.size()),
              QX_EINVAL);
    EXPECT_TRUE(
        std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // The refused read left the context unextracted, so this read still starts at the stream's
    // first byte.
    EXPECT_EQ(Read(limit, info), expected);
    EXPECT_TRUE(AllZero(ctx_.prk));  // no block can follow
    // After the last block no byte is left, yet an empty read still succeeds.
    Read(1, info, QX_EINVAL);
    Read(0, info);

    Start(code, salt, ikm);
    Read(limit - 100, info);
    // After limit - 100 bytes exactly 100 remain. So 101 is refused, and 100 then returns the last
    // 100 bytes of the library's stream.
    Read(101, info, QX_EINVAL);
    EXPECT_EQ(Read(100, info), std::vector<std::uint8_t>(expected.end() - 100, expected.end()));
  }
}

TEST_F(HkdfTest, BadArguments) {
  std::uint8_t out[16];
  EXPECT_EQ(QX_HkdfInit(nullptr, QX_HASH_SHA256, "s", 1), QX_EINVAL);
  EXPECT_EQ(QX_HkdfUpdate(nullptr, "k", 1), QX_EINVAL);
  EXPECT_EQ(QX_HkdfRead(nullptr, out, 16, "i", 1), QX_EINVAL);
  QX_HkdfFree(nullptr);

  struct Row {
    std::int32_t code;
    const char* salt;
    std::size_t salt_size;
    QX_RESULT result;
  };
  for (const Row& row :
       {Row{6409, "s", 1, QX_EOPNOTSUPP},
        Row{QX_HASH_SHAKE128, "s", 1, QX_EINVAL},  // no keyed hash for sponges
        Row{QX_HASH_SHAKE256, "s", 1, QX_EINVAL}, Row{QX_HASH_SHA256, nullptr, 3, QX_EINVAL}}) {
    SCOPED_TRACE(row.code);
    // Each failing Init must wipe the 0xAB fill and leave a record that Update and Read refuse.
    std::memset(&ctx_, 0xAB, sizeof(ctx_));
    EXPECT_EQ(QX_HkdfInit(&ctx_, row.code, row.salt, row.salt_size), row.result);
    EXPECT_TRUE(AllZero(ctx_));
    EXPECT_EQ(QX_HkdfUpdate(&ctx_, "k", 1), QX_EINVAL);
    EXPECT_EQ(QX_HkdfRead(&ctx_, out, 16, nullptr, 0), QX_EINVAL);
  }

  // No salt is the empty salt (RFC 5869 case 3).
  ASSERT_EQ(QX_HkdfInit(&ctx_, QX_HASH_SHA256, nullptr, 0), QX_OK);
  const std::vector<std::uint8_t> ikm(22, 0x0B);
  EXPECT_EQ(QX_HkdfUpdate(&ctx_, nullptr, 1), QX_EINVAL);
  ASSERT_EQ(QX_HkdfUpdate(&ctx_, ikm.data(), ikm.size()), QX_OK);
  EXPECT_EQ(QX_HkdfRead(&ctx_, nullptr, 16, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(QX_HkdfRead(&ctx_, out, 16, nullptr, 4), QX_EINVAL);
  ASSERT_EQ(QX_HkdfRead(&ctx_, out, 16, nullptr, 0), QX_OK);
  EXPECT_EQ(ToHex(out, 16), "8da4e775a563c18f715f802a063c5a31");
  // The first read finished the extraction, so more key material is refused.
  EXPECT_EQ(QX_HkdfUpdate(&ctx_, ikm.data(), ikm.size()), QX_EINVAL);  // key already taken

  QX_HkdfFree(&ctx_);
  // Free leaves the record all zero, which Read then treats as not initialised.
  EXPECT_TRUE(AllZero(ctx_));
  EXPECT_EQ(QX_HkdfRead(&ctx_, out, 16, nullptr, 0), QX_EINVAL);
}

}  // namespace
