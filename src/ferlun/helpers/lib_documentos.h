// Brazilian document numbers of unit Lib: CPF (persons, 11 digits) and CNPJ (companies,
// 14 digits) check digits, verification and display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferlun {

// The CPF check digit (0..9) over the first `n` digits of `digitos` (weights 2, 3, 4, ... from
// the n-th digit backwards; sum mod 11 of 0 or 1 gives 0, else 11 - r). Only the first
// min(n, size) characters are read; a character that is not a digit counts as 0.
int CalculaDigitoCPF(std::string_view digitos, std::size_t n);

// True when `texto`, formatting removed, is digits whose last two are the CPF check digits of
// the ones before them; false for an empty text or any other character.
bool VerificaCPF(std::string_view texto);

// `texto` with formatting removed and zeros on the left to 11 digits, shown as NNN.NNN.NNN-NN.
// A text that is not 1..11 digits after removing formatting is returned as it came.
std::string FormataCPF(std::string_view texto);

// The CNPJ check digit over the first `n` digits (weights 2..9 from the n-th digit backwards,
// back to 2 after 9; remainder as for the CPF). Reads as CalculaDigitoCPF does.
int CalculaDigitoCNPJ(std::string_view digitos, std::size_t n);

// True when `texto`, formatting removed, is exactly 14 digits, not all zeros, whose 13th and
// 14th digits are the CNPJ check digits.
bool VerificaCNPJ(std::string_view texto);

// `texto` with formatting removed and zeros on the left to 14 digits, shown as
// NN.NNN.NNN/NNNN-NN. A text that is not 1..14 digits after removing formatting is returned
// as it came.
std::string FormataCNPJ(std::string_view texto);

}  // namespace ferlun
