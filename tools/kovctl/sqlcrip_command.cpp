// `kovctl sqlcrip`: looks at an SQLite database as the file layer "qx_sqlcrip" stores it.
#include "kovctl/sqlcrip_command.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/platform_util.h>

#include "ferlun/database/chave_kovrabase.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_layer.h"
#include "sqlcrip/key_api.h"
#include "sqlcrip/key_control.h"
#include "sqlcrip/page_format.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl sqlcrip info <db> [--textkey T | --hexkey H | --kovrabase]\n"
    "  show the page layout of an SQLite database, whether its pages are encrypted, and\n"
    "  whether it reads whole (PRAGMA integrity_check) with the key given\n"
    "  --textkey T   the key as text\n"
    "  --hexkey H    the key as pairs of hexadecimal digits\n"
    "  --kovrabase   the key of the configuration database kovrabase.db\n";

// The key of the command line; wiped when it goes out of scope.
struct Options {
  std::string path;
  std::vector<std::uint8_t> key;
  ~Options() { mbedtls_platform_zeroize(key.data(), key.size()); }
};

std::optional<int> ParseOptions(std::span<const std::string_view> args, Options* o, std::ostream& err) {
  bool have_key = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--kovrabase") {
      if (have_key) {
        err << "kovctl sqlcrip: give one key, with its value\n" << kUsage;
        return kExitUsage;
      }
      have_key = true;
      auto chave = ferlun::ChaveCriptoDb();
      o->key.assign(chave.begin(), chave.end());
      mbedtls_platform_zeroize(chave.data(), chave.size());
    } else if (arg == "--textkey" || arg == "--hexkey") {
      if (have_key || i + 1 >= args.size()) {
        err << "kovctl sqlcrip: give one key, with its value\n" << kUsage;
        return kExitUsage;
      }
      have_key = true;
      const std::string_view value = args[++i];
      if (arg == "--textkey") {
        o->key.assign(value.begin(), value.end());
      } else {
        o->key.assign(value.size() / 2, 0);
        if (!sqlcrip::DecodeHex(value, o->key)) {
          err << "kovctl sqlcrip: --hexkey takes pairs of hexadecimal digits\n";
          return kExitUsage;
        }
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

std::string Failure(sqlite3* db) {
  const std::string_view text = sqlcrip::CodecErrorText(sqlcrip::CodecCodeOf(sqlite3_extended_errcode(db)));
  return text.empty() ? sqlite3_errmsg(db) : std::string(text);
}

KeyedDb OpenKeyedReadOnly(const std::string& path, std::span<const std::uint8_t> key, std::string* why) {
  if (const int rc = sqlcrip::Register(); rc != SQLITE_OK) {
    *why = std::string("cannot register the file layer: ") + sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const int orc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  KeyedDb db(raw);
  if (orc != SQLITE_OK) {
    *why = "cannot open '" + path + "': " + (db ? Failure(db.get()) : sqlite3_errstr(orc));
    return nullptr;
  }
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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "kovctl sqlcrip: cannot read '" << path << "'\n";
    return false;
  }
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  if (in.gcount() != static_cast<std::streamsize>(header.size())) {
    err << "kovctl sqlcrip: '" << path << "' is too short for an SQLite database\n";
    return false;
  }
  const sqlcrip::PageGeometry g = sqlcrip::GeometryOfHeader(header);
  const bool plain = std::memcmp(header.data(), sqlcrip::kPlainMagic.data(), sqlcrip::kPlainMagic.size()) == 0;
  out << "file:        " << path << "\n"
      << "page size:   " << (g.page_size != 0 ? std::to_string(g.page_size) : "not valid") << "\n"
      << "reserved:    " << g.reserved << " bytes per page\n"
      << "encrypted:   " << (plain ? "no" : sqlcrip::IsValidGeometry(g) ? "yes" : "not known (not an SQLite header)")
      << "\n";
  return true;
}

int Info(const Options& o, std::ostream& out, std::ostream& err) {
  if (!DescribeHeader(o.path, out, err)) return kExitFailure;
  std::string why;
  const KeyedDb db = OpenKeyedReadOnly(o.path, o.key, &why);
  if (!db) {
    err << "kovctl sqlcrip: " << why << "\n";
    return kExitFailure;
  }
  sqlite3_stmt* stmt = nullptr;
  std::string result;
  int rc = sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  const std::string failure = rc == SQLITE_ROW ? "" : Failure(db.get());
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) {
    out << "integrity:   not readable: " << failure << "\n";
    return kExitFailure;
  }
  out << "integrity:   " << result << "\n";
  return result == "ok" ? kExitOk : kExitFailure;
}

}  // namespace

int RunSqlcripCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  if (args.front() != "info") {
    err << "kovctl sqlcrip: unknown sub-command '" << args.front() << "'\n" << kUsage;
    return kExitUsage;
  }
  Options options;
  if (const std::optional<int> refused = ParseOptions(args.subspan(1), &options, err)) return *refused;
  return Info(options, out, err);
}

}  // namespace kovctl
