/*
 * Converts between text and binary values: hex digits to numbers, bytes to upper-case hex, zoned
 * pairs into a byte buffer stored in reverse, 16-bit characters to and from hex pairs, and base-32
 * text to bytes. ValorHex and kDigitosHex serve the hex functions, while ConvZonado2Binario and
 * Base32Decode use their own lookups.
 */
#include "ferlun/helpers/lib_hexadecimal.h"

namespace ferlun {

namespace {

constexpr char kDigitosHex[] = "0123456789ABCDEF";

// The zoned value of `c`: "A".."F" count 10..15, any other character its low four bits.
std::uint8_t ValorZonado(char c) {
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  // Lower-case 'a' (0x61) gives 1 here, not 10.
  return static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x0F);
}

// The 5-bit value of the base-32 character `c`; 0 outside the alphabet.
std::uint32_t ValorBase32(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= '2' && c <= '7') return static_cast<std::uint32_t>(c - '2' + 26);
  return 0;
}

}  // namespace

int ValorHex(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  return 0;
}

std::int32_t HexToInt(std::string_view texto) {
  std::uint32_t valor = 0;
  for (const char c : texto) {
    // Unsigned arithmetic wraps modulo 2^32, so "1F" gives 31 and "FFFFFFFF" gives -1 after the
    // cast.
    valor = valor * 16u + static_cast<std::uint32_t>(ValorHex(static_cast<unsigned char>(c)));
  }
  return static_cast<std::int32_t>(valor);
}

std::string ConvBin2Hex(std::uint8_t b) {
  return {kDigitosHex[b >> 4], kDigitosHex[b & 0x0F]};
}

bool ConvZonado2Binario(std::string_view texto, std::size_t n, std::span<std::uint8_t> buffer) {
  const std::size_t bytes = n / 2;
  // Both sizes are checked before any write, so a false result leaves buffer untouched.
  if (n > texto.size() || bytes > buffer.size()) return false;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Example: with n 4, "1234" puts 0x12 in buffer[1] and 0x34 in buffer[0].
    buffer[bytes - 1 - i] = static_cast<std::uint8_t>(ValorZonado(texto[2 * i]) << 4 |
                                                      ValorZonado(texto[2 * i + 1]));
  }
  return true;
}

std::u16string conv_binario_zonadoW(std::u16string_view texto) {
  std::u16string out;
  out.reserve(texto.size() * 2);
  for (const char16_t c : texto) {
    out += static_cast<char16_t>(kDigitosHex[(c >> 4) & 0x0F]);
    out += static_cast<char16_t>(kDigitosHex[c & 0x0F]);
  }
  return out;
}

std::u16string conv_zonado_binarioW(std::u16string_view texto) {
  return ParesHex<std::u16string>(texto);
}

std::string Base32Decode(std::string_view texto) {
  std::string out;
  out.reserve(texto.size() * 5 / 8);
  std::uint32_t bits = 0;
  int quantos = 0;
  for (const char c : texto) {
    // Example: "ME" gives 12 and then 4, so bits is 388 with 10 pending; byte 388 >> 2 = 97 is
    // emitted and 2 bits wait for the next character.
    bits = (bits << 5 | ValorBase32(c)) & 0x1FFF;  // at most 12 pending bits
    quantos += 5;
    if (quantos >= 8) {
      quantos -= 8;
      out += static_cast<char>((bits >> quantos) & 0xFF);
    }
  }
  return out;
}

}  // namespace ferlun
