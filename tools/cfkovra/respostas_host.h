// What the host writes back into the package's writable callbacks: the access mode, the
// current company or group, the selection kind and the group handling, as the command line
// gave them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cfkovra {

// The host's answers; an answer not given leaves the package's text as it is.
struct RespostasHost {
  std::optional<std::string> modo;     // 501: "0", "8" fixed company, "2" read-only
  std::optional<std::string> empresa;  // 301: current company
  std::optional<std::string> grupo;    // 506: current group
  std::optional<std::string> selecao;  // 507: "1" company, "0" group
};

// The text the host writes for callback `codigo`: the answer `respostas` holds for a writable
// code (510, group handling, is always "0"); nothing for the other codes or an answer not given.
std::optional<std::string> RespostaCallBack(const RespostasHost& respostas, std::int32_t codigo);

}  // namespace cfkovra
