// UTF-8 checks and cuts for texts handed across the package's C boundary.
#pragma once

#include <cstddef>
#include <string_view>

namespace ferlun {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool Utf8Valido(std::string_view text);

// Returns the largest length <= `limite` at which `text` can be cut without splitting a
// character: `text.size()` when it fits, else `limite` moved back over continuation bytes.
std::size_t CorteUtf8(std::string_view text, std::size_t limite);

// Returns the number of characters of `text`: its bytes that do not continue a character
// (every byte counts once in a text that is not UTF-8, except stray continuation bytes).
std::size_t CaracteresUtf8(std::string_view text);

// Copies `text` into `out` (`tamanho` bytes with the terminating NUL), cut by CorteUtf8 to
// tamanho - 1 bytes. Returns the bytes placed without the NUL; a null `out` or a size of 0
// writes nothing and returns 0. `text` is only read.
std::size_t CopiaTextoC(std::string_view text, char* out, std::size_t tamanho);

}  // namespace ferlun
