// The two-character module code that messages carry to name the module that made them (the
// origin of the switch's H service, the last two bytes of the hub's Z service).
#pragma once

#include <array>

#include "qxpr/result.h"

namespace basico {

// The two-character code of module number `modulo` (0..1035): two decimal digits below 100,
// else the number plus 260 in base 36 with digits 0-9 and A-Z ("A0" for 100, "GD" for 329,
// "ER" for 271). QX_OK; QX_ERANGE outside 0..1035 (`out` untouched); QX_EINVAL for a null `out`.
QX_RESULT CodigoModulo(int modulo, std::array<char, 2>* out);

// The module number of a two-character code, or -1 when the code is not one the encoding
// above produces.
int DecodificaCodigoModulo(char a, char b);

}  // namespace basico
