// Who may change things: the operator's level against an operation, and whether the process
// runs with the administrator's rights.
#pragma once

#include <functional>
#include <string>

#include "ferlun/helpers/dialogo.h"

namespace ferlun {

// Gives the current text of a catalogue message by number.
using TextoCatalogo = std::function<std::string(int numero)>;

// Messages of the refusal box.
inline constexpr int kMsgUsuarioNaoAutorizado = 30;
inline constexpr int kMsgSeguranca = 16;

// False when (`operacao` != 0 and `nivel` == 2) or (`operacao` == 1 and `nivel` == 4); true
// otherwise.
bool VerPrivilegio(int operacao, int nivel);

// VerPrivilegio(`operacao`, `nivel`); when refused, first shows through `dialogo` an error box
// with the text of message 30 and the caption of message 16 (both from `texto`). `aplicacao`
// does not change the answer.
bool VerPrivilegioEx(ServicoDialogo& dialogo, const TextoCatalogo& texto, int aplicacao,
                     int operacao, int nivel);

// True when the process's effective user is root.
bool EstaExecutandoComoAdm();

}  // namespace ferlun
