// The self-describing header of LOG and EXT files: the first 120 bytes of record 0.
//
//   0   8  file date "DD/MM/YY"            9  4  version "0200" ("0100" in older files)
//  14   3  "###" (500K/1M files)          17  7  NSU base "%06u" and NUL (500K/1M files)
//  24   3  "###" (500K/1M files)          27  4  u32 1 ("0200"), 0 ("0100")
//  31   4  u32 file flags                 35  4  u32 minimum index
//  39   4  u32 record length of the file  43 57  zero
// 100  20  first 20 bytes of the SHA-512 digest of bytes 0..99
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nbibllog {

inline constexpr std::size_t kHeaderSize = 120;
inline constexpr std::size_t kHeaderDate = 0;
inline constexpr std::size_t kHeaderVersion = 9;
inline constexpr std::size_t kHeaderMark1 = 14;
inline constexpr std::size_t kHeaderBase = 17;
inline constexpr std::size_t kHeaderMark2 = 24;
inline constexpr std::size_t kHeaderFormat = 27;
inline constexpr std::size_t kHeaderFlags = 31;
inline constexpr std::size_t kHeaderMinimumIndex = 35;
inline constexpr std::size_t kHeaderRecordLength = 39;
inline constexpr std::size_t kHeaderDigest = 100;
inline constexpr std::size_t kHeaderDigestLength = 20;
static_assert(kHeaderDigest + kHeaderDigestLength == kHeaderSize);

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// What a header says.
struct HeaderValues {
  std::uint32_t flags = 0;
  std::uint32_t nsu_base = 0;
  std::uint32_t minimum_index = 0;
  std::uint32_t record_length = 0;
};

// The header of a file dated `yyyymmdd` (8 characters) with `values`, version "0200".
HeaderBytes BuildHeader(const char* yyyymmdd, const HeaderValues& values);

// How a header read from a file stands.
enum class HeaderState {
  kNoDate,   // the date is not a valid "DD/MM/YY" (also: an empty or short header)
  kValid,    // version "0200" with a correct digest
  kDamaged,  // version "0200" with a wrong digest
  kLegacy,   // version "0100"
};

// The state of `bytes` (fewer than 120 bytes, or a version other than "0100"/"0200", count as
// an empty header) and, for kValid, the values it carries.
HeaderState ParseHeader(std::span<const std::uint8_t> bytes, HeaderValues* values);

// True when `bytes` carry a version this log writes ("0100" or "0200"), whatever the rest of
// the header holds.
bool HeaderHasVersion(std::span<const std::uint8_t> bytes);

// The NSU base written between the two "###" marks (500K and 1M files), whatever the rest of
// the header holds: true with `*base` when both marks and six digits are there; else base 0
// and false.
bool HeaderMarkedBase(std::span<const std::uint8_t> bytes, std::uint32_t* base);

// The NSU base and whether the file is a 500K file, from a "0100" header: only when both
// "###" marks are there and the base is 0 or 500000; else base 0 and false.
bool LegacyHeader500K(std::span<const std::uint8_t> bytes, std::uint32_t* base);

// Record lengths of older files by log type: {main, extension}; 0 where the table lists none.
struct LegacyLengths {
  std::uint32_t main;
  std::uint32_t ext;
};
LegacyLengths LegacyRecordLengths(int log_type);

}  // namespace nbibllog
