// `kovctl sqlcrip`: looks at an SQLite database as the file layer "qx_sqlcrip" stores it.
#include "kovctl/sqlcrip_command.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/platform_util.h>

#include "ferlun/database/chave_kovrabase.h"
#include "qxpr/random.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"
#include "sqlcrip/key_control.h"
#include "sqlcrip/page_codec.h"
#include "sqlcrip/page_format.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl sqlcrip info <db> [KEY]\n"
    "  show the page layout of an SQLite database, whether its pages are encrypted, and\n"
    "  whether it reads whole (PRAGMA integrity_check) with the key given; KEY is one of\n"
    "  --keyfile F       the key as text: the first line of file F ('-': standard input)\n"
    "  --hexkeyfile F    the same, as pairs of hexadecimal digits\n"
    "  --keyenv V        the key as text: the value of environment variable V\n"
    "  --hexkeyenv V     the same, as pairs of hexadecimal digits\n"
    "  --kovrabase       the key of the configuration database kovrabase.db\n"
    "  --textkey T, --hexkey H   the key on the command line (for tests: every user of the\n"
    "                    machine sees it in the process list)\n";

// This warning is printed on err each time --textkey or --hexkey supplies the key, even when the
// key is then accepted.
constexpr std::string_view kCommandLineKeyWarning =
    "kovctl sqlcrip: warning: a key on the command line is seen by every user of this machine "
    "(ps); give it with --keyfile, --keyenv or standard input\n";

// Text that holds key material for a moment: wiped when it goes out of scope.
class SecretText {
 public:
  SecretText() = default;
  // mbedtls_platform_zeroize is used so the wipe of the held text is not dropped as a dead store.
  ~SecretText() { mbedtls_platform_zeroize(text_.data(), text_.size()); }
  // Copying is deleted so the key text lives in this one object, which is wiped when it goes out
  // of scope.
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  std::string& get() { return text_; }

 private:
  std::string text_;
};

// The key of the command line; wiped when it goes out of scope.
struct Options {
  std::string path;
  std::vector<std::uint8_t> key;
  // Only the key is wiped on destruction; the path is left as it is.
  ~Options() { mbedtls_platform_zeroize(key.data(), key.size()); }
};

// Where a key option takes its value from.
enum class KeySource { kArgument, kFile, kEnvironment };

// Each KeyOption is one row of kKeyOptions: the flag, where its value comes from, and whether that
// value is read as hexadecimal.
struct KeyOption {
  std::string_view flag;
  KeySource source;
  bool hex;
};

// ParseOptions looks flags up in this table. --kovrabase is not in it, because it takes no value
// and is handled on its own.
constexpr std::array kKeyOptions = {
    KeyOption{"--keyfile", KeySource::kFile, false},          KeyOption{"--hexkeyfile", KeySource::kFile, true},
    KeyOption{"--keyenv", KeySource::kEnvironment, false},    KeyOption{"--hexkeyenv", KeySource::kEnvironment, true},
    KeyOption{"--textkey", KeySource::kArgument, false},      KeyOption{"--hexkey", KeySource::kArgument, true},
};

// Reads the first line of `in` (without its line end: "\n" or "\r\n") into `*text`. False when
// nothing could be read.
bool ReadKeyLine(std::istream& in, std::string* text) {
  // An empty first line still counts as read and gives an empty text. False is returned only when
  // the input holds nothing at all. A last line with no line end is kept, so "abc\r\n" and "abc"
  // both give "abc".
  if (!std::getline(in, *text) && text->empty()) return false;
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return true;
}

// Reads the text of key option `option` whose value is `value` into `*text`. nullopt, or the
// exit status with the reason on `err`.
std::optional<int> ReadKeyText(const KeyOption& option, std::string_view value, std::string* text,
                               std::ostream& err) {
  switch (option.source) {
    case KeySource::kArgument:
      err << kCommandLineKeyWarning;
      text->assign(value);
      return std::nullopt;
    case KeySource::kEnvironment: {
      const std::string name(value);
      const char* env = std::getenv(name.c_str());
      if (env == nullptr) {
        err << "kovctl sqlcrip: the environment variable '" << name << "' is not set\n";
        return kExitUsage;
      }
      text->assign(env);
      return std::nullopt;
    }
    case KeySource::kFile: {
      // The value "-" reads one line from standard input, so the key never appears on the command
      // line.
      if (value == "-") {
        if (ReadKeyLine(std::cin, text)) return std::nullopt;
        err << "kovctl sqlcrip: no key on standard input\n";
        return kExitFailure;
      }
      std::ifstream in{std::string(value)};
      // A folder is refused explicitly, because opening it as a stream need not fail.
      if (in && !std::filesystem::is_directory(std::string(value)) && ReadKeyLine(in, text)) return std::nullopt;
      err << "kovctl sqlcrip: cannot read the key file '" << value << "'\n";
      return kExitFailure;
    }
  }
  // This is reached only if `source` holds a value outside the three cases above.
  return kExitFailure;
}

// Sets `o->key` from key option `option` with value `value`. nullopt, or the exit status.
std::optional<int> TakeKey(const KeyOption& option, std::string_view value, Options* o, std::ostream& err) {
  // The text is read into a SecretText, so it is wiped on every return from here, refusals
  // included.
  SecretText text;
  if (const std::optional<int> refused = ReadKeyText(option, value, &text.get(), err)) return refused;
  if (!option.hex) {
    o->key.assign(text.get().begin(), text.get().end());
    return std::nullopt;
  }
  // The key is sized to half the text before decoding, so "a1b2" gives two bytes. If DecodeHex
  // refuses the text, that becomes kExitUsage.
  o->key.assign(text.get().size() / 2, 0);
  if (!sqlcrip::DecodeHex(text.get(), o->key)) {
    err << "kovctl sqlcrip: " << option.flag << " takes pairs of hexadecimal digits\n";
    return kExitUsage;
  }
  return std::nullopt;
}

// Reads every argument after "info". At most one key option is allowed, in any position, plus
// exactly one path that does not start with "--". A second key, a second path or an unknown flag
// is a usage error.
std::optional<int> ParseOptions(std::span<const std::string_view> args, Options* o, std::ostream& err) {
  bool have_key = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto key_option = std::find_if(kKeyOptions.begin(), kKeyOptions.end(),
                                         [arg](const KeyOption& k) { return k.flag == arg; });
    if (arg == "--kovrabase" || key_option != kKeyOptions.end()) {
      // A second key option, or a value-taking flag given as the last argument, is refused before
      // any key is read.
      if (have_key || (arg != "--kovrabase" && i + 1 >= args.size())) {
        err << "kovctl sqlcrip: give one key, with its value\n" << kUsage;
        return kExitUsage;
      }
      have_key = true;
      if (arg == "--kovrabase") {
        // The kovrabase key is copied into o->key and the local copy is wiped at once.
        auto chave = ferlun::ChaveCriptoDb();
        o->key.assign(chave.begin(), chave.end());
        mbedtls_platform_zeroize(chave.data(), chave.size());
      } else if (const std::optional<int> refused = TakeKey(*key_option, args[++i], o, err)) {
        return refused;
      }
    } else if (o->path.empty() && !arg.empty() && !arg.starts_with("--")) {
      o->path = arg;
    } else {
      err << "kovctl sqlcrip: unexpected argument '" << arg << "'\n" << kUsage;
      return kExitUsage;
    }
  }
  if (o->path.empty()) {
    err << "kovctl sqlcrip: no database named\n" << kUsage;
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

// Turns the connection's last failure into text. A read-only open that finds a hot journal gets
// advice of its own; a code that CodecCodeOf maps to sqlcrip text gets that text; anything else
// gets SQLite's own message.
std::string Failure(sqlite3* db) {
  const int rc = sqlite3_extended_errcode(db);
  if (rc == SQLITE_READONLY_ROLLBACK) {
    // "<db>" is used in the message when SQLite reports no file name for "main".
    const char* name = sqlite3_db_filename(db, "main");
    const std::string journal = std::string(name != nullptr ? name : "<db>") + "-journal";
    return "a hot journal ('" + journal + "') is left by a write that was interrupted: open the database "
           "read-write once, with its key, so that it is rolled back (never delete the journal)";
  }
  const std::string_view text = sqlcrip::CodecErrorText(sqlcrip::CodecCodeOf(rc));
  // An empty CodecErrorText means the code has no sqlcrip text, so SQLite's message is used
  // instead.
  return text.empty() ? sqlite3_errmsg(db) : std::string(text);
}

// Each "error code N" in the message is replaced by the sqlcrip text for N when there is one; all
// other text is kept as it is. For example, "page 3: error code=N" becomes "page 3: " followed by
// that text.
std::string WithCodecTexts(std::string_view text) {
  std::string result;
  for (;;) {
    const std::size_t at = text.find("error code");
    if (at == std::string_view::npos) break;
    std::size_t digits = at + std::string_view("error code").size();
    // One "=" or one space is allowed between the words and the digits.
    if (digits < text.size() && (text[digits] == '=' || text[digits] == ' ')) ++digits;
    std::size_t end = digits;
    while (end < text.size() && end - digits < 10 && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    int rc = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + end, rc);
    const std::string_view codec_text = ec == std::errc{} && ptr == text.data() + end
                                            ? sqlcrip::CodecErrorText(sqlcrip::CodecCodeOf(rc))
                                            : std::string_view{};
    // With no text for this number, the output is copied up to the digits and the search resumes
    // after them, so the same "error code" is not found again.
    if (codec_text.empty()) {
      result.append(text.substr(0, digits));
      text.remove_prefix(digits);
      continue;
    }
    // This replaces everything from "error code" through its digits with the codec text.
    result.append(text.substr(0, at)).append(codec_text);
    text.remove_prefix(end);
  }
  result.append(text);
  return result;
}

// Opens the database read-only and, when a key is given, applies it to "main" before any query
// runs. On failure it returns null with the reason in *why.
KeyedDb OpenKeyedReadOnly(const std::string& path, std::span<const std::uint8_t> key, std::string* why) {
  if (const int rc = sqlcrip::Register(); rc != SQLITE_OK) {
    *why = std::string("cannot register the file layer: ") + sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const int orc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // The handle is wrapped before orc is checked. sqlite3_open_v2 can return a handle even when it
  // fails, and that handle carries the error message used below.
  KeyedDb db(raw);
  if (orc != SQLITE_OK) {
    *why = "cannot open '" + path + "': " + (db ? Failure(db.get()) : sqlite3_errstr(orc));
    return nullptr;
  }
  // An empty key leaves the database unkeyed, which is how a plain file is opened.
  if (!key.empty() && sqlcrip::Key(db.get(), "main", key) != SQLITE_OK) {
    *why = "cannot set the key: " + Failure(db.get());
    return nullptr;
  }
  return db;
}

namespace {

// Prints what the header states. False when the file cannot be read or is too short to hold one.
bool DescribeHeader(const std::string& path, std::ostream& out, std::ostream& err) {
  std::array<std::uint8_t, sqlcrip::kHeaderSize> header{};
  std::error_code ec;
  // A folder is refused before opening, because opening it as a stream need not fail.
  if (std::filesystem::is_directory(path, ec)) {
    err << "kovctl sqlcrip: '" << path << "' is a folder, not a database file\n";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "kovctl sqlcrip: cannot read '" << path << "'\n";
    return false;
  }
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  // A file holding fewer than kHeaderSize bytes is refused before the header is decoded.
  if (in.gcount() != static_cast<std::streamsize>(header.size())) {
    err << "kovctl sqlcrip: '" << path << "' is too short for an SQLite database\n";
    return false;
  }
  const sqlcrip::PageGeometry g = sqlcrip::GeometryOfHeader(header);
  // A file that starts with the plain magic is unencrypted. Otherwise, a valid geometry is
  // reported as encrypted and an invalid one as not known.
  const bool plain = std::memcmp(header.data(), sqlcrip::kPlainMagic.data(), sqlcrip::kPlainMagic.size()) == 0;
  out << "file:        " << path << "\n"
      << "page size:   " << (g.page_size != 0 ? std::to_string(g.page_size) : "not valid") << "\n"
      << "reserved:    " << g.reserved << " bytes per page\n"
      << "encrypted:   " << (plain ? "no" : sqlcrip::IsValidGeometry(g) ? "yes" : "not known (not an SQLite header)")
      << "\n";
  return true;
}

// How many failing pages CheckPages names.
constexpr std::uint32_t kMaxListed = 10;

// Checks the tag of every page of keyed file `path` under `key`, naming the pages that fail it
// (the first kMaxListed) and counting them. True when every page passes; a plain file, or no
// key, is not checked (true).
bool CheckPages(const std::string& path, std::span<const std::uint8_t> key, std::ostream& out) {
  // The header is read again here. Info calls this only after DescribeHeader has refused folders,
  // unreadable files and files too short for a header.
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, sqlcrip::kHeaderSize> header{};
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  const sqlcrip::PageGeometry g = sqlcrip::GeometryOfHeader(header);
  const bool plain = std::memcmp(header.data(), sqlcrip::kPlainMagic.data(), sqlcrip::kPlainMagic.size()) == 0;
  std::unique_ptr<sqlcrip::PageCodec> codec;
  // Any failure to set up the codec counts as passing, and the integrity check that follows
  // reports on the database as SQLite reads it.
  if (plain || key.empty() || !sqlcrip::IsValidGeometry(g) ||
      sqlcrip::PageCodec::Create(QX_CryptoEntropy, nullptr, &codec) != 0 || codec->SetKey(key) != 0 ||
      codec->Configure(g) != 0) {
    return true;
  }
  // Reading restarts at byte 0, so page 1 is counted along with every later page.
  in.seekg(0);
  std::vector<std::uint8_t> stored(g.page_size);
  std::vector<std::uint8_t> page(g.page_size);
  std::uint32_t pages = 0;
  std::uint32_t failed = 0;
  // The file is read in page-sized blocks. A short block at the end stops the loop and is not
  // counted.
  while (in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size()))) {
    ++pages;
    // A result of 0 means the tag matched; the decrypted page is only scratch space.
    if (codec->Decrypt(stored, page) == 0) continue;
    if (++failed <= kMaxListed) {
      out << "damaged:     page " << pages << ": " << sqlcrip::CodecErrorText(sqlcrip::kErrorPageTag) << "\n";
    }
  }
  // page held decrypted contents, so it is wiped. stored held only bytes as they are in the file.
  mbedtls_platform_zeroize(page.data(), page.size());
  if (failed > kMaxListed) out << "damaged:     " << failed - kMaxListed << " more pages\n";
  out << "pages:       " << pages << " in the file, " << failed << " failing their tag"
      << (failed == pages && pages > 0 ? " (all of them: a wrong key?)" : "") << "\n";
  return failed == 0;
}

int Info(const Options& o, std::ostream& out, std::ostream& err) {
  if (!DescribeHeader(o.path, out, err)) return kExitFailure;
  // The integrity check still runs when page tags fail, and both results decide the exit status.
  const bool pages_pass = CheckPages(o.path, o.key, out);
  std::string why;
  const KeyedDb db = OpenKeyedReadOnly(o.path, o.key, &why);
  if (!db) {
    err << "kovctl sqlcrip: " << why << "\n";
    return kExitFailure;
  }
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> rows;
  // Each row of integrity_check is either one problem or a single "ok". Codec error codes in the
  // rows are turned into text.
  int rc = sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.push_back(WithCodecTexts(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
    // rc is reset to SQLITE_OK so the loop steps again. SQLITE_DONE ends it cleanly; any other
    // code is a failure.
    rc = SQLITE_OK;
  }
  // The failure text is taken before sqlite3_finalize runs on the statement.
  const std::string failure = rc == SQLITE_DONE ? "" : Failure(db.get());
  sqlite3_finalize(stmt);
  // A check that returns no rows at all is treated like one that could not be read.
  if (rc != SQLITE_DONE || rows.empty()) {
    out << "integrity:   not readable: " << failure << "\n";
    return kExitFailure;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) out << (i == 0 ? "integrity:   " : "             ") << rows[i] << "\n";
  // Success needs both a first row of "ok" and every page tag passing.
  return rows.front() == "ok" && pages_pass ? kExitOk : kExitFailure;
}

}  // namespace

int RunSqlcripCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  // args.front() relies on AnswerHelp having returned for an empty argument list.
  if (args.front() != "info") {
    err << "kovctl sqlcrip: unknown sub-command '" << args.front() << "'\n" << kUsage;
    return kExitUsage;
  }
  Options options;
  // Whatever this call returns, the destructor of `options` wipes any key that was read into it.
  if (const std::optional<int> refused = ParseOptions(args.subspan(1), &options, err)) return *refused;
  return Info(options, out, err);
}

}  // namespace kovctl
