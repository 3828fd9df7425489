// `kovctl keystore`: creates and shows the key store's key "Kovra\Dados".
//
//   kovctl keystore create [--dir D]   makes the RSA-3072 key (never replaces one)
//   kovctl keystore show [--dir D]     tells where the key is and whether it is usable
//
// Without --dir the directory in effect is used ($KOVRA_KEYSTORE_DIR, else
// <installation root>/keystore).
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Runs `kovctl keystore` with the arguments that follow "keystore". Results go to `out`,
// complaints and usage mistakes to `err`. Returns kExitOk; kExitFailure when the key cannot be
// created (it exists, the directory cannot be written, ...) or, for show, when there is no
// usable key; kExitUsage for an unknown sub-command or option (the usage is printed).
int RunKeystoreCommand(std::span<const std::string_view> args, std::ostream& out,
                       std::ostream& err);

}  // namespace kovctl
