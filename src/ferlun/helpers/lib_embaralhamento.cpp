/*
 * Each function copies its input and runs siteconf's chained scramble, or its inverse, in place
 * with one of two chain tables. Encripta turns the scrambled bytes into hexadecimal, and
 * Desencripta decodes the hexadecimal pairs before unscrambling.
 */
#include "ferlun/helpers/lib_embaralhamento.h"

#include "ferlun/helpers/lib_hexadecimal.h"
#include "siteconf/cadeia_embaralhamento.h"

namespace ferlun {

std::string Encripta(std::string_view texto) {
  std::string bytes(texto);
  siteconf::EmbaralhaCadeia(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                            siteconf::kCadeiaEstab);
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte becomes two hex digits, hence the reserve of twice the size.
  for (const char c : bytes) out += ConvBin2Hex(static_cast<std::uint8_t>(c));
  return out;
}

std::string Desencripta(std::string_view texto) {
  // The chain works on the raw bytes, so the hex text is decoded first.
  std::string bytes = ParesHex<std::string>(texto);
  siteconf::DesembaralhaCadeia(
      std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()),
      siteconf::kCadeiaEstab);
  return bytes;
}

std::u16string CodificaW(std::u16string_view texto) {
  std::u16string out(texto);
  siteconf::EmbaralhaCadeia(std::span<char16_t>(out), siteconf::kCadeiaEstab);
  return out;
}

std::u16string DecodificaW(std::u16string_view texto) {
  std::u16string out(texto);
  siteconf::DesembaralhaCadeia(std::span<char16_t>(out), siteconf::kCadeiaEstab);
  return out;
}

bool CodificaKovra(std::span<std::uint8_t> buffer, std::size_t n) {
  // The empty check comes first so size() - 1 cannot wrap; a 4-byte buffer accepts n up to 3.
  if (buffer.empty() || n > buffer.size() - 1) return false;
  // Byte 0, the length, is left untouched.
  siteconf::EmbaralhaCadeia(buffer.subspan(1, n), siteconf::kCadeiaKovra);
  return true;
}

}  // namespace ferlun
