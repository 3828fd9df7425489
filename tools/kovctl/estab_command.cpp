// `kovctl estab`: what the hub's acquirer establishment registry reads.
#include "kovctl/estab_command.h"

#include <array>
#include <filesystem>
#include <string>

#include "qxpr/path_find.h"
#include "siteconf/establishment_registry.h"

namespace kovctl {
namespace {

// Printed after every usage error except a malformed company code, which gets its own message
// without it.
constexpr std::string_view kUsage =
    "usage: kovctl estab <root> <network> <company>\n"
    "  print the establishment code the hub reads for <company> on acquirer <network>\n"
    "  (e.g. 229: <root>/config/empresas/<company>/dorn.ini, [geral] codigoestabelecimento;\n"
    "  the company's code in any case, folder and file names found in any case)\n";

// Whether the registry has a reader for `rede`.
bool RedeConhecida(int rede) {
  // A linear scan: the network is known only if some registry entry has exactly that number.
  for (const BK_EstabRede& r : siteconf::RedesConhecidas()) {
    if (r.rede == rede) return true;
  }
  return false;
}

}  // namespace

int RunEstabCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err) {
  // When AnswerHelp returns a status, the command stops with it.
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  // An empty root or company is a usage error here; an empty network falls through to the network
  // check.
  if (args.size() != 3 || args[0].empty() || args[2].empty()) {
    err << "kovctl estab: give the installation root, the network and the company\n" << kUsage;
    return kExitUsage;
  }
  int rede = 0;
  // PositiveNumber rejects input like "22x" before the registry is consulted, and both failures
  // give the same message.
  if (!PositiveNumber(args[1], &rede) || !RedeConhecida(rede)) {
    err << "kovctl estab: network '" << args[1]
        << "' has no establishment code in the registry\n"
        << kUsage;
    return kExitUsage;
  }
  // The company is checked before the root is touched, so a code such as "LOJA/001" never becomes
  // part of a path.
  if (!qxpr::IsCompanyCode(args[2])) {
    err << "kovctl estab: company '" << args[2]
        << "' is not a company code (8 letters or digits)\n";
    return kExitUsage;
  }
  const std::string raiz(args[0]);
  // The lookup and every message below use this canonical spelling rather than the argument as
  // typed.
  const std::string empresa = qxpr::CanonicalCompanyCode(args[2]);
  std::error_code ec;
  // With the error_code overload is_directory does not throw, and any error counts as no root.
  if (!std::filesystem::is_directory(raiz, ec)) {
    err << "kovctl estab: no installation root at '" << raiz << "'\n";
    return kExitFailure;
  }
  // Zero-filled, twice the longest code's length, so a 32-character code and its terminator fit.
  std::array<char, 64> codigo{};  // the longest code is 32 characters
  const QX_RESULT rc = siteconf::LeCodigoEstabelecimentoEm(raiz.c_str(), rede, empresa.c_str(),
                                                           codigo.data(), codigo.size());
  // A missing folder or file and a file without the key both come out as no code.
  if (rc == QX_ENODATA || rc == QX_ENOENT) {
    err << "kovctl estab: company '" << empresa << "' has no establishment code on network "
        << rede << "\n";
    return kExitFailure;
  }
  // The case-insensitive lookup found two candidates, such as loja0005 and Loja0005.
  if (rc == QX_ENOTUNIQ) {
    err << "kovctl estab: company '" << empresa << "' has two folders or files on network "
        << rede << " whose names differ only in case; keep one under " << raiz
        << "/config\n";
    return kExitFailure;
  }
  if (rc != QX_OK) {
    err << "kovctl estab: cannot read the establishment code of company '" << empresa
        << "' on network " << rede << " (" << QX_ErrorName(rc) << ")\n";
    return kExitFailure;
  }
  // Only this path writes to out; every failure leaves it empty.
  out << codigo.data() << "\n";
  return kExitOk;
}

}  // namespace kovctl
