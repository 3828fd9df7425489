// Random characters for names the program makes up (temporary files and the like).
#pragma once

#include <span>
#include <string_view>

#include "qxpr/result.h"

namespace qxpr {

// The characters names are drawn from: '_', the ten digits and the 52 ASCII letters.
inline constexpr std::string_view kRandomNameChars =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Fills every byte of `out` with a character of kRandomNameChars, each equally likely, drawn
// from the runtime's strong generator ("qxpr/random.h"). Returns QX_OK.
QX_RESULT RandomChars(std::span<char> out);

}  // namespace qxpr
