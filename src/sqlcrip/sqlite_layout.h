// What the layer must know of SQLite's own rollback journal and write-ahead log to find the
// pages in them and keep their checksums right once the pages are stored encrypted.
//
// Rollback journal: a header at every sector boundary where a segment starts (a multiple of 8
// bytes, at least 32), then records of a page number (4 bytes, big-endian), the page, and a
// checksum (4 bytes, big-endian): the header's random start value plus the page's bytes at
// P - 200, P - 400, ... above 0. Pages therefore start at offsets 4 modulo 8.
//
// Write-ahead log: a 32-byte header (magic 0x377f0682 or 0x377f0683 whose low bit says the
// checksum reads 32-bit words big-endian, page size at 8, checksum at 24), then frames of a
// 24-byte header (page number at 0, commit size at 4, salts at 8, checksum at 16) and the page.
// A frame's checksum continues the previous frame's (the log header's for the first) over the
// frame header's first 8 bytes and the page as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sqlcrip {

inline constexpr std::size_t kJournalPgnoSize = 4;
inline constexpr std::size_t kJournalChecksumSize = 4;
inline constexpr std::int64_t kJournalAlign = 8;
inline constexpr std::int64_t kJournalPageModulo = 4;  // page offsets modulo kJournalAlign
inline constexpr std::size_t kJournalSampleStep = 200;

inline constexpr std::int64_t kWalHeaderSize = 32;
inline constexpr std::int64_t kWalFrameHeaderSize = 24;
inline constexpr std::size_t kWalMagicOffset = 0;
inline constexpr std::size_t kWalHeaderChecksumOffset = 24;
inline constexpr std::size_t kWalFramePgnoOffset = 0;
inline constexpr std::size_t kWalFrameChecksummed = 8;  // bytes of a frame header under the checksum
inline constexpr std::size_t kWalFrameChecksumOffset = 16;
inline constexpr std::uint32_t kWalMagic = 0x377f0682;  // low bit set: big-endian words

static_assert(kJournalPgnoSize % kJournalAlign == kJournalPageModulo);
static_assert(kWalFrameChecksumOffset + 8 == kWalFrameHeaderSize);

// The sum SQLite's journal checksum adds to the header's start value for `page`.
std::uint32_t JournalSampleSum(std::span<const std::uint8_t> page);

// True when a journal write or read of `size` bytes at `offset` is the page of a record.
constexpr bool IsJournalPage(std::int64_t offset, std::size_t size, std::uint32_t page_size) {
  return size == page_size && offset % kJournalAlign == kJournalPageModulo;
}

// Offsets in a log of pages of `page_size` bytes: is `offset` the start of a frame's header,
// or of a frame's page?
constexpr bool IsWalFrameHeader(std::int64_t offset, std::uint32_t page_size) {
  return offset >= kWalHeaderSize && (offset - kWalHeaderSize) % (page_size + kWalFrameHeaderSize) == 0;
}
constexpr bool IsWalFramePage(std::int64_t offset, std::uint32_t page_size) {
  return offset >= kWalHeaderSize + kWalFrameHeaderSize && IsWalFrameHeader(offset - kWalFrameHeaderSize, page_size);
}

// The log's running checksum: continues `sum` over `data` (a multiple of 8 bytes) reading
// 32-bit words big-endian when `big_endian`, else little-endian.
void WalChecksum(bool big_endian, std::span<const std::uint8_t> data, std::array<std::uint32_t, 2>* sum);

}  // namespace sqlcrip
