/*
 * Tests the 120-byte header in four ways: BuildHeader's layout and a round trip through
 * ParseHeader; how damaged, legacy, misdated, wrongly versioned and short headers are classified;
 * when HeaderMarkedBase yields a base; and lookups in the legacy record-length table.
 */
#include "nbibllog/log_header.h"

#include <cstring>

#include <gtest/gtest.h>

#include "qxpr/byte_order.h"

namespace nbibllog {
namespace {

TEST(LogHeader, BuildsTheLayoutAndReadsItBack) {
  // The fields are flags 0x113, base 500000, minimum index 15000 and record length 214. Flag bit
  // 0x10 makes BuildHeader write the marks and the base.
  const HeaderBytes h = BuildHeader("20240507", {0x113, 500000, 15000, 214});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), 8), "07/05/24");
  // Only the eight date characters are copied, so the byte between the date and the version stays
  // zero.
  EXPECT_EQ(h[8], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 9, 4), "0200");
  // Bytes 14..26 hold the first mark, six digits, a zero byte and the second mark.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 14, 13),
            std::string("###500000\0###", 13));
  EXPECT_EQ(qxpr::LoadLE32(h, kHeaderFormat), 1u);
  // Bytes 43..99 are never written, so they must all be zero.
  for (std::size_t i = 43; i < kHeaderDigest; ++i) EXPECT_EQ(h[i], 0) << i;

  HeaderValues v;
  ASSERT_EQ(ParseHeader(h, &v), HeaderState::kValid);
  EXPECT_EQ(v.flags, 0x113u);
  EXPECT_EQ(v.nsu_base, 500000u);
  EXPECT_EQ(v.minimum_index, 15000u);
  EXPECT_EQ(v.record_length, 214u);

  // Day-mode files carry no marks and no base.
  const HeaderBytes day = BuildHeader("20240507", {0x3, 0, 0, 521});
  EXPECT_EQ(day[14], 0);
  EXPECT_EQ(day[17], 0);
}

TEST(LogHeader, ClassifiesDamagedLegacyAndEmptyHeaders) {
  const HeaderBytes good = BuildHeader("20241231", {0x13, 0, 0, 214});
  HeaderValues v;

  HeaderBytes damaged = good;
  // This flips the low bit of the first byte of the minimum index. The date, version and format
  // word stay valid, so parsing reaches the digest check.
  damaged[35] ^= 1;  // a changed minimum index no longer matches the digest
  EXPECT_EQ(ParseHeader(damaged, &v), HeaderState::kDamaged);

  HeaderBytes legacy{};
  // Twenty-seven bytes cover the date, the version "0100" and the marks around 500000. The format
  // word at 27 stays zero, so the result is kLegacy before any digest is checked.
  std::memcpy(legacy.data(), "31/12/24\0" "0100\0###500000\0###", 27);
  EXPECT_EQ(ParseHeader(legacy, &v), HeaderState::kLegacy);
  // The base starts at 1, so the test shows that it is overwritten.
  std::uint32_t base = 1;
  EXPECT_TRUE(LegacyHeader500K(legacy, &base));
  EXPECT_EQ(base, 500000u);
  std::memcpy(legacy.data() + 17, "123456", 6);  // neither 0 nor 500000
  EXPECT_FALSE(LegacyHeader500K(legacy, &base));
  EXPECT_EQ(base, 0u);

  HeaderBytes bad_date = good;
  // Day 32 is beyond the 1..31 range.
  std::memcpy(bad_date.data(), "32/12/24", 8);
  EXPECT_EQ(ParseHeader(bad_date, &v), HeaderState::kNoDate);
  HeaderBytes bad_version = good;
  std::memcpy(bad_version.data() + 9, "0300", 4);
  EXPECT_EQ(ParseHeader(bad_version, &v), HeaderState::kNoDate);
  // One byte short of kHeaderSize.
  EXPECT_EQ(ParseHeader(std::span(good).first(119), &v), HeaderState::kNoDate);
  EXPECT_EQ(ParseHeader(HeaderBytes{}, &v), HeaderState::kNoDate);
}

// The base between the marks is read from headers whatever else is damaged in them, so only
// complete marks around six digits give one.
TEST(LogHeader, MarkedBaseNeedsBothMarksAndSixDigits) {
  // Flags 0x213 include bit 0x10, so the marks and "123456" are written.
  const HeaderBytes good = BuildHeader("20241231", {0x213, 123456, 0, 214});
  struct Case {
    std::size_t at;     // the byte changed (kHeaderSize: none)
    char to;
    bool marked;
  };
  // The date and the digested minimum index damaged: the marks still tell.
  for (const Case c : {Case{kHeaderSize, 0, true}, Case{0, 'X', true}, Case{35, 'X', true},
                       Case{kHeaderMark1, '$', false}, Case{kHeaderMark2 + 2, 0, false},
                       Case{kHeaderBase, '/', false}, Case{kHeaderBase + 5, ':', false}}) {
    HeaderBytes h = good;
    if (c.at < kHeaderSize) h[c.at] = static_cast<std::uint8_t>(c.to);
    std::uint32_t base = 1;
    EXPECT_EQ(HeaderMarkedBase(h, &base), c.marked) << c.at;
    EXPECT_EQ(base, c.marked ? 123456u : 0u) << c.at;
  }
  std::uint32_t base = 1;
  EXPECT_FALSE(HeaderMarkedBase(std::span(good).first(kHeaderSize - 1), &base));
  EXPECT_EQ(base, 0u);
}

TEST(LogHeader, LegacyRecordLengths) {
  struct Case {
    int type;
    std::uint32_t main, ext;
  };
  for (const Case c : {Case{4, 214, 2314}, Case{194, 335, 111}, Case{265, 565, 41},
                       Case{306, 214, 0}, Case{310, 214, 150}, Case{329, 0, 0}, Case{0, 0, 0}}) {
    const LegacyLengths l = LegacyRecordLengths(c.type);
    EXPECT_EQ(l.main, c.main) << c.type;
    EXPECT_EQ(l.ext, c.ext) << c.type;
  }
}

}  // namespace
}  // namespace nbibllog
