// The message catalogue's fixed table: 754 numbered records of key and original text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ferlun {

// Number of messages; numbers run from 1 to this.
inline constexpr int kNumMensagens = 754;

// One message: the key a translation file names it by, and its original text (UTF-8).
// Message 173 has no use: its key and text are empty, so no translation reaches it.
struct DEF_MSG_MODULOS {
  std::string_view chave;
  std::string_view texto;
};

// The records in number order: entry n - 1 is message n.
using TAB_MSG_MODULOS = std::array<DEF_MSG_MODULOS, kNumMensagens>;

// Returns the fixed table (static storage, never changes).
const TAB_MSG_MODULOS& Tabela_Msg_Modulos();

}  // namespace ferlun
