// The mirror record: one written log record as the platform's other programs read it from the
// export file. Export and temporary files are plain concatenations of these records.
//
//   offset  width  content (integers little-endian)
//        0      2  length of the rest of the record: data length + 66
//        2      2  4096, the largest data length
//        4      2  operation: 0 insert, 1 rewrite
//        6      2  0
//        8      2  log type N
//       10     36  nine u32: local time of writing as second, minute, hour, day of month,
//                  month (0-11), years since 1900, day of week, day of year, daylight flag
//       46      8  transaction date "YYYYMMDD"
//       54      8  company code or group code, padded with NUL bytes
//       62      6  NSU
//       68      n  data: the main record as written, then the export regions of the
//                  extension record, the whole cut at 4096 bytes
//
// The reading side (the framing check and the decoder) is inline so that tools that do not
// link the log can read mirror files with the same definition of the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

#include "nbibllog/log_context.h"
#include "qxpr/byte_order.h"
#include "qxpr/result.h"

namespace nbibllog {

inline constexpr std::size_t kMirrorOffLength = 0;
inline constexpr std::size_t kMirrorOffMaxData = 2;
inline constexpr std::size_t kMirrorOffOperation = 4;
inline constexpr std::size_t kMirrorOffZero = 6;
inline constexpr std::size_t kMirrorOffType = 8;
inline constexpr std::size_t kMirrorOffTime = 10;
inline constexpr std::size_t kMirrorTimeFields = 9;
inline constexpr std::size_t kMirrorOffDate = 46;
inline constexpr std::size_t kMirrorOffCompany = 54;
inline constexpr std::size_t kMirrorOffNsu = 62;
inline constexpr std::size_t kMirrorOffData = 68;

inline constexpr std::size_t kMirrorDateSize = 8;
inline constexpr std::size_t kMirrorCompanySize = 8;
inline constexpr std::size_t kMirrorNsuSize = 6;
inline constexpr std::size_t kMirrorMaxData = 4096;
// The head after the length field: what the length counts besides the data.
inline constexpr std::size_t kMirrorHeadAfterLength = 66;
inline constexpr std::size_t kMirrorRecordMax = kMirrorOffData + kMirrorMaxData;

static_assert(kMirrorOffTime + 4 * kMirrorTimeFields == kMirrorOffDate);
static_assert(kMirrorOffDate + kMirrorDateSize == kMirrorOffCompany);
static_assert(kMirrorOffCompany + kMirrorCompanySize == kMirrorOffNsu);
static_assert(kMirrorOffNsu + kMirrorNsuSize == kMirrorOffData);
static_assert(kMirrorOffLength + 2 + kMirrorHeadAfterLength == kMirrorOffData);
static_assert(kMirrorRecordMax == 4164);

// Operations of a mirror record.
enum : int { kMirrorInsert = 0, kMirrorRewrite = 1 };

// What one mirror record is built from. Views into the caller's memory.
struct MirrorRecordInput {
  int operation = kMirrorInsert;
  int type = 0;                             // log type N
  std::tm when{};                           // local time of writing
  std::string_view date;                    // "YYYYMMDD" of the transaction (cut at 8)
  std::string_view company;                 // company or group code (cut at 8)
  std::string_view nsu;                     // six digits (cut at 6)
  std::span<const std::uint8_t> main;       // the main record as written
  std::span<const std::uint8_t> extension;  // empty when the operation has none
  std::span<const ExportRegion> regions;    // which bytes of the extension go along
};

// Writes the mirror record of `in` into `out` and returns its size (68 + data length). Regions
// are taken in order and kept inside the extension record; the data stops at 4096 bytes, so a
// region that does not fit is cut and those after it are dropped.
std::size_t BuildMirrorRecord(const MirrorRecordInput& in,
                              std::span<std::uint8_t, kMirrorRecordMax> out);

// The extension of the export file of log type `type`: "%03d" for 112, 125 and 901, "log" for
// every other type.
std::array<char, 4> MirrorExportExtension(int type);

// How the bytes at the start of a span stand as a mirror record.
enum class MirrorFraming {
  kWhole,       // a record with a valid head, complete
  kIncomplete,  // a valid head so far, but the bytes end before the record does
  kBad,         // not the head of a mirror record
};

// Checks the record at the start of `bytes`; for kWhole, `*size` receives its size.
inline MirrorFraming CheckMirrorRecord(std::span<const std::uint8_t> bytes, std::size_t* size) {
  if (bytes.size() < kMirrorOffType) return MirrorFraming::kIncomplete;
  const std::size_t rest = qxpr::LoadLE16(bytes, kMirrorOffLength);
  if (rest < kMirrorHeadAfterLength || rest > kMirrorHeadAfterLength + kMirrorMaxData ||
      qxpr::LoadLE16(bytes, kMirrorOffMaxData) != kMirrorMaxData ||
      qxpr::LoadLE16(bytes, kMirrorOffOperation) > kMirrorRewrite ||
      qxpr::LoadLE16(bytes, kMirrorOffZero) != 0) {
    return MirrorFraming::kBad;
  }
  if (bytes.size() < 2 + rest) return MirrorFraming::kIncomplete;
  *size = 2 + rest;
  return MirrorFraming::kWhole;
}

// One decoded mirror record; views into the caller's bytes.
struct MirrorRecordView {
  int operation = 0;
  int type = 0;
  std::array<std::uint32_t, kMirrorTimeFields> time{};  // second ... daylight flag
  std::string_view date;
  std::string_view company;  // without the NUL padding
  std::string_view nsu;
  std::span<const std::uint8_t> data;
};

// Decodes the record that begins at `*pos` of `bytes` and moves `*pos` past it. QX_ENODATA at
// the end of the bytes; QX_EBADMSG for bytes that are not a whole mirror record (`*pos` stays).
inline QX_RESULT ReadMirrorRecord(std::span<const std::uint8_t> bytes, std::size_t* pos,
                                  MirrorRecordView* out) {
  if (*pos >= bytes.size()) return QX_ENODATA;
  const std::span<const std::uint8_t> at = bytes.subspan(*pos);
  std::size_t size = 0;
  if (CheckMirrorRecord(at, &size) != MirrorFraming::kWhole) return QX_EBADMSG;
  const auto text = [&](std::size_t offset, std::size_t width) {
    const auto* p = reinterpret_cast<const char*>(at.data() + offset);
    std::size_t n = 0;
    while (n < width && p[n] != '\0') ++n;
    return std::string_view(p, n);
  };
  out->operation = qxpr::LoadLE16(at, kMirrorOffOperation);
  out->type = qxpr::LoadLE16(at, kMirrorOffType);
  for (std::size_t i = 0; i < kMirrorTimeFields; ++i)
    out->time[i] = qxpr::LoadLE32(at, kMirrorOffTime + 4 * i);
  out->date = text(kMirrorOffDate, kMirrorDateSize);
  out->company = text(kMirrorOffCompany, kMirrorCompanySize);
  out->nsu = text(kMirrorOffNsu, kMirrorNsuSize);
  out->data = at.subspan(kMirrorOffData, size - kMirrorOffData);
  *pos += size;
  return QX_OK;
}

}  // namespace nbibllog
