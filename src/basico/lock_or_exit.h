// The module lock of a handler, or the end of the process.
#pragma once

#include "qxpr/mutex.h"

namespace basico {

// Ends the process with exit status `status` at once: standard streams flushed, but no static
// destructors, which the other threads of the process (receiving threads, the scheduler, the
// warm-up) may still be using. Every fatal end of the module once threads exist goes this way.
[[noreturn]] void EncerraProcesso(int status);

// Takes (`travar`) or gives back `mutex` for the handler `funcao`. A failing lock or unlock
// leaves the module unable to serialise its work, so it writes "<funcao>: Erro '<error>' no
// lock do Gsemaforo" (or "unlock"; `fim` appended) at level 17 and ends the process with exit
// status 1 through EncerraProcesso.
void TravaOuTermina(QX_MUTEX* mutex, const char* funcao, bool travar, const char* fim = "");

}  // namespace basico
