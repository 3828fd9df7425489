// `kovctl prods`: makes and fills an installation's configuration database
// <root>/config/prods/prods.db, the database the hub reads groups, merchant descriptions and
// digital-wallet routing from. It is opened the way the hub opens it (no key).
//
//   kovctl prods criar <root> [--patch N] [--protegido]
//   kovctl prods grupo <root> <grupo> [--cnpj <documento>] <empresa>...
//   kovctl prods habilita <root> <rede> [0|1]
//   kovctl prods carteira produto <root> <nome> <id_bandeira> <id_produto>
//   kovctl prods carteira digital <root> <id_bandeira> <id_produto> <codigo>
//   kovctl prods carteira autorizador <root> <codigo> <nome> <rede>
//                                     [<id_bandeira> <id_produto>]...
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl prods` with the arguments that follow "prods". Returns kExitOk when the
// database was made or changed; kExitFailure when it cannot be (an existing file for criar, no
// database for the others, a refused row, an SQLite failure), with nothing of the change kept;
// kExitUsage for a command line not understood (the usage is printed).
int RunProdsCommand(std::span<const std::string_view> args, std::ostream& out,
                    std::ostream& err);

}  // namespace kovctl
