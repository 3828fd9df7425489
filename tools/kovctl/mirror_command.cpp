// `kovctl mirror`: prints the records of a mirror file.
#include "kovctl/mirror_command.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kovctl/audit_command.h"
#include "nbibllog/mirror_record.h"
#include "qxpr/byte_order.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl mirror <file>   print the records of a mirror export or temporary file\n";

// The hub's main record, as far as this command prints it.
constexpr std::size_t kHubMainSize = 214;
// Bytes 210-211 hold the owner module, little-endian. Only records with 329 there get their fields
// printed.
constexpr std::size_t kHubOwnerOffset = 210;
constexpr int kHubModule = 329;

// One printed field. A text field takes up to width bytes at offset. A number field takes the
// single byte at offset and ignores width.
struct HubField {
  const char* label;
  std::size_t offset;
  std::size_t width;
  bool number;  // a byte printed as a number
};
// Every field ends within the first 214 bytes: company's 185+9 is the furthest text end and type's
// byte at 212 the last one read. So the size check in PrintHubRecord covers every read below.
constexpr HubField kHubFields[] = {
    {"terminal", 0, 9, false},  {"route", 9, 3, false},     {"nsu", 12, 7, false},
    {"state", 29, 1, true},     {"subkind", 30, 1, true},   {"response", 38, 2, false},
    {"date", 45, 5, false},     {"time", 50, 7, false},     {"amount", 112, 13, false},
    {"request", 146, 1, true},  {"substate", 147, 1, true}, {"company", 185, 9, false},
    {"type", 212, 1, true},
};

// Text stops at the first NUL or after width bytes, so 'PDV00001' followed by a zero in the 9-byte
// terminal field prints as "PDV00001". A number field prints its byte in decimal, e.g. 220 for
// subkind.
std::string Field(std::span<const std::uint8_t> data, const HubField& f) {
  if (f.number) return std::to_string(data[f.offset]);
  std::string text;
  for (std::size_t i = f.offset; i < f.offset + f.width && data[i] != 0; ++i)
    text += static_cast<char>(data[i]);
  return "\"" + PrintableText(text) + "\"";
}

void PrintHubRecord(std::span<const std::uint8_t> data, std::ostream& out) {
  // Data that is too short or owned by another module prints no second line at all.
  if (data.size() < kHubMainSize || qxpr::LoadLE16(data, kHubOwnerOffset) != kHubModule) return;
  // This space plus each field's leading space starts the line with two spaces, setting it under
  // the record's own line.
  out << " ";
  for (const HubField& f : kHubFields) out << " " << f.label << "=" << Field(data, f);
  out << "\n";
}

void PrintRecord(const nbibllog::MirrorRecordView& r, std::ostream& out) {
  char when[64];
  // time holds seconds, minutes, hours, day, zero-based month and years since 1900 in indexes 0 to
  // 5. For example, {9,8,7,2,0,124} prints 2024-01-02 07:08:09.
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", r.time[5] + 1900,
                r.time[4] + 1, r.time[3], r.time[2], r.time[1], r.time[0]);
  // Any operation other than insert prints as 'rewrite'. 'insert ' carries a trailing space so
  // both words take seven columns.
  out << (r.operation == nbibllog::kMirrorInsert ? "insert " : "rewrite") << " type=" << r.type
      << " written=" << when << " date=" << PrintableText(r.date)
      << " company=" << PrintableText(r.company) << " nsu=" << PrintableText(r.nsu)
      << " data=" << r.data.size() << "\n";
  PrintHubRecord(r.data, out);
}

}  // namespace

int RunMirrorCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  if (args.size() != 1) {
    err << "kovctl mirror: give exactly one file\n" << kUsage;
    return kExitUsage;
  }
  const std::string path(args.front());
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "kovctl mirror: cannot read '" << path << "'\n";
    return kExitFailure;
  }
  // The whole file is read into memory before parsing, and pos advances through it record by
  // record.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t pos = 0;
  nbibllog::MirrorRecordView record;
  QX_RESULT rc;
  while ((rc = nbibllog::ReadMirrorRecord(bytes, &pos, &record)) == QX_OK) PrintRecord(record, out);
  // QX_ENODATA marks a clean end of the bytes. Any other code stops the command with the earlier
  // records already printed, and names the offset left in pos.
  if (rc != QX_ENODATA) {
    err << "kovctl mirror: broken record at offset " << pos << " of '" << path << "'\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kovctl
