/*
 * PCG32 records: a 64-bit state advanced by Advance, whose pre-step value Step permutes into each
 * output. Given no record, each entry point turns to the runtime's strong generator.
 */
#include "qxpr/pcg32.h"

#include <bit>
#include <cstddef>

#include "qxpr/random.h"

namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005u;

void Advance(QX_PCG32& rng) { rng.state = rng.state * kMultiplier + rng.increment; }

std::uint32_t Step(QX_PCG32& rng) {
  const std::uint64_t old = rng.state;
  Advance(rng);
  // (old >> 18) ^ old, shifted right by 27 and cut to 32 bits; the top five bits of old (0..31)
  // choose the rotation.
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
  return std::rotr(xorshifted, static_cast<int>(old >> 59));
}

}  // namespace

void QX_Pcg32SeedStream(QX_PCG32* rng, std::uint64_t initial_state, std::uint64_t stream) {
  if (rng == nullptr) {
    QX_RandomAddEntropy(initial_state);
    QX_RandomAddEntropy(stream);
    return;
  }
  // Shifting left and setting bit 0 makes the increment odd; bit 63 of `stream` is dropped.
  rng->increment = (stream << 1) | 1;
  rng->state = 0;
  Advance(*rng);
  rng->state += initial_state;
  Advance(*rng);
}

void QX_Pcg32Seed(QX_PCG32* rng, std::uint64_t v) {
  if (rng == nullptr) {
    QX_RandomAddEntropy(v);
    return;
  }
  QX_Pcg32SeedStream(rng, v & 1, v >> 1);
}

std::uint32_t QX_Pcg32Next(QX_PCG32* rng) { return rng != nullptr ? Step(*rng) : QX_RandomU32(); }

std::uint32_t QX_Pcg32Mix(QX_PCG32* rng, std::uint64_t v) {
  if (rng == nullptr) {
    QX_RandomAddEntropy(v);
    return QX_RandomU32();
  }
  rng->state += v;
  Advance(*rng);
  return static_cast<std::uint32_t>(rng->state);
}

std::uint32_t QX_Pcg32Below(QX_PCG32* rng, std::uint32_t n) {
  if (n == 0) return 0;
  // The 2^32 outputs fold evenly onto [0, n) once the lowest (2^32 - n) mod n are left out.
  const std::uint32_t threshold = (0u - n) % n;
  for (;;) {
    const std::uint32_t r = QX_Pcg32Next(rng);
    // e.g. n = 3: threshold = (2^32 - 3) mod 3 = 1, so only output 0 is drawn again and the other
    // 2^32 - 1 values split evenly three ways.
    if (r >= threshold) return r % n;
  }
}

std::uint32_t QX_Pcg32Range(QX_PCG32* rng, std::uint32_t a, std::uint32_t b) {
  // b - a cannot wrap since a < b; an empty or reversed range returns b without drawing.
  return a < b ? a + QX_Pcg32Below(rng, b - a) : b;
}

QX_RESULT QX_Pcg32Fill(QX_PCG32* rng, void* buf, std::int64_t len) {
  if (!qxpr::ValidRandomRequest(buf, len)) return QX_EINVAL;
  if (rng == nullptr) return QX_RandomBytes(buf, len);
  auto* bytes = static_cast<std::uint8_t*>(buf);
  for (std::int64_t i = 0; i < len; ++i) bytes[i] = static_cast<std::uint8_t>(Step(*rng));
  return QX_OK;
}
