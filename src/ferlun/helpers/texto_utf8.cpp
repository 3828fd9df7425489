/*
 * Validates, measures and cuts UTF-8 from byte patterns alone: lead bytes give a character's
 * length, and continuation bytes (10xxxxxx) mark where no cut may fall. CopiaTextoC builds on
 * CorteUtf8 and keeps one byte for the NUL.
 */
#include "ferlun/helpers/texto_utf8.h"

#include <cstring>

namespace ferlun {

bool Utf8Valido(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;  // allowed range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      // A continuation byte below A0 after E0 would be an overlong form, and one above 9F after ED
      // a surrogate. The F0 and F4 bounds below likewise reject overlong forms and values past
      // U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The lead byte needs `extra` bytes after it: "\xC3" alone leaves 1 - 0 <= 1 and fails.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::size_t CorteUtf8(std::string_view text, std::size_t limite) {
  if (text.size() <= limite) return text.size();
  // For "Não" (N C3 A3 o) and limite 2, text[2] is A3, so n backs to 1 and only "N" is kept.
  std::size_t n = limite;
  // text[n] is the first byte left out: back up while it continues the character before it.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::size_t CaracteresUtf8(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::size_t CopiaTextoC(std::string_view text, char* out, std::size_t tamanho) {
  if (out == nullptr || tamanho == 0) return 0;
  const std::size_t n = CorteUtf8(text, tamanho - 1);
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace ferlun
