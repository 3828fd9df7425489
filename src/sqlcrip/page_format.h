// The stored page of a keyed database: where the IV, the ciphertext and the tag lie in a page of
// P bytes with R reserved bytes at its end, and the few fields of SQLite's database header the
// layer reads (page size and reserved bytes, kept in clear on page 1).
//
//   bytes 0 .. 15          IV
//   bytes 16 .. R - 49     more random bytes of the IV area (page 1: bytes 16, 17 and 20 hold
//                          the plain header's bytes instead)
//   bytes R - 48 .. P - 49 AES-256-CBC of the first P - R bytes of the plain page
//   bytes P - 48 .. P - 1  HMAC-SHA-384 over bytes 0 .. P - 49
//
// SQLite's header numbers are big-endian; the page size is bytes 16-17 (1 meaning 65536) and
// the reserved bytes per page byte 20.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/byte_order.h"

namespace sqlcrip {

inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kTagSize = 48;       // HMAC-SHA-384
inline constexpr std::size_t kBlockSize = 16;     // AES
inline constexpr std::uint32_t kMinReserved = 80;  // 16-byte IV in a 24-byte area, 48-byte tag, whole blocks
inline constexpr std::uint32_t kWantedReserved = 96;
inline constexpr std::uint32_t kMinPageSize = 512;
inline constexpr std::uint32_t kMaxPageSize = 65536;

// SQLite's database header at the start of page 1.
inline constexpr std::size_t kHeaderSize = 100;
inline constexpr std::size_t kHeaderPageSizeOffset = 16;  // big-endian 16 bits, 1 = 65536
inline constexpr std::size_t kHeaderReservedOffset = 20;
// Bytes of page 1 stored in clear so that SQLite learns the page layout without the key.
inline constexpr std::array<std::size_t, 3> kClearHeaderBytes = {16, 17, 20};
// The header's first 16 bytes in a plain database.
inline constexpr std::array<std::uint8_t, 16> kPlainMagic = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                             'o', 'r', 'm', 'a', 't', ' ', '3', 0};

static_assert(kMinReserved == 24 + kTagSize + 8, "IV area of 24 bytes, tag, rounded to blocks");
static_assert(kMinReserved % kBlockSize == 0 && kWantedReserved % kBlockSize == 0);
static_assert(kWantedReserved >= kMinReserved && kWantedReserved <= 255);
static_assert(kHeaderReservedOffset < kHeaderSize && kClearHeaderBytes.back() < kMinReserved - kTagSize,
              "the clear header bytes lie in the IV area");

// The layout of one stored page: page size P and reserved bytes R.
struct PageGeometry {
  std::uint32_t page_size = 0;
  std::uint32_t reserved = 0;

  // Start of the ciphertext: R - 48.
  constexpr std::size_t data_offset() const { return reserved - kTagSize; }
  // Start of the tag: P - 48.
  constexpr std::size_t tag_offset() const { return page_size - kTagSize; }
  // Plain bytes that are encrypted: P - R.
  constexpr std::size_t plain_size() const { return page_size - reserved; }
  constexpr bool operator==(const PageGeometry&) const = default;
};

// True for a layout the codec accepts: P a power of two in 512..65536, R of at least 80 and
// below P, and P - R a multiple of the AES block.
constexpr bool IsValidGeometry(const PageGeometry& g) {
  const std::uint32_t p = g.page_size;
  return p >= kMinPageSize && p <= kMaxPageSize && (p & (p - 1)) == 0 && g.reserved >= kMinReserved &&
         g.reserved < p && (p - g.reserved) % kBlockSize == 0;
}

// Where the stored bytes lie that alone determine plain bytes [offset, offset + size) of a
// page: under CBC a plain block depends on its ciphertext block and the one before, so a range
// from byte 16 on within the encrypted part depends on a run of ciphertext blocks only (not on
// the IV). Returns {start, length} in the stored page; {0, 0} for a range that starts before
// byte 16, is empty or reaches past the encrypted part.
struct StoredRange {
  std::size_t start = 0;
  std::size_t length = 0;
  constexpr bool operator==(const StoredRange&) const = default;
};
constexpr StoredRange CipherBytesOf(const PageGeometry& g, std::size_t offset, std::size_t size) {
  if (offset < kBlockSize || size == 0 || offset + size > g.plain_size()) return {};
  const std::size_t first = offset / kBlockSize - 1;
  const std::size_t last = (offset + size - 1) / kBlockSize;
  return {g.data_offset() + first * kBlockSize, (last - first + 1) * kBlockSize};
}

// The page size a header stores in bytes 16-17 (0 for none: the field is 0, not a power of two,
// or out of range).
constexpr std::uint32_t PageSizeField(std::uint16_t field) {
  const std::uint32_t p = field == 1 ? kMaxPageSize : field;
  return p >= kMinPageSize && p <= kMaxPageSize && (p & (p - 1)) == 0 ? p : 0;
}

// The layout stated by a database header (at least the first 21 bytes of page 1, stored or
// plain: the fields are the same). Not checked: see IsValidGeometry.
constexpr PageGeometry GeometryOfHeader(std::span<const std::uint8_t> header) {
  return {PageSizeField(qxpr::LoadBE16(header, kHeaderPageSizeOffset)), header[kHeaderReservedOffset]};
}

static_assert(IsValidGeometry({4096, 96}) && IsValidGeometry({65536, 80}) && IsValidGeometry({512, 112}));
static_assert(!IsValidGeometry({4096, 79}) && !IsValidGeometry({4096, 81}) && !IsValidGeometry({4095, 95}));
static_assert(CipherBytesOf({4096, 96}, 24, 16) == StoredRange{48, 48});  // the change counter
static_assert(CipherBytesOf({4096, 96}, 32, 16) == StoredRange{64, 32} && CipherBytesOf({4096, 96}, 8, 4).length == 0);
static_assert(PageSizeField(1) == 65536 && PageSizeField(4096) == 4096 && PageSizeField(4097) == 0);

}  // namespace sqlcrip
