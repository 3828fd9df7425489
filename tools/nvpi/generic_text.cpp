/*
 * Implements the keyed format-preserving transform. Text maps each digit or letter to a value in
 * the radix of its class, runs Feistel over those values with the text's shape as the tweak, and
 * writes them back in the same class. ProtectBinary and AccessBinary run Feistel over a copy of
 * the bytes with radix 256 and a length tweak, with base 64 on the outer side. Feistel derives
 * each round's additive stream from prf_ over the round byte, the tweak and the half it leaves
 * untouched, so a round can be undone from the same inputs. Working memory lives in qxpr::Buffer
 * objects local to each call.
 */
#include "nvpi/generic_text.h"

#include <array>
#include <optional>

#include "nvpi/base64.h"

namespace nvpi_standin {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Round bytes of binary values carry this bit, text rounds do not.
constexpr std::uint8_t kBinaryDomain = 0x80;

// The class of a text byte that the transform changes.
struct CharClass {
  std::uint8_t letter;  // what the tweak shows in its place
  std::uint8_t first;   // the character of value 0
  std::uint8_t radix;
};

// Every byte outside 0-9, A-Z and a-z gets nullopt: it passes through unchanged and stands as
// itself in the tweak.
std::optional<CharClass> ClassOf(std::uint8_t c) {
  if (c >= '0' && c <= '9') return CharClass{'9', '0', 10};
  if (c >= 'A' && c <= 'Z') return CharClass{'A', 'A', 26};
  if (c >= 'a' && c <= 'z') return CharClass{'a', 'a', 26};
  return std::nullopt;
}

// `n` bytes of working memory in `b` (wiped when `b` goes), or QX_ENOMEM.
QX_RESULT Scratch(qxpr::Buffer& b, std::size_t n, std::span<std::uint8_t>* out) {
  if (const QX_RESULT rc = QX_BufferReserve(b.get(), 0, n); rc != QX_OK) return rc;
  QX_BufferCommit(b.get(), n);
  *out = b.used();
  return QX_OK;
}

}  // namespace

template <typename RadixOf>
QX_RESULT GenericText::Feistel(std::span<std::uint8_t> values, RadixOf radix_of, Bytes tweak,
                               std::uint8_t domain, Direction direction) const {
  // For an odd count the second half is one longer. With 5 values, half is 2, so even rounds
  // change positions 0-1 and odd rounds change 2-4; pad holds 2 * (5 - 2) = 6 bytes, enough for
  // the larger half.
  const std::size_t half = values.size() / 2;
  qxpr::Buffer pad_memory;
  std::span<std::uint8_t> pad;
  if (const QX_RESULT rc = Scratch(pad_memory, 2 * (values.size() - half), &pad); rc != QX_OK) {
    return rc;
  }
  for (int step = 0; step < kFeistelRounds; ++step) {
    // Access runs r from 9 down to 0, so the last protect round is undone first. Each round leaves
    // `other` as it was, which lets the same stream be recomputed.
    const int r = direction == Direction::kProtect ? step : kFeistelRounds - 1 - step;
    const bool first = r % 2 == 0;
    const std::size_t begin = first ? 0 : half;
    const std::span<std::uint8_t> target = first ? values.first(half) : values.subspan(half);
    const Bytes other = first ? values.subspan(half) : values.first(half);
    // With zero or one value the first half is empty and its rounds are skipped. A single value is
    // then changed only by the odd rounds.
    if (target.empty()) continue;
    // r is at most 9, so OR-ing it in never sets the 0x80 bit that marks binary rounds.
    const std::array<std::uint8_t, 1> round{static_cast<std::uint8_t>(domain | r)};
    const std::span<std::uint8_t> stream = pad.first(2 * target.size());
    prf_.Compute({round, tweak, other}, stream);
    for (std::size_t i = 0; i < target.size(); ++i) {
      const unsigned radix = radix_of(begin + i);
      // Two stream bytes per position, reduced modulo the radix. For example, 0x34 then 0x12 give
      // 0x1234 = 4660, which is 0 modulo 10 and 6 modulo 26.
      const unsigned delta = (stream[2 * i] | (unsigned{stream[2 * i + 1]} << 8)) % radix;
      const unsigned v = target[i];
      target[i] = static_cast<std::uint8_t>(
          direction == Direction::kProtect ? (v + delta) % radix : (v + radix - delta) % radix);
    }
  }
  return QX_OK;
}

QX_RESULT GenericText::Text(std::span<std::uint8_t> text, Direction direction) const {
  qxpr::Buffer tweak_memory, values_memory, radix_memory;
  std::span<std::uint8_t> tweak, values, radix;
  QX_RESULT rc = Scratch(tweak_memory, text.size(), &tweak);
  if (rc == QX_OK) rc = Scratch(values_memory, text.size(), &values);
  if (rc == QX_OK) rc = Scratch(radix_memory, text.size(), &radix);
  if (rc != QX_OK) return rc;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::optional<CharClass> c = ClassOf(text[i]);
    tweak[i] = c ? c->letter : text[i];
    if (!c) continue;
    // values and radix are packed: n counts only classified characters, so index k belongs to the
    // k-th of them, not to text position k.
    values[n] = static_cast<std::uint8_t>(text[i] - c->first);
    radix[n++] = c->radix;
  }
  rc = Feistel(
      values.first(n), [radix](std::size_t k) { return unsigned{radix[k]}; }, tweak, 0, direction);
  if (rc != QX_OK) return rc;
  n = 0;
  // This pass walks the text in the same order as the first one, so the n-th classified character
  // receives values[n]. Each value stays below its radix, so the character keeps its class.
  for (std::uint8_t& c : text) {
    if (const std::optional<CharClass> cls = ClassOf(c)) {
      c = static_cast<std::uint8_t>(cls->first + values[n++]);
    }
  }
  return QX_OK;
}

QX_RESULT GenericText::ProtectText(std::span<std::uint8_t> text) const {
  return Text(text, Direction::kProtect);
}

QX_RESULT GenericText::AccessText(std::span<std::uint8_t> text) const {
  return Text(text, Direction::kAccess);
}

namespace {

// The tweak of a binary value: its length, 8 bytes little-endian.
std::array<std::uint8_t, 8> LengthTweak(std::size_t n) {
  std::array<std::uint8_t, 8> tweak{};
  for (std::size_t i = 0; i < tweak.size(); ++i) {
    tweak[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
  }
  return tweak;
}

constexpr unsigned ByteRadix(std::size_t) { return 256; }

}  // namespace

QX_RESULT GenericText::ProtectBinary(Bytes bytes, QX_BUFFER* out) const {
  qxpr::Buffer work;
  if (const QX_RESULT rc = QX_BufferAppend(work.get(), bytes.data(), bytes.size()); rc != QX_OK) {
    return rc;
  }
  // The tweak depends only on the length. AccessBinary rebuilds it from the decoded length, which
  // equals the original one.
  const QX_RESULT rc = Feistel(work.used(), ByteRadix, LengthTweak(bytes.size()), kBinaryDomain,
                               Direction::kProtect);
  return rc != QX_OK ? rc : Base64Encode(work.used(), out);
}

QX_RESULT GenericText::AccessBinary(Bytes text, QX_BUFFER* out) const {
  qxpr::Buffer work;
  // Decoding into local work first means a refused text appends nothing to `out`.
  if (const QX_RESULT rc = Base64Decode(text, work.get()); rc != QX_OK) return rc;
  const std::span<std::uint8_t> bytes = work.used();
  const QX_RESULT rc =
      Feistel(bytes, ByteRadix, LengthTweak(bytes.size()), kBinaryDomain, Direction::kAccess);
  return rc != QX_OK ? rc : QX_BufferAppend(out, bytes.data(), bytes.size());
}

}  // namespace nvpi_standin
