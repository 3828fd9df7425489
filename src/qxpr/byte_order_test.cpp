/*
 * Tests the byte-order helpers: loads in both orders at an offset, including in constant
 * expressions; stores that touch only their own bytes; Try forms that refuse a field outside the
 * range and leave both the output and the buffer untouched; and plain forms that abort with a
 * message naming the range size.
 */
#include "qxpr/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

// Every byte differs, so each expected value shows which bytes a load read and in which order;
// loads at offset 1 never reach the 0xAA at offset 0.
constexpr std::array<std::uint8_t, 9> kBytes{0xAA, 0x01, 0x02, 0x03, 0x04,
                                             0x05, 0x06, 0x07, 0x88};

// Compiles only if the load is a constant expression; 0x01 at offset 1 becomes the low byte and
// 0x02 the high byte.
static_assert(qxpr::LoadLE16(kBytes, 1) == 0x0201);
static_assert(qxpr::LoadBE32(kBytes, 1) == 0x01020304);

TEST(ByteOrderTest, LoadsReadBothOrdersAtAnOffset) {
  EXPECT_EQ(qxpr::LoadLE16(kBytes, 1), 0x0201u);
  EXPECT_EQ(qxpr::LoadBE16(kBytes, 1), 0x0102u);
  EXPECT_EQ(qxpr::LoadLE32(kBytes, 1), 0x04030201u);
  EXPECT_EQ(qxpr::LoadBE32(kBytes, 1), 0x01020304u);
  EXPECT_EQ(qxpr::LoadLE64(kBytes, 1), 0x8807060504030201ull);
  EXPECT_EQ(qxpr::LoadBE64(kBytes, 1), 0x0102030405060788ull);
}

TEST(ByteOrderTest, StoresWriteExactlyTheirBytes) {
  // Starts zeroed, so out[0] and out[9] prove the 8-byte store at offset 1 covers exactly bytes 1
  // to 8.
  std::array<std::uint8_t, 10> out{};
  qxpr::StoreLE64(out, 1, 0x8807060504030201ull);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(qxpr::LoadLE64(out, 1), 0x8807060504030201ull);
  qxpr::StoreBE32(out, 0, 0xDEADBEEF);
  EXPECT_EQ(out[0], 0xDE);
  EXPECT_EQ(out[3], 0xEF);
  // Offset 8 of 10 is the last place a 16-bit field fits.
  qxpr::StoreLE16(out, 8, 0xCAFE);
  EXPECT_EQ(out[8], 0xFE);
  EXPECT_EQ(out[9], 0xCA);
  qxpr::StoreBE16(out, 8, 0xCAFE);
  EXPECT_EQ(qxpr::LoadBE16(out, 8), 0xCAFE);
  qxpr::StoreBE64(out, 2, 0x0102030405060708ull);
  EXPECT_EQ(qxpr::LoadBE64(out, 2), 0x0102030405060708ull);
  qxpr::StoreLE32(out, 6, 0x11223344);
  EXPECT_EQ(qxpr::LoadLE32(out, 6), 0x11223344u);
}

TEST(ByteOrderTest, CheckedFormsRefuseFieldsOutsideTheRange) {
  std::uint32_t value = 7;
  // 5 + 4 equals the size 9, the last offset that fits; bytes 05 06 07 88 read little-endian give
  // 0x88070605.
  EXPECT_EQ(qxpr::TryLoadLE32(kBytes, 5, &value), QX_OK);
  EXPECT_EQ(value, 0x88070605u);
  EXPECT_EQ(qxpr::TryLoadLE32(kBytes, 6, &value), QX_ERANGE);
  // Fits sees the offset above the size before subtracting, so offset + width never wraps around.
  EXPECT_EQ(qxpr::TryLoadBE32(kBytes, std::numeric_limits<std::size_t>::max() - 1, &value),
            QX_ERANGE);
  EXPECT_EQ(value, 0x88070605u);
  EXPECT_EQ(qxpr::TryLoadLE16(kBytes, 0, nullptr), QX_EINVAL);

  std::array<std::uint8_t, 4> out{};
  // Both refused stores must leave the zeroed array as it was, as checked below.
  EXPECT_EQ(qxpr::TryStoreLE64(out, 0, ~0ull), QX_ERANGE);
  EXPECT_EQ(qxpr::TryStoreBE16(out, 3, 0xFFFF), QX_ERANGE);
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(qxpr::TryStoreBE16(out, 2, 0x1234), QX_OK);
  EXPECT_EQ(out[2], 0x12);
}

TEST(ByteOrderDeathTest, PlainFormsAbortOutsideTheRange) {
  std::array<std::uint8_t, 4> out{};
  EXPECT_DEATH(qxpr::LoadLE32(kBytes, 6), "outside a range of 9 bytes");
  EXPECT_DEATH(qxpr::StoreBE64(out, 0, 1), "outside a range of 4 bytes");
}

}  // namespace
