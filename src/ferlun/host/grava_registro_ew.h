// One entry written to the system event log under a source the caller names.
#pragma once

#include <string_view>

#include "ferlun/host/saida_eventos.h"

namespace ferlun {

// Returns the severity of entry kind `tipo`: 1 warning, 2 error, anything else information.
Severidade SeveridadeRegistroEW(int tipo);

// Writes `texto` to the event log (see SaidaEventos) under the identity `fonte`, with the
// severity of `tipo`. Returns true when the entry was handed over; a lost entry is not reported
// further.
bool GravaRegistroEW(std::string_view fonte, std::string_view texto, int tipo);

}  // namespace ferlun
