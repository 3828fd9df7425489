// Mirror records: layout, the 4096-byte cut, the framing check and the export extension.
#include "nbibllog/mirror_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using nbibllog::ExportRegion;
using nbibllog::MirrorFraming;

// Fills `n` bytes with `first`, `first + 1` and so on, wrapping past 255, so that each byte shows
// which source offset it was copied from.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Keeps a buffer of the largest record size, as BuildMirrorRecord requires; `span()` exposes only
// the `size` bytes it actually wrote.
struct Built {
  std::array<std::uint8_t, nbibllog::kMirrorRecordMax> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return std::span(bytes).first(size); }
};

// Builds a record with fixed head values (log type 329 and a known date, company, NSU and time) so
// each test varies only the data, the regions and the operation.
Built Build(const std::vector<std::uint8_t>& main, const std::vector<std::uint8_t>& ext,
            const std::vector<ExportRegion>& regions, int operation = 0) {
  nbibllog::MirrorRecordInput in;
  in.operation = operation;
  in.type = 329;
  in.when.tm_sec = 5;
  in.when.tm_min = 4;
  in.when.tm_hour = 23;
  in.when.tm_mday = 31;
  in.when.tm_mon = 11;
  in.when.tm_year = 124;
  in.when.tm_wday = 2;
  in.when.tm_yday = 365;
  in.when.tm_isdst = 0;
  in.date = "20241231";
  in.company = "LOJA0001";
  in.nsu = "310042";
  in.main = main;
  in.extension = ext;
  in.regions = regions;
  Built b;
  b.size = nbibllog::BuildMirrorRecord(in, b.bytes);
  return b;
}

// 214 main bytes plus one region covering all 521 extension bytes give 735 data bytes; the length
// field is then 735 + 66 = 801 and the record is 68 + 735 = 803 bytes.
TEST(MirrorRecordTest, HubRecordWithTheDefaultRegion) {
  const auto main = Bytes(214, 1);
  const auto ext = Bytes(521, 100);
  const Built b = Build(main, ext, {{0, 521}}, 1);
  ASSERT_EQ(b.size, 68u + 735u);
  EXPECT_EQ(qxpr::LoadLE16(b.span(), 0), 801);
  EXPECT_EQ(qxpr::LoadLE16(b.span(), 2), 4096);

  std::size_t pos = 0;
  nbibllog::MirrorRecordView v;
  ASSERT_EQ(nbibllog::ReadMirrorRecord(b.span(), &pos, &v), QX_OK);
  EXPECT_EQ(pos, b.size);
  EXPECT_EQ(v.operation, 1);
  EXPECT_EQ(v.type, 329);
  // The time fields are expected in `std::tm` order (second, minute, hour, day, month, year,
  // weekday, day of year, daylight flag), matching the values set in Build.
  const std::array<std::uint32_t, 9> time{5, 4, 23, 31, 11, 124, 2, 365, 0};
  EXPECT_EQ(v.time, time);
  EXPECT_EQ(v.date, "20241231");
  EXPECT_EQ(v.company, "LOJA0001");
  EXPECT_EQ(v.nsu, "310042");
  std::vector<std::uint8_t> data = main;
  data.insert(data.end(), ext.begin(), ext.end());
  EXPECT_EQ(std::vector(v.data.begin(), v.data.end()), data);
  // With `pos` now at the end of the bytes, a second read reports no data rather than a bad
  // record.
  EXPECT_EQ(nbibllog::ReadMirrorRecord(b.span(), &pos, &v), QX_ENODATA);
}

// Worked cuts: 214 main + 3000 from the first region leaves 4096 - 3214 = 882 bytes for the second
// region, and the third is dropped. A region at 2990 wanting 100 bytes gets only the 10 left in a
// 3000-byte extension.
TEST(MirrorRecordTest, RegionsAreTakenInOrderAndCutAt4096) {
  const auto main = Bytes(214, 1);
  const auto ext = Bytes(3000, 7);
  struct Case {
    const char* name;
    std::vector<ExportRegion> regions;
    std::vector<std::uint8_t> ext;
    std::size_t data;
    std::size_t last_region_bytes;  // bytes of the last region taken (0: not checked)
  } cases[] = {
      {"two regions in order", {{10, 5}, {0, 3}}, ext, 214 + 8, 3},
      {"over 4096: cut, later dropped", {{0, 3000}, {0, 3000}, {5, 5}}, ext, 4096, 882},
      {"region running past the record", {{2990, 100}}, ext, 214 + 10, 10},
      {"no extension: the main record alone", {{0, 521}}, {}, 214, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = Build(main, c.ext, c.regions);
    ASSERT_EQ(b.size, 68 + c.data);
    EXPECT_EQ(qxpr::LoadLE16(b.span(), 0), 66 + c.data);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), b.bytes.begin() + 68));
    if (c.last_region_bytes > 0) {
      // The data ends with the first bytes of the last region taken.
      const ExportRegion& r = c.regions[c.data == 4096 ? 1 : c.regions.size() - 1];
      const auto* at = b.bytes.data() + b.size - c.last_region_bytes;
      EXPECT_TRUE(std::equal(at, at + c.last_region_bytes, c.ext.begin() + r.offset));
    }
  }
  // The largest record: the first u16 is 4162.
  EXPECT_EQ(qxpr::LoadLE16(Build(main, ext, {{0, 3000}, {0, 3000}}).span(), 0), 4162);
}

// Each bad case changes one u16 of a valid record: 65 is below the 66-byte head, and 4163 is one
// past the largest length of 66 + 4096 = 4162. Two bytes are fewer than the 8 needed to check the
// head, so they count as incomplete.
TEST(MirrorRecordTest, FramingTellsWholeIncompleteAndForeignBytes) {
  const Built good = Build(Bytes(214, 1), {}, {});
  const std::vector<std::uint8_t> whole(good.span().begin(), good.span().end());
  auto with = [&](std::size_t offset, std::uint16_t value) {
    std::vector<std::uint8_t> v = whole;
    qxpr::StoreLE16(v, offset, value);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    MirrorFraming expected;
  } cases[] = {
      {"whole", whole, MirrorFraming::kWhole},
      {"cut short", std::vector(whole.begin(), whole.end() - 1), MirrorFraming::kIncomplete},
      {"only a length", std::vector(whole.begin(), whole.begin() + 2), MirrorFraming::kIncomplete},
      {"length below the head", with(0, 65), MirrorFraming::kBad},
      {"length past the largest", with(0, 4163), MirrorFraming::kBad},
      {"wrong largest data length", with(2, 4095), MirrorFraming::kBad},
      {"unknown operation", with(4, 2), MirrorFraming::kBad},
      {"non-zero reserved field", with(6, 1), MirrorFraming::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t size = 0;
    EXPECT_EQ(nbibllog::CheckMirrorRecord(c.bytes, &size), c.expected);
    if (c.expected == MirrorFraming::kWhole) {
      EXPECT_EQ(size, whole.size());
    }
    std::size_t pos = 0;
    nbibllog::MirrorRecordView v;
    // ReadMirrorRecord returns QX_EBADMSG both for an incomplete record and for a bad head.
    EXPECT_EQ(nbibllog::ReadMirrorRecord(c.bytes, &pos, &v),
              c.expected == MirrorFraming::kWhole ? QX_OK : QX_EBADMSG);
  }
}

// Only types 112, 125 and 901 give a numeric extension; other types, including 0 and 999, give
// "log".
TEST(MirrorRecordTest, ExportExtensionByLogType) {
  const std::pair<int, std::string> cases[] = {
      {112, "112"}, {125, "125"}, {901, "901"}, {329, "log"}, {0, "log"}, {999, "log"}};
  for (const auto& [type, ext] : cases)
    EXPECT_EQ(nbibllog::MirrorExportExtension(type).data(), ext) << type;
}

}  // namespace
