// Text scrambling of unit Lib: the chained byte scrambling the platform stores some values
// with (siteconf/cadeia_embaralhamento.h), in its textual and in-place forms. Not encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferlun {

// Scrambles the bytes of `texto` and returns them as upper-case hexadecimal, two digits a
// byte ("A" gives "C0", "AB" gives "C001"). `texto` is only read.
std::string Encripta(std::string_view texto);

// The inverse of Encripta: reads `texto` as pairs of hexadecimal digits (either case; any
// other character counts as 0; an odd last character is ignored) and returns the plain bytes.
// `texto` is only read.
std::string Desencripta(std::string_view texto);

// Encripta's chain on 16-bit characters: returns the scrambled characters (the same length
// as `texto`), the chaining value being the low byte of the previous result.
std::u16string CodificaW(std::u16string_view texto);

// The inverse of CodificaW.
std::u16string DecodificaW(std::u16string_view texto);

// Scrambles `n` bytes of `buffer` in place from its second byte on (the first is a length),
// with the company file's chain. Returns false, changing nothing, when the buffer does not
// hold 1 + n bytes. The buffer stays the caller's.
bool CodificaKovra(std::span<std::uint8_t> buffer, std::size_t n);

}  // namespace ferlun
