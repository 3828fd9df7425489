// Hexadecimal, zoned and base-32 conversions of unit Lib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferlun {

// The value 0..15 of the hexadecimal digit `c` (either case); any other character gives 0.
int ValorHex(char32_t c);

// Each pair of hexadecimal digits of `texto` (either case; any other character counts as 0)
// becomes one character of the result, in order; an odd last character is ignored. `texto` is
// only read.
template <typename Saida, typename Char>
Saida ParesHex(std::basic_string_view<Char> texto) {
  Saida out;
  out.reserve(texto.size() / 2);
  for (std::size_t i = 0; i + 1 < texto.size(); i += 2) {
    const int valor = ValorHex(texto[i]) * 16 + ValorHex(texto[i + 1]);
    out += static_cast<typename Saida::value_type>(valor);
  }
  return out;
}

// The hexadecimal value of `texto`, characters that are not hexadecimal digits counting as 0.
// Only the low 32 bits are kept (a longer text wraps, never overflows).
std::int32_t HexToInt(std::string_view texto);

// The byte `b` as two upper-case hexadecimal digits.
std::string ConvBin2Hex(std::uint8_t b);

// Packs the first `n` characters of `texto` pairwise into n / 2 bytes of `buffer`, stored in
// reverse order (the first pair in byte n / 2 - 1); an odd last character is ignored. "A".."F"
// count 10..15, any other character its low four bits. Returns false, writing nothing, when
// `texto` has fewer than `n` characters or `buffer` fewer than n / 2 bytes. The buffer stays
// the caller's; only its first n / 2 bytes are written.
bool ConvZonado2Binario(std::string_view texto, std::size_t n, std::span<std::uint8_t> buffer);

// Each character's low 8 bits as two upper-case hexadecimal digits.
std::u16string conv_binario_zonadoW(std::u16string_view texto);

// Each pair of hexadecimal digits (either case; any other character counts as 0) becomes one
// character; an odd last character is ignored.
std::u16string conv_zonado_binarioW(std::u16string_view texto);

// Decodes base-32 text ("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", letters of either case): each
// character gives 5 bits (one outside the alphabet, padding included, gives 0) and a byte is
// emitted whenever 8 bits are available; leftover bits are dropped. Returns the bytes.
std::string Base32Decode(std::string_view texto);

}  // namespace ferlun
