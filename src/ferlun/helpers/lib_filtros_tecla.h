// Key filters of the configuration screens' edit fields. Each takes the typed character by
// reference and replaces a refused one by the zero character; backspace, tab, line feed,
// carriage return and escape are always accepted.
#pragma once

#include <cstddef>
#include <string_view>

namespace ferlun {

// Keeps `tecla` when it is a digit.
void SomenteNumeros(char32_t& tecla);

// Keeps `tecla` when it is a digit or `extra`.
void SomenteNumerosEx(char32_t& tecla, char32_t extra);

// Keeps `tecla` when it is a hexadecimal digit (either case) or `extra`.
void SomenteHexadecimalEx(char32_t& tecla, char32_t extra);

// Keeps `tecla` when it is a space or an ASCII letter.
void SomenteLetras(char32_t& tecla);

// Keeps `tecla` when it is an ASCII letter or digit (no space).
void SomenteLetrasNumeros(char32_t& tecla);

// Keeps `tecla` when it is a space, an ASCII letter or a digit.
void SomenteLetrasNumerosEspaco(char32_t& tecla);

// Keeps `tecla` when it is a space, an ASCII letter or a digit.
void SomenteAZ09(char32_t& tecla);

// Refuses every key but backspace once `atual` (the field's current length) has reached
// `maximo`; below it, `tecla` is kept.
void TamanhoMaximoCampo(std::size_t maximo, std::size_t atual, char32_t& tecla);

// True when every character of `texto` is one of the characters of `conjunto` (true for the
// empty text). Both are UTF-8; a malformed byte only matches the same malformed byte.
bool FiltraCaracteres(std::string_view texto, std::string_view conjunto);

}  // namespace ferlun
