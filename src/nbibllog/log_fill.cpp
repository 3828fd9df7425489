// Fill-list codes of an insert.
#include "nbibllog/log_fill.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace nbibllog {
namespace {

// Copies `text`, with its NUL when `nul`.
void PutText(void* dst, std::string_view text, bool nul) {
  // Exactly text.size() bytes are written, plus one more when `nul` is set. For example, code 1
  // writes 6 bytes and code 2 writes 7. The destination must have room for that many bytes.
  std::memcpy(dst, text.data(), text.size());
  if (nul) static_cast<char*>(dst)[text.size()] = '\0';
}

// Packs an even number of digits two to a byte.
void PutBcd(void* dst, std::string_view digits) {
  auto* out = static_cast<std::uint8_t*>(dst);
  // Each character gives its low four bits, so "0507" becomes the bytes 0x05 and 0x07. Because of
  // the i + 1 < size test, an odd last character is dropped.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out[i / 2] = static_cast<std::uint8_t>(((digits[i] & 0x0F) << 4) | (digits[i + 1] & 0x0F));
}

// The NSU as a base-36 number in 4 upper-case digits, "0"-padded; an NSU that does not parse
// counts as 0.
std::array<char, 4> Base36(const char* nsu) {
  char* end = nullptr;
  unsigned long value = std::strtoul(nsu, &end, 10);
  // If no digit is read, end stays at nsu; strtoul itself skips leading blanks, so "  abc" also
  // counts as 0.
  if (end == nsu) value = 0;
  std::array<char, 4> out{'0', '0', '0', '0'};
  // The digits are filled from the right. 123456 gives remainders 12, 9, 23, 2, which is "2N9C". A
  // value of 36^4 or more keeps only its low four digits, because the loop ends at index 0.
  for (std::size_t i = out.size(); i-- > 0 && value > 0; value /= 36)
    out[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
  return out;
}

// Writes each value as two digits, then a NUL.
void Digits(char* out, std::initializer_list<int> values) {
  for (int v : values) {
    // A negative value becomes 0, and a value above 99 keeps its last two digits, so 123 is
    // written as "23".
    const int two = (v < 0 ? 0 : v) % 100;
    *out++ = static_cast<char>('0' + two / 10);
    *out++ = static_cast<char>('0' + two % 10);
  }
  *out = '\0';
}

// The texts the codes are made of.
struct FillTexts {
  char nsu[7];
  char yyyymmdd[9];
  char hhmmss[7];
  char utc_mmdd[5];
  char utc_hhmmss[7];
  std::array<char, 4> base36;

  // The %.6s and %.8s conversions cut the key's texts to six and eight characters and end each
  // with a NUL. base36 is parsed from the whole NSU text before it is cut.
  FillTexts(const LogKey& key, const std::tm& utc) : base36(Base36(key.nsu.data())) {
    std::snprintf(nsu, sizeof nsu, "%.6s", key.nsu.data());
    std::snprintf(yyyymmdd, sizeof yyyymmdd, "%.8s", key.date.data());
    Digits(hhmmss, {key.local.tm_hour, key.local.tm_min, key.local.tm_sec});
    // tm_mon counts from 0, so the month is written as tm_mon + 1.
    Digits(utc_mmdd, {utc.tm_mon + 1, utc.tm_mday});
    Digits(utc_hhmmss, {utc.tm_hour, utc.tm_min, utc.tm_sec});
  }
  // From "20240507", Mmdd gives "0507" and Yymmdd gives "240507".
  std::string_view Mmdd() const { return {yyyymmdd + 4, 4}; }
  std::string_view Yymmdd() const { return {yyyymmdd + 2, 6}; }
};

void Fill(int code, void* dst, const FillTexts& t) {
  // joined holds the ten characters of code 11 or 15 plus the NUL that snprintf writes.
  char joined[11];
  switch (code) {
    // In each paired case, the odd code writes the bare text and the even code adds a NUL.
    case 1: case 2: PutText(dst, {t.nsu, 6}, code == 2); break;
    case 3: case 4: PutText(dst, t.Mmdd(), code == 4); break;
    case 5: case 6: PutText(dst, t.Yymmdd(), code == 6); break;
    case 7: case 8: PutText(dst, {t.yyyymmdd, 8}, code == 8); break;
    case 9: case 10: PutText(dst, {t.hhmmss, 6}, code == 10); break;
    case 11:
      // Local month and day, then local time: "0507" + "090807" gives "0507090807", written with
      // its NUL.
      std::snprintf(joined, sizeof joined, "%.4s%.6s", t.yyyymmdd + 4, t.hhmmss);
      PutText(dst, {joined, 10}, true);
      break;
    case 12: PutText(dst, {t.yyyymmdd, 4}, false); break;
    case 13: case 14: PutText(dst, {t.utc_hhmmss, 6}, code == 14); break;
    case 15:
      std::snprintf(joined, sizeof joined, "%.4s%.6s", t.utc_mmdd, t.utc_hhmmss);
      PutText(dst, {joined, 10}, false);
      break;
    case 16: PutBcd(dst, {t.nsu, 6}); break;
    case 17: PutBcd(dst, t.Mmdd()); break;
    case 18: PutBcd(dst, {t.hhmmss, 6}); break;
    case 19:
      PutBcd(dst, t.Mmdd());
      // The packed MMDD takes two bytes, so the time starts at byte 2, for five bytes in all.
      PutBcd(static_cast<std::uint8_t*>(dst) + 2, {t.hhmmss, 6});
      break;
    case 20: case 21: PutText(dst, {t.base36.data(), 4}, code == 21); break;
    default: break;
  }
}

}  // namespace

void ApplyFillList(std::span<const QX_LogPreenche> list, const LogKey& key, const std::tm& utc) {
  // The texts are built once, so every entry in the list is filled from the same key and moment.
  const FillTexts texts(key, utc);
  for (const QX_LogPreenche& entry : list) {
    // A code of -1 ends the walk even if more entries follow. A null destination only skips that
    // one entry.
    if (entry.codigo == -1) break;
    if (entry.destino != nullptr) Fill(entry.codigo, entry.destino, texts);
  }
}

}  // namespace nbibllog
