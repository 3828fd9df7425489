// Text helpers of the configuration screens: padding, cuts, clean-ups, comparisons and the
// small parsers of ';'-separated texts. Texts are UTF-8; lengths and widths are byte counts and a
// cut never splits a character (it stops at the character boundary at or before the width).
// Positions are 1-based.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ferlun {

// Returns the character of `texto` starting at byte `pos` and moves `pos` past it. A byte that
// does not start a well-formed character counts as one character of its own, returned as
// 0xDC00 + the byte (a value no well-formed text decodes to). `pos` must be below texto.size().
char32_t ProximoCaractere(std::string_view texto, std::size_t& pos);

// Returns `c` in lower case: ASCII letters and the Latin-1 letters U+00C0..U+00DE (but U+00D7)
// are folded, every other character is returned unchanged.
char32_t MinusculaLatina(char32_t c);

// Returns `texto` without the bytes <= ' ' (spaces and control characters) at both ends.
// Inline: the list readers trim every field they split.
inline std::string_view Trim(std::string_view texto) {
  std::size_t a = 0;
  std::size_t b = texto.size();
  while (a < b && static_cast<unsigned char>(texto[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(texto[b - 1]) <= ' ') --b;
  return texto.substr(a, b - a);
}

// Returns `texto` right-aligned in `n` bytes (spaces on the left); a longer text is cut to its
// first `n` bytes, then padded when the cut fell before a character.
std::string LPad(std::string_view texto, std::size_t n);

// Returns `texto` followed by spaces up to `n` bytes; a longer text is cut as in LPad.
std::string RPad(std::string_view texto, std::size_t n);

// Returns `texto` with zeros on the left up to 15 bytes; a longer text is returned whole.
std::string CompletaZero(std::string_view texto);

// Returns `texto` with zeros on the left up to `n` bytes; a longer text is returned whole.
std::string CompletaZeroX(std::string_view texto, std::size_t n);

// Returns `valor` in decimal right-aligned in `n` bytes with every space turned into '0'
// (-5 in 4 gives "00-5"); a longer number is returned whole.
std::string StrZero(long long valor, std::size_t n);

// Returns `n` copies of `caractere`.
std::string Replicate(char caractere, std::size_t n);

// Returns `n` spaces.
std::string Space(std::size_t n);

// Returns the first `n` bytes of `texto`, cut on a character boundary.
std::string LeftString(std::string_view texto, std::size_t n);

// Returns the last `n` bytes of `texto`; a character split by the start is left out whole.
std::string RightString(std::string_view texto, std::size_t n);

// Returns up to `n` bytes of `texto` from position `inicio` (1-based; 0 counts as 1). A start
// inside a character moves to the next character; the end is cut on a character boundary.
// Empty when `inicio` is past the end.
std::string MidString(std::string_view texto, std::size_t inicio, std::size_t n);

// Returns `texto` with every space removed.
std::string RemoveEspaco(std::string_view texto);

// Returns `texto` trimmed, then without any of ( ) , - . / : and backslash.
std::string RemoveFormato(std::string_view texto);

// Returns `texto` with each of the 28 accented letters àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ replaced by
// its plain letter (aaeouaoaeioucuAAEOUAOAEIOUCU); every other byte is kept.
std::string RemoveAcento(std::string_view texto);

// True when `texto` holds only ASCII digits (true for the empty text).
bool IsNumeric(std::string_view texto);

// True when the first `n` bytes of `buffer` are ASCII letters or digits; false when the buffer
// holds fewer than `n` bytes (nothing past it is read). True for n = 0.
bool IsTextPChar(std::span<const char> buffer, std::size_t n);

// Case-insensitive match of `texto` against `padrao` character by character: '?' matches any
// character and '*' ends the comparison with success. A pattern shorter than the text fails;
// pattern characters beyond the end of the text must all be '*' or '?'.
bool Like(std::string_view texto, std::string_view padrao);

// True when some non-empty element of `lista` occurs in `texto`, ignoring case.
bool ContemStringNoVetor(std::string_view texto, std::span<const std::string> lista);

// Returns the decimal number `texto` holds (an optional sign, then digits only), 0 when it is
// not such a number or does not fit in an int.
int StrToIntZero(std::string_view texto);

// Returns `a` when `condicao` holds, else `b`.
template <typename T>
T IIF(bool condicao, T a, T b) {
  return condicao ? a : b;
}

// Returns the smaller of `a` and `b` (`a` when equal).
template <typename T>
T Min(T a, T b) {
  return b < a ? b : a;
}

// Returns the larger of `a` and `b` (`a` when equal).
template <typename T>
T Max(T a, T b) {
  return a < b ? b : a;
}

// Zero-terminates in place the length-prefixed text of `curta` (byte 0 the length, the text
// from byte 1, at most curta.size() - 1 bytes of it). A full text is shortened by one byte
// (by the whole last character when that byte ends one) to make room; a length byte past the
// capacity is taken as full. Returns the text (without the NUL), a view into `curta`; empty
// and nothing written for a buffer of fewer than 2 bytes.
std::string_view StringAsPChar(std::span<char> curta);

// Returns the bytes of `buffer` up to the first NUL, the first `parada` or `n` bytes, whichever
// comes first (never past the buffer), cut on a character boundary.
std::string CopyStrChar(std::span<const char> buffer, char parada, std::size_t n);

// Returns the first `n` bytes of `buffer` as they are (NULs included; fewer when the buffer is
// shorter), cut on a character boundary.
std::string CopyStrFixo(std::span<const char> buffer, std::size_t n);

// Returns what follows the first occurrence of `prefixo` in `texto`, up to the next ';' or `n`
// bytes (cut on a character boundary); empty when `prefixo` is empty or absent.
std::string CopyPrefixo(std::string_view texto, std::string_view prefixo, std::size_t n);

// Removes from `texto` and returns the part before the first `separador`; `texto` keeps what
// follows the separator. With no separator (or an empty one) returns the whole text and leaves
// `texto` empty.
std::string ParseStr(std::string& texto, std::string_view separador);

// Takes the zero-terminated text of `buffer` (up to its first NUL, or the whole buffer when it
// has none), trims it, returns the part before the first ';' and leaves the rest after
// that ';' in the buffer, zero-terminated. With no ';' returns the whole trimmed text and leaves
// the buffer empty (a NUL at byte 0). Nothing is read or written past buffer.size().
std::string ParsePV(std::span<char> buffer);

}  // namespace ferlun
