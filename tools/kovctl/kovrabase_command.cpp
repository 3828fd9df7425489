// `kovctl kovrabase`: the configuration package's database, read-only.
#include "kovctl/kovrabase_command.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <mbedtls/platform_util.h>

#include "ferlun/database/chave_kovrabase.h"
#include "kovctl/sqlcrip_command.h"

namespace kovctl {
namespace {

// Printed after each usage mistake and when help is asked for.
constexpr std::string_view kUsage =
    "usage: kovctl kovrabase hashes|redes <root>\n"
    "  show what the configuration package stored in <root>/config/kovrabase/kovrabase.db\n"
    "  hashes   the configuration hashes (tables Hash and HashExtra)\n"
    "  redes    the networks whose configurator has run (table Rede)\n";

// One table to print: its title and the query that lists it.
struct Listagem {
  std::string_view titulo;
  std::string_view sql;
};

// The LEFT JOIN keeps Hash rows whose type is absent from TipoConfig; their tipo column prints as
// NULL. Ordering by the first three columns makes the output repeatable.
constexpr Listagem kHashes[] = {
    {"Hash (empresa, rede, id_tipoconfig, tipo, hash)",
     "SELECT h.empresa, h.rede, h.id_tipoconfig, t.nome, h.hash FROM Hash h LEFT JOIN "
     "TipoConfig t ON t.id_tipoconfig = h.id_tipoconfig ORDER BY 1, 2, 3"},
    {"HashExtra (empresa, rede, id_extra, hash)",
     "SELECT empresa, rede, id_extra, hash FROM HashExtra ORDER BY 1, 2, 3"},
};
constexpr Listagem kRedes[] = {
    {"Rede (cod_if, nome)", "SELECT cod_if, nome FROM Rede ORDER BY 1"},
};

// Prints the title, then each row of `l` as its columns separated by tabs (null as "NULL").
// False, with the reason on `err`, when the query fails.
bool Lista(sqlite3* db, const Listagem& l, std::ostream& out, std::ostream& err) {
  sqlite3_stmt* raw = nullptr;
  // The statement is handed over with its length, and the unique_ptr finalizes it on every return
  // path.
  int rc = sqlite3_prepare_v2(db, l.sql.data(), static_cast<int>(l.sql.size()), &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  // The title is printed only when the query prepared.
  if (rc == SQLITE_OK) {
    out << l.titulo << "\n";
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // sqlite3_column_text turns numbers into text, so every column prints the same way.
      for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
        const unsigned char* v = sqlite3_column_text(stmt.get(), i);
        out << (i ? "\t" : "") << (v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      out << "\n";
    }
  }
  // rc reaches SQLITE_DONE only when every row was stepped through. A failed prepare or step ends
  // here with the connection's reason. A database written with another key fails here rather than
  // at open, per the tests.
  if (rc != SQLITE_DONE) {
    err << "kovctl kovrabase: cannot read the database: " << Failure(db) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int RunKovrabaseCommand(std::span<const std::string_view> args, std::ostream& out,
                        std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  const std::string_view sub = args.front();
  if (sub != "hashes" && sub != "redes") {
    err << "kovctl kovrabase: unknown sub-command '" << sub << "'\n" << kUsage;
    return kExitUsage;
  }
  // Exactly the sub-command and one non-empty root are accepted.
  if (args.size() != 2 || args[1].empty()) {
    err << "kovctl kovrabase: give the installation root\n" << kUsage;
    return kExitUsage;
  }
  const std::filesystem::path arquivo =
      std::filesystem::path(args[1]) / "config" / "kovrabase" / "kovrabase.db";
  if (!std::filesystem::is_regular_file(arquivo)) {
    err << "kovctl kovrabase: no database at '" << arquivo.string() << "'\n";
    return kExitFailure;
  }
  // The key is wiped right after the open, before the result is checked, so it does not linger on
  // either path.
  auto chave = ferlun::ChaveCriptoDb();
  std::string why;
  const KeyedDb db = OpenKeyedReadOnly(arquivo.string(), chave, &why);
  mbedtls_platform_zeroize(chave.data(), chave.size());
  if (!db) {
    err << "kovctl kovrabase: " << why << "\n";
    return kExitFailure;
  }
  // sub was already checked to be one of the two names.
  for (const Listagem& l : sub == "hashes" ? std::span<const Listagem>(kHashes)
                                           : std::span<const Listagem>(kRedes)) {
    if (!Lista(db.get(), l, out, err)) return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kovctl
