// The digit-field scrambling of the transaction log.
#include "nbibllog/log_scramble.h"

#include <utility>

namespace nbibllog {
namespace {

constexpr unsigned kChainXor = 0x13;
constexpr unsigned kChainAdd = 811;

// Swaps the pairs (p, n + 1 - p) stepping by (c mod 3) + 1 from p = 1, where c is the middle
// byte, which never moves. Its own inverse.
void SwapPhase(std::span<std::uint8_t> f) {
  const std::size_t n = f.size() - 1;
  const std::size_t step = f[n / 2] % 3 + 1;
  for (std::size_t p = 1, q = n; p < n / 2; p += step, q -= step)
    if (q != n / 2) std::swap(f[p], f[q]);
}

}  // namespace

void ScrambleDigits(std::span<std::uint8_t> f) {
  if (f.empty() || f[0] < '0' || f[0] > '9') return;
  SwapPhase(f);
  const unsigned d = f[0] & 0x0F;
  f[0] = static_cast<std::uint8_t>('a' + d);
  unsigned prev = d;
  for (std::size_t i = 1; i < f.size(); ++i) {
    const unsigned chained = (((d ^ prev) + f[i] + 1) & 0xFF) ^ kChainXor;
    f[i] = static_cast<std::uint8_t>((chained + kChainAdd) & 0xFF);
    prev = f[i];
  }
}

void UnscrambleDigits(std::span<std::uint8_t> f) {
  if (f.empty() || f[0] < 'a' || f[0] > 'j') return;
  const unsigned d = f[0] - 'a';
  f[0] = static_cast<std::uint8_t>('0' + d);
  unsigned prev = d;
  for (std::size_t i = 1; i < f.size(); ++i) {
    const unsigned y = f[i];
    const unsigned chained = ((y - kChainAdd) & 0xFF) ^ kChainXor;
    f[i] = static_cast<std::uint8_t>((chained - (d ^ prev) - 1) & 0xFF);
    prev = y;
  }
  SwapPhase(f);
}

}  // namespace nbibllog
