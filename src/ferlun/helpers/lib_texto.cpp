/*
 * Implements the text helpers over UTF-8 byte strings. ProximoCaractere is the decoder:
 * RemoveAcento, Like and ContemStringNoVetor walk texts with it and compare what MinusculaLatina
 * folds, so a malformed byte still counts as one character of its own. Ends of cuts go through
 * CorteUtf8, which stops at a boundary at or before the width, while InicioCaractere moves a start
 * forward past continuation bytes. The ';' parsers copy out of a view, except ParseStr and
 * ParsePV, which consume the field from the caller's string or buffer in place.
 */
#include "ferlun/helpers/lib_texto.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ferlun/helpers/texto_utf8.h"

namespace ferlun {

namespace {

// Byte-level, so any non-ASCII byte fails IsTextPChar.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Returns the first position >= `pos` that starts a character (not a continuation byte).
std::size_t InicioCaractere(std::string_view texto, std::size_t pos) {
  while (pos < texto.size() && (static_cast<unsigned char>(texto[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// Returns `texto` cut to `n` bytes on a character boundary, padded with spaces to `n` on the
// left (`esquerda`) or the right.
std::string Alinha(std::string_view texto, std::size_t n, bool esquerda) {
  // The cut is never longer than n, so n - texto.size() cannot wrap; LPad("Nã", 2) keeps "N" and
  // one space fills the byte the two-byte ã could not.
  texto = texto.substr(0, CorteUtf8(texto, n));
  std::string pad(n - texto.size(), ' ');
  return esquerda ? pad + std::string(texto) : std::string(texto) + pad;
}

// Returns `texto` with the bytes for which `remove` holds taken out.
template <typename Pred>
std::string RemoveSe(std::string_view texto, Pred remove) {
  std::string out;
  out.reserve(texto.size());
  for (char c : texto) {
    if (!remove(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

// Lead bytes 0xC2..0xDF, 0xE0..0xEF and 0xF0..0xF4 announce 1, 2 or 3 continuation bytes;
// 0x80..0xC1 and 0xF5..0xFF leave extra at 0 and fall through as lone bytes.
char32_t ProximoCaractere(std::string_view texto, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(texto[pos]);
  std::size_t extra = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
  }
  // size - pos > extra means pos + extra is still inside the text, so the sequence is checked to
  // fit and to pass Utf8Valido before any continuation byte is read.
  if (b >= 0x80 && extra > 0 && texto.size() - pos > extra &&
      Utf8Valido(texto.substr(pos, extra + 1))) {
    // 0x3F >> extra keeps the lead byte's payload bits: 5, 4 or 3 of them. For ç (C3 A7): 0xC3 &
    // 0x1F = 0x03, then 0x03 << 6 | (0xA7 & 0x3F) = 0xC0 | 0x27 = 0xE7.
    char32_t c = b & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(texto[pos + k]) & 0x3F);
    }
    pos += extra + 1;
    return c;
  }
  ++pos;
  // A lone 0xFF becomes 0xDCFF, a surrogate value, so it compares equal only to the same lone
  // byte.
  return b < 0x80 ? char32_t{b} : char32_t{0xDC00u + b};
}

char32_t MinusculaLatina(char32_t c) {
  // 0xC0..0xDE without 0xD7 (the multiplication sign) are the Latin-1 capitals, each with its
  // lower case 0x20 above: U+00C7 Ç gives U+00E7 ç.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

std::string LPad(std::string_view texto, std::size_t n) { return Alinha(texto, n, true); }

std::string RPad(std::string_view texto, std::size_t n) { return Alinha(texto, n, false); }

std::string CompletaZero(std::string_view texto) { return CompletaZeroX(texto, 15); }

std::string CompletaZeroX(std::string_view texto, std::size_t n) {
  if (texto.size() >= n) return std::string(texto);
  return std::string(n - texto.size(), '0') + std::string(texto);
}

std::string StrZero(long long valor, std::size_t n) {
  // to_string yields no spaces, so the replace below touches only the padding.
  std::string s = std::to_string(valor);
  if (s.size() < n) s.insert(0, n - s.size(), ' ');
  std::replace(s.begin(), s.end(), ' ', '0');
  return s;
}

std::string Replicate(char caractere, std::size_t n) { return std::string(n, caractere); }

std::string Space(std::size_t n) { return std::string(n, ' '); }

std::string LeftString(std::string_view texto, std::size_t n) {
  return std::string(texto.substr(0, CorteUtf8(texto, n)));
}

std::string RightString(std::string_view texto, std::size_t n) {
  // The start moves forward to the next character start, so a split character is dropped whole:
  // "Não" (N, two bytes of ã, o) with n = 2 starts inside ã and yields "o".
  if (n >= texto.size()) return std::string(texto);
  return std::string(texto.substr(InicioCaractere(texto, texto.size() - n)));
}

std::string MidString(std::string_view texto, std::size_t inicio, std::size_t n) {
  // The 1-based start becomes index inicio - 1; for "Não!" at 3, index 2 falls inside ã and moves
  // to the o.
  const std::size_t de = InicioCaractere(texto, inicio == 0 ? 0 : inicio - 1);
  if (de >= texto.size()) return {};
  return LeftString(texto.substr(de), n);
}

std::string RemoveEspaco(std::string_view texto) {
  return RemoveSe(texto, [](char c) { return c == ' '; });
}

std::string RemoveFormato(std::string_view texto) {
  static constexpr std::string_view kFormato = "(),-./:\\";
  // Trim runs first, so inner spaces stay; every listed mark is ASCII, so removing bytes never
  // splits a UTF-8 character.
  return RemoveSe(Trim(texto), [](char c) { return kFormato.find(c) != std::string_view::npos; });
}

std::string RemoveAcento(std::string_view texto) {
  // The accents are held as code points so that find compares decoded characters; index i maps to
  // the same index of kSimples, and the static_assert keeps both lists the same length.
  static constexpr std::u32string_view kAcentos = U"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ";
  static constexpr std::string_view kSimples = "aaeouaoaeioucuAAEOUAOAEIOUCU";
  static_assert(kAcentos.size() == kSimples.size());
  std::string out;
  out.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const std::size_t de = pos;
    const char32_t c = ProximoCaractere(texto, pos);
    const std::size_t i = kAcentos.find(c);
    if (i != std::u32string_view::npos) {
      out.push_back(kSimples[i]);
    } else {
      // Characters outside the table are copied as their original bytes, so a malformed byte,
      // decoded as 0xDC00 + byte, passes through unchanged.
      out.append(texto.substr(de, pos - de));
    }
  }
  return out;
}

bool IsNumeric(std::string_view texto) {
  return std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsTextPChar(std::span<const char> buffer, std::size_t n) {
  if (buffer.size() < n) return false;
  return std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), IsAsciiAlnum);
}

bool Like(std::string_view texto, std::string_view padrao) {
  std::size_t t = 0;
  std::size_t p = 0;
  // Each step decodes one pattern character. Once the text is used up, a '?' is skipped and
  // anything else fails; a '*' returns true at once, even with text left.
  while (p < padrao.size()) {
    const char32_t pc = ProximoCaractere(padrao, p);
    if (pc == U'*') return true;
    if (t >= texto.size()) {
      if (pc != U'?') return false;
      continue;
    }
    const char32_t tc = ProximoCaractere(texto, t);
    if (pc != U'?' && MinusculaLatina(pc) != MinusculaLatina(tc)) return false;
  }
  // Reaching the pattern's end with text left fails: Like("ABC", "AB") is false.
  return t >= texto.size();
}

bool ContemStringNoVetor(std::string_view texto, std::span<const std::string> lista) {
  // Compares characters folded to lower case; the folding keeps character counts, not bytes.
  auto folded = [](std::string_view s) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(MinusculaLatina(ProximoCaractere(s, pos)));
    return out;
  };
  const std::u32string alvo = folded(texto);
  for (const std::string& item : lista) {
    // An empty item is skipped because an empty string is found in every text.
    if (!item.empty() && alvo.find(folded(item)) != std::u32string::npos) return true;
  }
  return false;
}

int StrToIntZero(std::string_view texto) {
  // from_chars takes a '-' but no '+': a '+' is stepped over, and no second sign may follow.
  if (!texto.empty() && texto.front() == '+') {
    texto.remove_prefix(1);
    if (!texto.empty() && texto.front() == '-') return 0;
  }
  int valor = 0;
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  // Leftover bytes make "12a" and " 1" give 0; from_chars reports out of range for "2147483648",
  // which also gives 0.
  if (erro != std::errc() || fim != texto.data() + texto.size()) return 0;
  return valor;
}

std::string_view StringAsPChar(std::span<char> curta) {
  // Fewer than 2 bytes leaves no room for both the length byte and a NUL.
  if (curta.size() < 2) return {};
  const std::size_t capacidade = curta.size() - 1;
  std::size_t n = static_cast<unsigned char>(curta[0]);
  // The text may fill at most capacity - 1 bytes so the NUL lands at n + 1 <= curta.size() - 1.
  // With 5 bytes the capacity is 4, so a length of 4 or 9 is cut to 3, or to 2 when the third byte
  // would split a ç.
  if (n >= capacidade) {
    n = CorteUtf8(std::string_view(curta.data() + 1, capacidade), capacidade - 1);
  }
  curta[0] = static_cast<char>(n);
  // Both the length byte and the NUL are rewritten, so the buffer and the returned view agree.
  curta[n + 1] = '\0';
  return std::string_view(curta.data() + 1, n);
}

std::string CopyStrChar(std::span<const char> buffer, char parada, std::size_t n) {
  const std::string_view tudo(buffer.data(), buffer.size());
  // limite keeps the scan inside the buffer when n is larger than it.
  const std::size_t limite = std::min(n, tudo.size());
  std::size_t i = 0;
  while (i < limite && tudo[i] != '\0' && tudo[i] != parada) ++i;
  // Stopped by a NUL or `parada` (ASCII), CorteUtf8 keeps i; stopped by n, it backs up.
  return std::string(tudo.substr(0, CorteUtf8(tudo, i)));
}

std::string CopyStrFixo(std::span<const char> buffer, std::size_t n) {
  const std::string_view tudo(buffer.data(), buffer.size());
  return std::string(tudo.substr(0, CorteUtf8(tudo, n)));
}

std::string CopyPrefixo(std::string_view texto, std::string_view prefixo, std::size_t n) {
  if (prefixo.empty()) return {};
  const std::size_t achado = texto.find(prefixo);
  if (achado == std::string_view::npos) return {};
  std::string_view resto = texto.substr(achado + prefixo.size());
  // With no ';' find gives npos, and substr(0, npos) keeps the whole rest.
  resto = resto.substr(0, resto.find(';'));
  return std::string(resto.substr(0, CorteUtf8(resto, n)));
}

std::string ParseStr(std::string& texto, std::string_view separador) {
  // An empty separator counts as absent, since find of an empty string matches at 0 and would
  // return an empty field without consuming anything.
  const std::size_t achado = separador.empty() ? std::string::npos : texto.find(separador);
  std::string campo;
  if (achado == std::string::npos) {
    // swap hands the whole text to the result and leaves texto empty without copying it.
    campo.swap(texto);
    return campo;
  }
  campo = texto.substr(0, achado);
  texto.erase(0, achado + separador.size());
  return campo;
}

std::string ParsePV(std::span<char> buffer) {
  if (buffer.empty()) return {};
  // Without a NUL the text runs to the end of the buffer.
  const std::size_t fim =
      std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin();
  const std::string_view texto = Trim(std::string_view(buffer.data(), fim));
  const std::size_t pv = texto.find(';');
  std::string campo(texto.substr(0, pv));
  const std::string_view resto =
      pv == std::string_view::npos ? std::string_view() : texto.substr(pv + 1);
  // The rest lies after the field and its ';' in the same buffer: it moves towards the start
  // and leaves room for the NUL.
  if (!resto.empty()) std::memmove(buffer.data(), resto.data(), resto.size());
  // The rest lies after at least the field's ';', so its size is at most buffer.size() - 1 and the
  // NUL index is in range; with no ';' the NUL goes to byte 0, which exists because the buffer is
  // not empty.
  buffer[resto.size()] = '\0';
  return campo;
}

}  // namespace ferlun
