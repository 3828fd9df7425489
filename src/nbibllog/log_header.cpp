// Header layout, its digest and the record lengths of older files.
#include "nbibllog/log_header.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "qxpr/byte_order.h"
#include "qxpr/hash.h"

namespace nbibllog {
namespace {

// BuildHeader always writes the current version. HeaderHasVersion accepts both versions.
constexpr std::string_view kVersionCurrent = "0200";
constexpr std::string_view kVersionLegacy = "0100";
constexpr std::string_view kMark = "###";

// The first 20 bytes of the SHA-512 digest of bytes 0..99.
std::array<std::uint8_t, kHeaderDigestLength> Digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 64> full{};
  QX_HASH_CTX h;
  QX_HashInit(&h, QX_HASH_SHA512);
  // Exactly kHeaderDigest (100) bytes are hashed, whatever the size of the span. ParseHeader
  // checks for 120 bytes before it gets here.
  QX_HashUpdate(&h, bytes.data(), kHeaderDigest);
  QX_HashFinal(&h, full.data(), full.size());
  QX_HashFree(&h);
  std::array<std::uint8_t, kHeaderDigestLength> out{};
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

// There is no bounds check: callers first make sure the header is long enough.
std::string_view Text(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t n) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, n};
}

bool TwoDigits(std::string_view t, std::size_t at, int lo, int hi) {
  if (t[at] < '0' || t[at] > '9' || t[at + 1] < '0' || t[at + 1] > '9') return false;
  const int v = (t[at] - '0') * 10 + (t[at + 1] - '0');
  return v >= lo && v <= hi;
}

// "DD/MM/YY" with a plausible day and month.
bool ValidDate(std::string_view t) {
  // Only the two '/' positions and the number ranges are checked. The day may be 1..31 in any
  // month, so "31/02/24" passes.
  return t[2] == '/' && t[5] == '/' && TwoDigits(t, 0, 1, 31) && TwoDigits(t, 3, 1, 12) &&
         TwoDigits(t, 6, 0, 99);
}

void PutText(HeaderBytes& h, std::size_t offset, std::string_view text) {
  std::memcpy(h.data() + offset, text.data(), text.size());
}

}  // namespace

HeaderBytes BuildHeader(const char* yyyymmdd, const HeaderValues& values) {
  HeaderBytes h{};
  char date[9];
  // The date is reordered to day/month/two-digit year, so "20240507" becomes "07/05/24". Only
  // eight characters are copied, so byte 8 keeps the zero from h{}.
  std::snprintf(date, sizeof date, "%.2s/%.2s/%.2s", yyyymmdd + 6, yyyymmdd + 4, yyyymmdd + 2);
  PutText(h, kHeaderDate, std::string_view(date, 8));
  PutText(h, kHeaderVersion, kVersionCurrent);
  // The marks and base are written when the flags have either bit of 0x30. With 0x3 they are left
  // out, while 0x13 and 0x113 write them.
  if (values.flags & 0x30) {
    char base[8];
    // The base is written as six digits, taken modulo one million. The NUL from snprintf is not
    // copied; byte 23 stays zero from h{}.
    std::snprintf(base, sizeof base, "%06u", values.nsu_base % 1000000);
    PutText(h, kHeaderMark1, kMark);
    PutText(h, kHeaderBase, std::string_view(base, 6));
    PutText(h, kHeaderMark2, kMark);
  }
  // A format word of 1 is what ParseHeader reads as a digested header. A word of 0 is read as
  // legacy.
  qxpr::StoreLE32(h, kHeaderFormat, 1);
  qxpr::StoreLE32(h, kHeaderFlags, values.flags);
  qxpr::StoreLE32(h, kHeaderMinimumIndex, values.minimum_index);
  qxpr::StoreLE32(h, kHeaderRecordLength, values.record_length);
  // The digest is taken last, once every field in bytes 0..99 is in place. Any later change to
  // those bytes makes ParseHeader report kDamaged.
  const auto digest = Digest(h);
  std::memcpy(h.data() + kHeaderDigest, digest.data(), digest.size());
  return h;
}

bool HeaderHasVersion(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return false;
  const std::string_view version = Text(bytes, kHeaderVersion, 4);
  return version == kVersionCurrent || version == kVersionLegacy;
}

HeaderState ParseHeader(std::span<const std::uint8_t> bytes, HeaderValues* values) {
  *values = {};
  // A header shorter than 120 bytes, or one with an unknown version, gets the same answer as a bad
  // date.
  if (!HeaderHasVersion(bytes)) return HeaderState::kNoDate;
  if (!ValidDate(Text(bytes, kHeaderDate, 8))) return HeaderState::kNoDate;
  // The format word decides, not the version text: a header with "0200" but a format word of 0 is
  // still kLegacy, and its digest is never checked.
  if (qxpr::LoadLE32(bytes, kHeaderFormat) == 0) return HeaderState::kLegacy;
  const auto digest = Digest(bytes);
  if (std::memcmp(digest.data(), bytes.data() + kHeaderDigest, digest.size()) != 0)
    return HeaderState::kDamaged;
  values->flags = qxpr::LoadLE32(bytes, kHeaderFlags);
  values->minimum_index = qxpr::LoadLE32(bytes, kHeaderMinimumIndex);
  values->record_length = qxpr::LoadLE32(bytes, kHeaderRecordLength);
  // Digits are read up to the first non-digit. Zero bytes there give a base of 0, and a partial
  // run of digits is accepted here, which HeaderMarkedBase would refuse.
  for (char c : Text(bytes, kHeaderBase, 6)) {  // written only for 500K and 1M files
    if (c < '0' || c > '9') break;
    values->nsu_base = values->nsu_base * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return HeaderState::kValid;
}

bool HeaderMarkedBase(std::span<const std::uint8_t> bytes, std::uint32_t* base) {
  *base = 0;
  if (bytes.size() < kHeaderSize) return false;
  // Only the two marks and the six digits are checked. The date, version and digest may be
  // damaged.
  if (Text(bytes, kHeaderMark1, 3) != kMark || Text(bytes, kHeaderMark2, 3) != kMark) return false;
  std::uint32_t value = 0;
  for (char c : Text(bytes, kHeaderBase, 6)) {
    // A non-digit anywhere in the six characters returns false, with *base still 0 from the start
    // of the function.
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *base = value;
  return true;
}

bool LegacyHeader500K(std::span<const std::uint8_t> bytes, std::uint32_t* base) {
  // HeaderMarkedBase has already stored the base. Any base other than 0 or 500000 is reset to 0
  // below.
  if (HeaderMarkedBase(bytes, base) && (*base == 0 || *base == 500000)) return true;
  *base = 0;
  return false;
}

LegacyLengths LegacyRecordLengths(int log_type) {
  struct Row {
    int type;
    LegacyLengths lengths;
  };
  // Each row is {main, extension}. Type 306 lists an extension length of 0, which reads the same
  // as a type that is not listed.
  static constexpr Row kTable[] = {
      {4, {214, 2314}},  {5, {214, 324}},   {21, {214, 535}},  {54, {214, 39}},
      {146, {214, 120}}, {171, {214, 2250}}, {181, {214, 336}}, {194, {335, 111}},
      {206, {214, 141}}, {207, {214, 336}}, {229, {214, 485}}, {265, {565, 41}},
      {271, {214, 203}}, {279, {214, 160}}, {296, {214, 135}}, {297, {214, 214}},
      {302, {214, 214}}, {303, {214, 485}}, {306, {214, 0}},   {307, {282, 150}},
      {308, {214, 150}}, {309, {214, 150}}, {310, {214, 150}},
  };
  for (const Row& r : kTable)
    if (r.type == log_type) return r.lengths;
  // Unlisted types, 0 included, get {0, 0}.
  return {0, 0};
}

}  // namespace nbibllog
