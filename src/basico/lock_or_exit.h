// The module lock of a handler, or the end of the process.
#pragma once

#include "qxpr/mutex.h"

namespace basico {

// Takes (`travar`) or gives back `mutex` for the handler `funcao`. A failing lock or unlock
// leaves the module unable to serialise its work, so it writes "<funcao>: Erro '<error>' no
// lock do Gsemaforo" (or "unlock"; `fim` appended) at level 17 and ends the process with exit
// status 1 at once: standard streams flushed, but no static destructors, which the other
// threads of the process may still be using.
void TravaOuTermina(QX_MUTEX* mutex, const char* funcao, bool travar, const char* fim = "");

}  // namespace basico
