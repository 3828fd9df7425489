/*
 * Encodes and decodes standard base64 into a QX_BUFFER. Each call reserves the exact output
 * length, writes through the buffer's room and commits that length. Decoding refuses a length that
 * is not a multiple of four, more than two '=', a character outside the alphabet, or nonzero
 * unused bits.
 */
#include "nvpi/base64.h"

#include <algorithm>
#include <array>

namespace nvpi_standin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// Every byte outside the alphabet, '=' included, maps to kNotBase64.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// The number of '=' closing `text` (0, 1 or 2), or 3 when there are more.
std::size_t Padding(std::span<const std::uint8_t> text) {
  // Counting stops at 3, enough to tell more than two pads.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 3 && text[text.size() - 1 - pad] == '=') ++pad;
  return pad;
}

}  // namespace

QX_RESULT Base64Encode(std::span<const std::uint8_t> bytes, QX_BUFFER* out) {
  const std::size_t length = Base64Length(bytes.size());
  if (const QX_RESULT rc = QX_BufferReserve(out, 0, length); rc != QX_OK) return rc;
  std::uint8_t* p = qxpr::BufferRoom(*out).data();
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // A last group of n bytes writes n + 1 characters and fills with '=': one byte gives two
    // characters and "==".
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      *p++ = k <= n ? static_cast<std::uint8_t>(kAlphabet[(group >> (18 - 6 * k)) & 0x3F]) : '=';
    }
  }
  return QX_BufferCommit(out, length);
}

QX_RESULT Base64Decode(std::span<const std::uint8_t> text, QX_BUFFER* out) {
  const std::size_t pad = Padding(text);
  if (text.size() % 4 != 0 || pad > 2) return QX_EILSEQ;
  const std::span<const std::uint8_t> digits = text.first(text.size() - pad);
  for (const std::uint8_t c : digits) {
    if (kDecode[c] == kNotBase64) return QX_EILSEQ;
  }
  // A padded group keeps 8 or 16 bits of its 12 or 18: the rest must be zero.
  if (pad > 0 && (kDecode[digits.back()] & (pad == 1 ? 0x03 : 0x0F)) != 0) return QX_EILSEQ;
  // Eight characters with one '=' give 8 / 4 * 3 - 1 = 5 bytes; empty text gives 0.
  const std::size_t length = text.size() / 4 * 3 - pad;
  if (const QX_RESULT rc = QX_BufferReserve(out, 0, length); rc != QX_OK) return rc;
  std::uint8_t* p = qxpr::BufferRoom(*out).data();
  std::uint32_t bits = 0;
  int held = 0;
  for (const std::uint8_t c : digits) {
    // A byte is emitted as soon as 8 bits are held, so held stays below 8. Bits shifted out of the
    // 32-bit word are no longer needed.
    bits = (bits << 6) | kDecode[c];
    held += 6;
    if (held >= 8) {
      held -= 8;
      *p++ = static_cast<std::uint8_t>(bits >> held);
    }
  }
  return QX_BufferCommit(out, length);
}

}  // namespace nvpi_standin
