#include "sqlcrip/temp_cipher.h"

#include <gtest/gtest.h>

#include <vector>

namespace sqlcrip {
namespace {

// Any range of a file can be written and read on its own: the key stream depends on the byte's
// offset only.
TEST(TempCipher, RangesAtAnyOffsetAgreeWithTheWholeFile) {
  std::unique_ptr<TempCipher> cipher;
  ASSERT_EQ(TempCipher::Create(&cipher), 0);
  std::vector<std::uint8_t> plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> whole = plain;
  ASSERT_EQ(cipher->Apply(0, whole), 0);
  EXPECT_NE(whole, plain);
  struct Range {
    std::size_t offset, size;
  };
  for (const Range r : {Range{0, 1}, Range{1, 15}, Range{15, 2}, Range{16, 16}, Range{17, 100}, Range{511, 489}}) {
    std::span<const std::uint8_t> sealed;
    ASSERT_EQ(cipher->Seal(r.offset, std::span(plain).subspan(r.offset, r.size), &sealed), 0);
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.end(), whole.begin() + r.offset)) << r.offset;
    std::vector<std::uint8_t> back(sealed.begin(), sealed.end());
    ASSERT_EQ(cipher->Apply(r.offset, back), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), plain.begin() + r.offset)) << r.offset;
  }
  std::unique_ptr<TempCipher> other;
  ASSERT_EQ(TempCipher::Create(&other), 0);
  std::vector<std::uint8_t> again = plain;
  ASSERT_EQ(other->Apply(0, again), 0);
  EXPECT_NE(again, whole);  // every file its own key
}

}  // namespace
}  // namespace sqlcrip
