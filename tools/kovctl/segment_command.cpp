// `kovctl segmento`: one value of a segment file.
#include "kovctl/segment_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "basico/scrambled_ini.h"
#include "qxpr/inifile.h"

namespace kovctl {
namespace {

// This text is printed after every usage complaint, and AnswerHelp uses it for help requests.
constexpr std::string_view kUsage =
    "usage: kovctl segmento ler <file> <section> <key> [--chave K]\n"
    "       kovctl segmento escrever <file> <section> <key> <value> [--chave K]\n"
    "K is the file's key (at least 8 characters, the first 8 used; default 47205913).\n";

// Longest value read.
constexpr std::size_t kValueSize = 65536;

// Only ASCII A to Z are folded; every other byte must match exactly. For example, "redes" matches
// "REDES", which the test relies on.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// True when `section` of the opened file `file` lists `key`.
bool HasKey(const std::string& file, const std::string& section, std::string_view key) {
  // With no key name, the buffer is read as a run of NUL-ended key names. The walk stops at the
  // returned length or at an empty name, whichever comes first.
  std::string names(kValueSize, '\0');
  const std::size_t n =
      QX_InifileGetString(section.c_str(), nullptr, "", names.data(), names.size(), file.c_str());
  for (std::size_t at = 0; at < n && names[at] != '\0';) {
    const std::string_view name(names.data() + at);
    if (SameName(name, key)) return true;
    at += name.size() + 1;
  }
  return false;
}

// Read access is tested only for ler, since escrever may create a missing file.
bool Readable(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int Usage(std::ostream& err, std::string_view complaint) {
  err << "kovctl segmento: " << complaint << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int RunSegmentCommand(std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err) {
  // AnswerHelp returns early for help requests, and args.front() below depends on it having
  // handled an empty argument list.
  if (const std::optional<int> help = AnswerHelp(args, kUsage, out, err)) return *help;
  const std::string_view sub = args.front();
  if (sub != "ler" && sub != "escrever") return Usage(err, "unknown sub-command");
  std::vector<std::string_view> positional;
  // --chave may appear anywhere after the sub-command. Every other argument not starting with "--"
  // is positional, in the order file, section, key and, for escrever, value.
  std::string_view key = BK_INICIFRADA_CHAVE;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--chave") {
      if (!OptionValue(args, &i, "segmento", err, &key)) return Usage(err, "missing key");
    } else if (args[i].starts_with("--")) {
      return Usage(err, "unknown option " + std::string(args[i]));
    } else {
      positional.push_back(args[i]);
    }
  }
  // ler takes file, section and key; escrever also takes the value, so it needs 4 positionals.
  const std::size_t wanted = sub == "ler" ? 3 : 4;
  if (positional.size() != wanted) return Usage(err, "wrong number of arguments");
  // Longer keys are accepted, and only their first BK_INICIFRADA_TAM_CHAVE characters count.
  if (key.size() < BK_INICIFRADA_TAM_CHAVE) {
    return Usage(err, "the file key needs at least 8 characters");
  }
  const std::string file(positional[0]);
  const std::string section(positional[1]);
  const std::string name(positional[2]);
  const std::string file_key(key);
  if (sub == "ler" && !Readable(file)) {
    err << "kovctl segmento: cannot read " << file << "\n";
    return kExitFailure;
  }
  // Both sub-commands open the file under its key here, before the QX_Inifile calls address the
  // same path.
  if (const QX_RESULT rc = BK_IniCifradaAbre(file.c_str(), file_key.c_str()); rc != QX_OK) {
    err << "kovctl segmento: cannot open " << file << " (" << rc << ")\n";
    return kExitFailure;
  }
  if (sub == "escrever") {
    const std::string value(positional[3]);
    // Only a return of 1 counts as written. The test expects a value containing a line break to
    // fail at this point.
    if (QX_InifileWriteString(section.c_str(), name.c_str(), value.c_str(), file.c_str()) != 1) {
      err << "kovctl segmento: cannot write [" << section << "] " << name << " of " << file << "\n";
      return kExitFailure;
    }
    return kExitOk;
  }
  // The key is checked first, so a missing key fails instead of printing the empty default value.
  if (!HasKey(file, section, name)) {
    err << "kovctl segmento: no [" << section << "] " << name << " in " << file << "\n";
    return kExitFailure;
  }
  std::string value(kValueSize, '\0');
  // The string is resized to the length returned, so the unused NULs of the 64 KiB buffer are not
  // printed.
  value.resize(QX_InifileGetString(section.c_str(), name.c_str(), "", value.data(), value.size(),
                                   file.c_str()));
  out << value << "\n";
  return kExitOk;
}

}  // namespace kovctl
