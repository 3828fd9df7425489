// `kovctl keystore`: creates and shows the key store's key.
#include "kovctl/keystore_command.h"

#include <array>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "protection/os_key_store.h"
#include "qxpr/result.h"

namespace kovctl {
namespace {

// Printed after each usage mistake and when help is asked for.
constexpr std::string_view kUsage =
    "usage: kovctl keystore create [--dir D]   create the key \"Kovra\\Dados\" (RSA 3072)\n"
    "       kovctl keystore show [--dir D]     show the key's file, size and fingerprint\n"
    "The directory is D, else $KOVRA_KEYSTORE_DIR, else <installation root>/keystore.\n";

// The options after the sub-command: only --dir D (or --dir=D).
struct Options {
  std::string dir;  // "" for the directory in effect
};

// Accepts "--dir D" and "--dir=D"; when the option is repeated, the last one wins. A bare "--dir",
// a "--dir" followed by an empty value, "--dir=" with nothing after it, and any other word all
// fall through to "unexpected argument".
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::ostream& err) {
  constexpr std::string_view kDir = "--dir";
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == kDir && i + 1 < args.size() && !args[i + 1].empty()) {
      options.dir = args[++i];
    } else if (arg.starts_with("--dir=") && arg.size() > kDir.size() + 1) {
      options.dir = arg.substr(kDir.size() + 1);
    } else {
      err << "kovctl keystore: unexpected argument '" << arg << "'\n" << kUsage;
      return std::nullopt;
    }
  }
  return options;
}

// Where the key lives: the directory and the key file, for the messages.
struct Place {
  // Fixed buffers for the C key-store API. They are zero-initialised, which the copy at Locate
  // relies on for its terminator.
  std::array<char, PATH_MAX> dir{};
  std::array<char, PATH_MAX> file{};
};

QX_RESULT Locate(const Options& options, Place& place) {
  QX_RESULT rc = QX_OK;
  if (options.dir.empty()) {
    rc = QX_KeyStoreDir(place.dir.data(), place.dir.size());
  } else if (options.dir.size() < place.dir.size()) {
    options.dir.copy(place.dir.data(), options.dir.size());
  } else {
    rc = QX_ENAMETOOLONG;
  }
  if (rc != QX_OK) return rc;
  // The key file's path is derived only after the directory is settled, whichever way it was
  // chosen.
  return QX_KeyStoreKeyPath(place.dir.data(), QX_KEYSTORE_DATA_KEY, place.file.data(),
                            place.file.size());
}

// Joins the bytes as lowercase two-digit hex separated by colons; {0xab, 0x01} gives "ab:01". Four
// chars fit ":xx" plus the terminator.
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::array<char, 4> part{};
    std::snprintf(part.data(), part.size(), i == 0 ? "%02x" : ":%02x", bytes[i]);
    text += part.data();
  }
  return text;
}

// Prints the size and fingerprint of the key at `place`; false when it cannot be opened.
bool DescribeKey(const Place& place, std::ostream& out, std::ostream& err) {
  protection::KeyStoreKey key;
  QX_KEYSTORE_INFO info{};
  // The result is chained, so Info runs only on a key that opened.
  QX_RESULT rc = key.Open(place.dir.data(), QX_KEYSTORE_DATA_KEY);
  if (rc == QX_OK) rc = QX_KeyStoreInfo(key.get(), &info);
  if (rc != QX_OK) {
    // A missing key is described only on out, while any other failure is also reported on err.
    // Both cases return false.
    out << "state:       " << (rc == QX_ENOENT ? "missing" : "not usable") << " ("
        << QX_ErrorName(rc) << "); the hub keeps its data keys in the K1/K2 files\n";
    if (rc != QX_ENOENT) err << "kovctl keystore: cannot open '" << place.file.data() << "'\n";
    return false;
  }
  out << "state:       usable, RSA " << info.bits << " bits\n"
      << "fingerprint: " << Hex(info.fingerprint) << " (SHA-256 of the public key)\n";
  return true;
}

// Reads the new key back through DescribeKey, so a key that was written but cannot be opened still
// ends in kExitFailure.
int Create(const Options& options, std::ostream& out, std::ostream& err) {
  Place place;
  QX_RESULT rc = Locate(options, place);
  if (rc == QX_OK) rc = QX_KeyStoreCreate(place.dir.data(), QX_KEYSTORE_DATA_KEY);
  // QX_EEXIST can come only from the create step, since Locate produces no such code.
  if (rc == QX_EEXIST) {
    err << "kovctl keystore: '" << place.file.data()
        << "' exists; it is never replaced, since every K3 file made for it would be lost\n";
    return kExitFailure;
  }
  if (rc != QX_OK) {
    err << "kovctl keystore: cannot create the key in '" << place.dir.data()
        << "': " << QX_ErrorName(rc) << "\n";
    return kExitFailure;
  }
  out << "created:     " << place.file.data() << "\n";
  return DescribeKey(place, out, err) ? kExitOk : kExitFailure;
}

// The location lines are printed before the key is opened, so they appear even when the key is
// missing.
int Show(const Options& options, std::ostream& out, std::ostream& err) {
  Place place;
  if (const QX_RESULT rc = Locate(options, place); rc != QX_OK) {
    err << "kovctl keystore: no key-store directory: " << QX_ErrorName(rc) << "\n";
    return kExitFailure;
  }
  out << "key:         " << QX_KEYSTORE_DATA_KEY << "\n"
      << "directory:   " << place.dir.data() << "\n"
      << "file:        " << place.file.data() << "\n";
  return DescribeKey(place, out, err) ? kExitOk : kExitFailure;
}

}  // namespace

int RunKeystoreCommand(std::span<const std::string_view> args, std::ostream& out,
                       std::ostream& err) {
  // Help requests and the empty command line end here; the tests expect kExitUsage and the usage
  // for {}. So front() below has a sub-command to read.
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  const std::string_view sub = args.front();
  using Run = int (*)(const Options&, std::ostream&, std::ostream&);
  // The sub-command is chosen before the options are parsed, so an unknown sub-command is reported
  // first.
  const Run run = sub == "create" ? Create : sub == "show" ? Show : nullptr;
  if (run == nullptr) {
    err << "kovctl keystore: unknown sub-command '" << sub << "'\n" << kUsage;
    return kExitUsage;
  }
  // Only the words after the sub-command are options.
  const std::optional<Options> options = ParseOptions(args.subspan(1), err);
  return options ? run(*options, out, err) : kExitUsage;
}

}  // namespace kovctl
