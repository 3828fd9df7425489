// Building mirror records.
#include "nbibllog/mirror_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nbibllog {
namespace {

// Copies `text` into a fixed field of `out`, cut at `width`, the rest NUL.
void PutText(std::span<std::uint8_t> out, std::size_t offset, std::size_t width,
             std::string_view text) {
  const std::size_t n = std::min(width, text.size());
  std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(offset), width, std::uint8_t{0});
  std::memcpy(out.data() + offset, text.data(), n);
}

// Appends `bytes` to the data that starts at `out` and has `*used` bytes, within the limit.
// False once the data is full.
bool AppendData(std::span<std::uint8_t> data, std::size_t* used,
                std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), data.size() - *used);
  std::copy_n(bytes.begin(), n, data.begin() + static_cast<std::ptrdiff_t>(*used));
  *used += n;
  return *used < data.size();
}

}  // namespace

std::size_t BuildMirrorRecord(const MirrorRecordInput& in,
                              std::span<std::uint8_t, kMirrorRecordMax> out) {
  const std::span<std::uint8_t> data = std::span(out).subspan(kMirrorOffData);
  std::size_t used = 0;
  bool room = AppendData(data, &used, in.main);
  if (!in.extension.empty()) {
    const auto ext_size = static_cast<std::int64_t>(in.extension.size());
    for (const ExportRegion& r : in.regions) {
      if (!room) break;
      // Regions are checked when they are defined; a definition of another size since then
      // must still never read outside the record.
      if (r.offset < 0 || r.length <= 0 || r.offset >= ext_size) continue;
      const std::size_t offset = static_cast<std::size_t>(r.offset);
      const std::size_t length =
          std::min(static_cast<std::size_t>(r.length), in.extension.size() - offset);
      room = AppendData(data, &used, in.extension.subspan(offset, length));
    }
  }

  qxpr::StoreLE16(out, kMirrorOffLength, static_cast<std::uint16_t>(used + kMirrorHeadAfterLength));
  qxpr::StoreLE16(out, kMirrorOffMaxData, static_cast<std::uint16_t>(kMirrorMaxData));
  qxpr::StoreLE16(out, kMirrorOffOperation, static_cast<std::uint16_t>(in.operation));
  qxpr::StoreLE16(out, kMirrorOffZero, 0);
  qxpr::StoreLE16(out, kMirrorOffType, static_cast<std::uint16_t>(in.type));
  const std::tm& t = in.when;
  const int fields[kMirrorTimeFields] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                                         t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
  for (std::size_t i = 0; i < kMirrorTimeFields; ++i)
    qxpr::StoreLE32(out, kMirrorOffTime + 4 * i, static_cast<std::uint32_t>(fields[i]));
  PutText(out, kMirrorOffDate, kMirrorDateSize, in.date);
  PutText(out, kMirrorOffCompany, kMirrorCompanySize, in.company);
  PutText(out, kMirrorOffNsu, kMirrorNsuSize, in.nsu);
  return kMirrorOffData + used;
}

std::array<char, 4> MirrorExportExtension(int type) {
  std::array<char, 4> ext{'l', 'o', 'g', '\0'};
  if (type == 112 || type == 125 || type == 901) std::snprintf(ext.data(), ext.size(), "%03d", type);
  return ext;
}

}  // namespace nbibllog
