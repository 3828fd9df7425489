#include "qxpr/random_chars.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "qxpr/random.h"

namespace qxpr {

QX_RESULT RandomChars(std::span<char> out) {
  constexpr std::size_t kCount = kRandomNameChars.size();
  static_assert(kCount == 63);
  // Bytes below the largest multiple of the alphabet's size map evenly onto it; the few above
  // are drawn again so that no character is more likely than another.
  constexpr unsigned kLimit = 256 / kCount * kCount;
  std::array<std::uint8_t, 64> pool;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t ask = std::min(pool.size(), out.size() - filled + 4);
    if (const QX_RESULT rc = QX_RandomBytes(pool.data(), static_cast<std::int64_t>(ask));
        rc != QX_OK) {
      return rc;
    }
    for (std::size_t i = 0; i < ask && filled < out.size(); ++i) {
      if (pool[i] < kLimit) out[filled++] = kRandomNameChars[pool[i] % kCount];
    }
  }
  return QX_OK;
}

}  // namespace qxpr
