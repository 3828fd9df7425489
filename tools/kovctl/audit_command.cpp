// `kovctl audit`: prints the records of an audit file.
#include "kovctl/audit_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "basico/audit.h"
#include "qxpr/byte_order.h"
#include "qxpr/result.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl audit <file>   print the records of an audit file\n";

constexpr std::size_t kBytesPerLine = 16;
// Time, kind and the blanks after them: where the data of a record starts on its line.
constexpr std::size_t kIndent = 15;

bool IsDump(std::uint8_t kind) {
  return kind == '1' || kind == '2' || kind == '5' || kind == '6';
}

std::string KindLabel(std::uint8_t kind) {
  if (kind > ' ' && kind < 0x7F) return std::string("'") + static_cast<char>(kind) + "'";
  return std::to_string(kind);
}

// A text record: one line, continued on indented lines at each newline; the newline that ends
// most texts is not printed again.
void PrintText(std::string_view text, std::ostream& out) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out << PrintableText(text.substr(start, end - start)) << "\n";
    if (end == std::string_view::npos) return;
    out << std::string(kIndent, ' ');
    start = end + 1;
  }
}

// A dump: its size, then 16 bytes a line in hex with the printable characters beside.
void PrintDump(std::span<const std::uint8_t> data, std::ostream& out) {
  out << data.size() << " bytes\n";
  for (std::size_t at = 0; at < data.size(); at += kBytesPerLine) {
    const std::span<const std::uint8_t> line =
        data.subspan(at, std::min(kBytesPerLine, data.size() - at));
    std::array<char, 24> offset;  // room for any size_t in hex
    std::snprintf(offset.data(), offset.size(), "%04zx ", at);
    std::string hex, chars;
    for (std::uint8_t b : line) {
      std::array<char, 4> digits;
      std::snprintf(digits.data(), digits.size(), " %02x", b);
      hex += digits.data();
      chars += b >= ' ' && b < 0x7F ? static_cast<char>(b) : '.';
    }
    hex.resize(kBytesPerLine * 3, ' ');
    out << std::string(kIndent, ' ') << offset.data() << hex << "  |" << chars << "|\n";
  }
}

void PrintRecord(const basico::AuditRecordView& r, std::ostream& out) {
  std::string kind = KindLabel(r.kind);
  kind.resize(kIndent - r.time.size() - 2, ' ');
  out << r.time << "  " << kind;
  if (IsDump(r.kind)) {
    PrintDump(r.data, out);
  } else {
    PrintText(std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()), out);
  }
}

// Reads the next record (length field and the bytes it counts) into `record`. False at the
// end of the file; `*broken` tells whether the file ended inside a record.
bool ReadRecord(std::istream& in, std::vector<std::uint8_t>& record, bool* broken) {
  *broken = false;
  std::array<std::uint8_t, 2> length{};
  in.read(reinterpret_cast<char*>(length.data()), length.size());
  if (in.gcount() == 0) return false;
  if (in.gcount() != 2) {
    *broken = true;
    return false;
  }
  const std::size_t rest = qxpr::LoadLE16(length, basico::kAuditOffLength);
  record.resize(2 + rest);
  std::copy(length.begin(), length.end(), record.begin());
  in.read(reinterpret_cast<char*>(record.data() + 2), static_cast<std::streamsize>(rest));
  if (static_cast<std::size_t>(in.gcount()) != rest) {
    *broken = true;
    return false;
  }
  return true;
}

}  // namespace

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < ' ' || b == 0x7F) {
      std::array<char, 5> escaped;
      std::snprintf(escaped.data(), escaped.size(), "\\x%02x", b);
      text += escaped.data();
    } else {
      text += c;
    }
  }
  return text;
}

int RunAuditCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  if (args.size() != 1) {
    err << "kovctl audit: give exactly one file\n" << kUsage;
    return kExitUsage;
  }
  const std::string path(args.front());
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "kovctl audit: cannot read '" << path << "'\n";
    return kExitFailure;
  }
  std::vector<std::uint8_t> record;
  std::size_t offset = 0;
  bool broken = false;
  while (ReadRecord(in, record, &broken)) {
    std::size_t pos = 0;
    basico::AuditRecordView view;
    if (basico::AuditLeRegistro(record, &pos, &view) != QX_OK) {
      broken = true;
      break;
    }
    PrintRecord(view, out);
    offset += record.size();
  }
  if (broken) {
    err << "kovctl audit: broken record at offset " << offset << " of '" << path << "'\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kovctl
