/*
 * Checks the page codec against known answers, bit flips, rekey rules and layout and header
 * parsing. The fixture seeds the generator from a counting entropy source, sets key "abc" and a
 * 1024-byte page with 96 reserved bytes, so stored pages are reproducible across runs. Seal
 * encrypts under the write set and copies the result out of the scratch page. Open decrypts into a
 * buffer prefilled with 0xEE, so the zeroing on failure can be seen.
 */
#include "sqlcrip/page_codec.h"

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include <string>
#include <vector>

#include "sqlcrip/codec_error.h"
#include "sqlcrip/raw_page_reader.h"

namespace sqlcrip {
namespace {

// P = 1024, R = 96: ciphertext starts at 48, 928 plain bytes are encrypted, and the tag starts at
// 976.
constexpr PageGeometry kLayout{1024, 96};

// Two lowercase digits per byte, high nibble first: 0x4a gives "4a".
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  // The final 0 selects SHA-256 rather than SHA-224.
  mbedtls_sha256_ret(bytes.data(), bytes.size(), digest.data(), 0);
  return Hex(digest);
}

// The span points into the literal and excludes its terminator.
std::span<const std::uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

// An entropy source that counts: 0, 1, 2, ... across calls.
int Counting(void* context, unsigned char* buf, std::size_t len) {
  auto* next = static_cast<std::uint8_t*>(context);
  // The counter is a uint8_t kept by the caller, so output continues across calls and wraps after
  // 255.
  for (std::size_t i = 0; i < len; ++i) buf[i] = (*next)++;
  return 0;
}

// Any nonzero return makes mbedtls_hmac_drbg_seed fail.
int Failing(void*, unsigned char*, std::size_t) { return -1; }

// A plain page as SQLite would hold it: bytes (7i + 3 + variant), with a header's page size and
// reserved bytes at 16, 17 and 20, and zeros in the reserved tail.
std::vector<std::uint8_t> PlainPage(std::uint8_t variant = 0) {
  std::vector<std::uint8_t> page(kLayout.page_size);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 3 + variant);
  // For 1024 these are 0x04 and 0x00, the values page 1 must keep in clear.
  page[16] = kLayout.page_size >> 8;
  page[17] = kLayout.page_size & 0xFF;
  page[20] = kLayout.reserved;
  // Decrypt zeroes the reserved tail, so a zeroed tail lets a round trip compare equal to the
  // original.
  std::fill(page.end() - kLayout.reserved, page.end(), 0);
  return page;
}

class PageCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PageCodec::Create(Counting, &counter_, &codec_), 0);
    ASSERT_EQ(codec_->SetKey(Bytes("abc")), 0);
    ASSERT_EQ(codec_->Configure(kLayout), 0);
  }
  // Encrypts `plain` as page `pgno` under the write set and returns a copy of the stored page.
  std::vector<std::uint8_t> Seal(std::uint32_t pgno, const std::vector<std::uint8_t>& plain) {
    std::span<const std::uint8_t> stored;
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function; the copy is taken
    // because the next Encrypt overwrites the scratch page.
    EXPECT_EQ(codec_->Encrypt(pgno, plain, codec_->write_keys(), &stored), 0);
    return {stored.begin(), stored.end()};
  }
  int Open(const std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>* plain) {
    plain->assign(kLayout.page_size, 0xEE);
    return codec_->Decrypt(stored, *plain);
  }

  std::uint8_t counter_ = 0;
  std::unique_ptr<PageCodec> codec_;
};

// Computed outside this code (Python: hashlib, hmac, the cryptography package's AES-CBC and
// an HMAC_DRBG written from NIST SP 800-90A) for key "abc", the counting entropy source and the
// pages above; fixed for ever.
TEST_F(PageCodecTest, KnownAnswers) {
  const std::vector<std::uint8_t> first = Seal(1, PlainPage());
  // Covers bytes 0..47, the whole IV area for R = 96, including the clear header bytes.
  EXPECT_EQ(Hex(std::span(first).first(48)),
            "9ba9f569a49918e2c898e6fed91540e004000730601a860a57f9f8729175da81"
            "0dac9fff6e9c24b493671abb4f0f9b25");
  EXPECT_EQ(Sha256(first), "e1e07a4a05edf7399e381d62661fb036a7f8defc3e24830a6f5ac1cb874dd161");
  const std::vector<std::uint8_t> seventh = Seal(7, PlainPage());
  EXPECT_EQ(Sha256(seventh), "55bd83e05676360775a1b150e9c12f714f44b9fd41211ca304e29a1847160564");

  std::vector<std::uint8_t> plain;
  ASSERT_EQ(Open(first, &plain), 0);
  EXPECT_EQ(plain, PlainPage());
  // Page 7 is opened by the raw reader instead of the codec, so both readers must agree on the
  // format.
  EXPECT_EQ(testing::RawOpen(testing::RawDerive("abc"), seventh, kLayout.reserved), PlainPage());
}

TEST_F(PageCodecTest, PageOneKeepsItsLayoutBytesInClear) {
  const std::vector<std::uint8_t> stored = Seal(1, PlainPage());
  // The page-size bytes 0x04 0x00 and the reserved count 96 stay in clear on page 1.
  EXPECT_EQ(stored[16], 0x04);
  EXPECT_EQ(stored[17], 0x00);
  EXPECT_EQ(stored[20], 96);
  EXPECT_NE(std::vector<std::uint8_t>(stored.begin(), stored.begin() + 16),
            std::vector<std::uint8_t>(kPlainMagic.begin(), kPlainMagic.end()));
}

TEST_F(PageCodecTest, TheSamePageTwiceIsStoredTwoWays) {
  const std::vector<std::uint8_t> a = Seal(5, PlainPage(5));
  const std::vector<std::uint8_t> b = Seal(5, PlainPage(5));
  // The counter advances between seals, so the IV area (0..47) and the ciphertext (48..975) both
  // differ.
  EXPECT_NE(std::vector(a.begin(), a.begin() + 48), std::vector(b.begin(), b.begin() + 48));
  EXPECT_NE(std::vector(a.begin() + 48, a.end() - 48), std::vector(b.begin() + 48, b.end() - 48));
  std::vector<std::uint8_t> plain;
  ASSERT_EQ(Open(a, &plain), 0);
  EXPECT_EQ(plain, PlainPage(5));
  ASSERT_EQ(Open(b, &plain), 0);
  EXPECT_EQ(plain, PlainPage(5));
}

TEST_F(PageCodecTest, AnyFlippedBitFailsTheTagAndNothingIsHandedBack) {
  const std::vector<std::uint8_t> stored = Seal(3, PlainPage(3));
  const std::size_t p = kLayout.page_size;
  // Positions span the IV, the rest of the IV area, the first, middle and last ciphertext bytes,
  // and the first and last tag bytes.
  for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{47}, std::size_t{48},
                               std::size_t{500}, p - 49, p - 48, p - 1}) {
    for (const std::uint8_t bit : {0x01, 0x80}) {
      std::vector<std::uint8_t> damaged = stored;
      damaged[at] ^= bit;
      std::vector<std::uint8_t> plain;
      EXPECT_EQ(Open(damaged, &plain), kErrorPageTag) << at;
      // The 0xEE prefill must be replaced by zeros.
      EXPECT_EQ(plain, std::vector<std::uint8_t>(p, 0)) << at;
    }
  }
}

TEST_F(PageCodecTest, AWrongKeyFailsTheTag) {
  const std::vector<std::uint8_t> stored = Seal(1, PlainPage());
  // SetKey changes both sets, so the read set no longer matches the stored tag.
  ASSERT_EQ(codec_->SetKey(Bytes("abd")), 0);
  std::vector<std::uint8_t> plain;
  EXPECT_EQ(Open(stored, &plain), kErrorPageTag);
}

TEST_F(PageCodecTest, DuringARekeyBothSetsAreTried) {
  const std::vector<std::uint8_t> old_page = Seal(2, PlainPage(2));
  // Only the write set gets the new key; the read set keeps "abc".
  ASSERT_EQ(codec_->write_keys().Derive(Bytes("new")), 0);
  const std::vector<std::uint8_t> new_page = Seal(2, PlainPage(2));
  std::vector<std::uint8_t> plain;
  EXPECT_EQ(Open(new_page, &plain), kErrorPageTag);  // outside a rekey only the read set counts
  codec_->set_rekeying(true);
  ASSERT_EQ(Open(new_page, &plain), 0);
  EXPECT_EQ(plain, PlainPage(2));
  ASSERT_EQ(Open(old_page, &plain), 0);
  EXPECT_EQ(plain, PlainPage(2));
  EXPECT_EQ(Open(PlainPage(2), &plain), kErrorPageTag);  // both sets valid: no plain page
}

TEST_F(PageCodecTest, ASetThatIsNotValidStandsForPlainPages) {
  const std::vector<std::uint8_t> keyed = Seal(4, PlainPage(4));
  codec_->read_keys().Clear();  // plain to keyed: the write set holds the new key
  codec_->set_rekeying(true);
  std::vector<std::uint8_t> plain;
  // The write tag fails, and plain is allowed because the read set is not valid.
  ASSERT_EQ(Open(PlainPage(4), &plain), 0);
  EXPECT_EQ(plain, PlainPage(4));
  ASSERT_EQ(Open(keyed, &plain), 0);
  EXPECT_EQ(plain, PlainPage(4));
  // With both sets cleared, Encrypt returns a plain copy.
  codec_->write_keys().Clear();
  EXPECT_FALSE(codec_->keyed());
  EXPECT_EQ(Seal(4, PlainPage(4)), PlainPage(4));
}

// Keyed to plain: the write set is not valid, yet a page is plain only for a plain database, so
// a page that fails the old keys fails the read instead of passing as plain.
TEST_F(PageCodecTest, ARekeyToPlainTakesNoPageThatFailsTheOldKeys) {
  const std::vector<std::uint8_t> whole = Seal(5, PlainPage(5));
  std::vector<std::uint8_t> damaged = whole;
  // Byte 700 lies in the ciphertext.
  damaged[700] ^= 0x01;
  codec_->write_keys().Clear();
  codec_->set_rekeying(true);
  std::vector<std::uint8_t> plain;
  // The read set is valid, so a plain page is refused even though the write set is not valid.
  EXPECT_EQ(Open(PlainPage(5), &plain), kErrorPageTag);
  EXPECT_EQ(Open(damaged, &plain), kErrorPageTag);
  EXPECT_EQ(plain, std::vector<std::uint8_t>(plain.size(), 0));
  ASSERT_EQ(Open(whole, &plain), 0);
  EXPECT_EQ(plain, PlainPage(5));
}

TEST(PageCodec, LayoutsAndFailures) {
  std::uint8_t counter = 0;
  std::unique_ptr<PageCodec> codec;
  ASSERT_EQ(PageCodec::Create(Counting, &counter, &codec), 0);
  std::span<const std::uint8_t> stored;
  const std::vector<std::uint8_t> page(4096);
  // Without a layout, Encrypt refuses before it looks at the keys.
  EXPECT_EQ(codec->Encrypt(1, page, codec->write_keys(), &stored), kErrorReserved);  // no layout yet
  struct Case {
    PageGeometry g;
    int code;
  };
  // Refused: R of 0 or 79 (below 80), R of 100 (3996 is not a multiple of 16), 1000 (not a power
  // of two), 256 (below 512) and 131072 (above 65536).
  for (const Case& c : {Case{{4096, 96}, 0}, Case{{512, 80}, 0}, Case{{65536, 240}, 0}, Case{{4096, 0}, kErrorReserved},
                        Case{{4096, 79}, kErrorReserved}, Case{{4096, 100}, kErrorReserved},
                        Case{{1000, 96}, kErrorReserved}, Case{{256, 96}, kErrorReserved},
                        Case{{131072, 96}, kErrorReserved}}) {
    EXPECT_EQ(codec->Configure(c.g), c.code) << c.g.page_size << "/" << c.g.reserved;
  }
  EXPECT_EQ(codec->geometry(), (PageGeometry{65536, 240}));  // a refused layout changes nothing
  // A 4096-byte page is not one page of the 65536-byte layout.
  EXPECT_EQ(codec->Encrypt(1, page, codec->write_keys(), &stored), kErrorReserved);  // not one page
  std::unique_ptr<PageCodec> unseeded;
  EXPECT_NE(PageCodec::Create(Failing, nullptr, &unseeded), 0);
  EXPECT_EQ(unseeded, nullptr);
}

TEST(PageFormat, HeaderFields) {
  std::vector<std::uint8_t> header(100, 0);
  struct Case {
    std::uint8_t high, low, reserved;
    PageGeometry g;
    bool valid;
  };
  // 0x1000 gives 4096, 0x0001 gives 65536, 0x0200 gives 512, 0 and 0x1001 give page size 0, and R
  // = 0 is read but not valid.
  for (const Case& c : {Case{0x10, 0x00, 96, {4096, 96}, true}, Case{0x00, 0x01, 96, {65536, 96}, true},
                        Case{0x02, 0x00, 80, {512, 80}, true}, Case{0x00, 0x00, 96, {0, 96}, false},
                        Case{0x10, 0x01, 96, {0, 96}, false}, Case{0x10, 0x00, 0, {4096, 0}, false}}) {
    header[16] = c.high;
    header[17] = c.low;
    header[20] = c.reserved;
    EXPECT_EQ(GeometryOfHeader(header), c.g);
    EXPECT_EQ(IsValidGeometry(GeometryOfHeader(header)), c.valid);
  }
}

}  // namespace
}  // namespace sqlcrip
