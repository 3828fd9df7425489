// The hub's identity: the constants of this build that the framework shows and keys on.
#pragma once

#include "basico/module_meta.h"

namespace mirvak {

// The module number: the log type, the audit name, the queue names and the owner stamp.
inline constexpr int kModuleNumber = 329;

// The hub's identity record with the program's arguments and the place for the trace switch.
QX_BASICO_META Identity(int argc, char** argv, int* trace_console);

}  // namespace mirvak
