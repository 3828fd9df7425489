// `kovctl instalacao`: lays out a new installation root.
//
//   kovctl instalacao criar <root> [--chave-cofre] [--forcar]
//
// Makes the root's folders (mode 0750), a default config/kovracfg.ini and config/conflog.ini,
// the queue key config/queue.key (mode 0600) and, with --chave-cofre, the key store's key in
// <root>/keystore. A root that already holds any part of an installation is refused; with
// --forcar only what is missing is added: an existing file or folder is never rewritten, and
// the transaction log is never touched.
#pragma once

#include <sys/types.h>

#include <array>
#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// The folders of an installation, parents first: what the hub, its tools and the configuration
// package open under the root. `kovctl instalacao criar` makes them with kInstalacaoModoPasta;
// `kovctl doctor` checks them.
inline constexpr std::array<std::string_view, 12> kInstalacaoPastas{
    "config", "config/empresas", "config/prods", "etc",  "srv",    "log",
    "tmp",    "audit",           "espelho.log",  "erro", "backup", "aplic.win",
};
inline constexpr mode_t kInstalacaoModoPasta = 0750;

// Runs `kovctl instalacao` with the arguments that follow "instalacao". One line per path made
// or kept goes to `out`, complaints and usage mistakes to `err`. Returns kExitOk when the
// installation is complete; kExitFailure when the root already holds an installation (without
// --forcar) or a part cannot be made (what was made so far stays); kExitUsage for an unknown
// sub-command or option or a missing root (the usage is printed).
int RunInstalacaoCommand(std::span<const std::string_view> args, std::ostream& out,
                         std::ostream& err);

}  // namespace kovctl
