// Who may send to the hub's reading queues: the hub's own user, the installation's user and
// the installation's group.
//
// Settings, read from section "Mirvak" of "/kovra/./config/kovracfg.ini" when the reading queue
// is created: UsuarioPermitido (a user name or number; default: the owner of the installation
// root) and GrupoPermitido (a group name or number; default: the group of the installation
// root). The hub's effective user is always allowed.
#pragma once

#include <string>

#include "biblkovra/msg_queue.h"
#include "qxpr/result.h"

namespace basico {

// The user or group id `texto` names: a decimal number, or a name looked up in the system's
// user (`grupo` false) or group (`grupo` true) database. QX_OK with `*id`; QX_ENOENT for an
// empty text, an unknown name or a number out of range (`*id` untouched).
QX_RESULT IdDoNome(const std::string& texto, bool grupo, std::uint32_t* id);

// Fills `*out` with the senders the hub's reading queues take: its effective user, the user
// and group of the settings above. `raiz` is the installation root whose owner gives the
// defaults (the working directory once the module works from its root); when it cannot be
// examined, the hub's own effective user and group stand in. QX_OK, or QX_ENOENT for a setting
// that names no user or group (`*setting` then names it: "UsuarioPermitido" or
// "GrupoPermitido"; `*out` is left as it was).
QX_RESULT RemetentesPermitidos(const char* raiz, QX_MSGQUEUE_SENDERS* out,
                               const char** setting);

}  // namespace basico
