// `kovctl status`: prints the status message files of a folder.
#include "kovctl/status_command.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "basico/status_message.h"
#include "kovctl/audit_command.h"

namespace kovctl {
namespace {

// MessageNumber accepts only the exact form: "arq_" plus 4 digits plus ".msg" is 12 characters.
// For example, "arq_1.msg" fails the length check and "arq_0004.tmp" fails the suffix check. The
// matching is case-sensitive and the result lies in 0..9999.
constexpr std::string_view kUsage =
    "usage: kovctl status <folder>   print the status messages waiting in a folder\n";

// The number of a message file name "arq_NNNN.msg", or -1 for any other name.
int MessageNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "arq_";
  constexpr std::string_view kSuffix = ".msg";
  if (name.size() != kPrefix.size() + 4 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return -1;
  }
  int number = 0;
  for (const char c : name.substr(kPrefix.size(), 4)) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// A field of the file: its bytes up to the first zero byte.
std::string_view Field(const std::string& bytes, std::size_t offset, std::size_t width) {
  // The caller has already checked that the file is QX_STATUS_ARQUIVO bytes long, so offset +
  // width stays inside `bytes`. A field with no zero byte is taken at its full width.
  const std::string_view field(bytes.data() + offset, width);
  return field.substr(0, field.find('\0'));
}

}  // namespace

int RunStatusCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err) {
  // AnswerHelp returns an exit code only when it has handled a help request itself.
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  if (args.size() != 1) {
    err << "kovctl status: give exactly one folder\n" << kUsage;
    return kExitUsage;
  }
  const std::filesystem::path folder(args.front());
  std::vector<std::pair<int, std::filesystem::path>> files;
  std::error_code ec;
  // The error_code forms keep a folder that cannot be listed from throwing. The loop stops at the
  // first error, which is then reported below.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const int number = MessageNumber(it->path().filename().string());
    // Names of any other form are skipped without a word.
    if (number >= 0) files.emplace_back(number, it->path());
  }
  if (ec) {
    err << "kovctl status: cannot list '" << folder.string() << "': " << ec.message() << "\n";
    return kExitFailure;
  }
  // Files are sorted by number, whatever order the directory lists them in. A file name is unique
  // in its folder, so numbers never tie.
  std::sort(files.begin(), files.end());
  if (files.empty()) out << "no message files\n";

  // One bad file does not stop the rest. It only turns the exit code into a failure.
  int status = kExitOk;
  for (const auto& [number, path] : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      err << "kovctl status: cannot read '" << path.string() << "'\n";
      status = kExitFailure;
      continue;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() != QX_STATUS_ARQUIVO) {
      err << "kovctl status: '" << path.filename().string() << "' has " << bytes.size()
          << " bytes, not " << QX_STATUS_ARQUIVO << "\n";
      status = kExitFailure;
      continue;
    }
    // The number is zero-padded to 4 digits. The fill is then reset to a space so the name is
    // left-aligned and space-padded to QX_STATUS_NOME_MAX, and std::right is restored afterwards.
    // setw only pads: an escaped name longer than the width is printed whole.
    out << std::setw(4) << std::setfill('0') << number << std::setfill(' ') << "  "
        << std::left << std::setw(QX_STATUS_NOME_MAX)
        << PrintableText(Field(bytes, 0, QX_STATUS_NOME_MAX)) << std::right << "  "
        << PrintableText(Field(bytes, QX_STATUS_NOME_MAX, QX_STATUS_TEXTO_MAX)) << "\n";
  }
  return status;
}

}  // namespace kovctl
