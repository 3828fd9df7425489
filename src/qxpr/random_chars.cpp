#include "qxpr/random_chars.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "qxpr/trace.h"

namespace qxpr {

QX_RESULT RandomChars(std::span<char> out) {
  constexpr std::size_t kCount = kRandomNameChars.size();
  static_assert(kCount == 63);
  // Bytes below the largest multiple of the alphabet's size map evenly onto it; the few above
  // are drawn again so that no character is more likely than another.
  constexpr unsigned kLimit = 256 / kCount * kCount;
  std::array<unsigned char, 64> pool;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t ask = std::min(pool.size(), out.size() - filled + 4);
    const ssize_t got = ::getrandom(pool.data(), ask, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return QX_TRACE_ERRNO("qxpr/random", "getrandom", errno);
    }
    for (ssize_t i = 0; i < got && filled < out.size(); ++i) {
      if (pool[i] < kLimit) out[filled++] = kRandomNameChars[pool[i] % kCount];
    }
  }
  return QX_OK;
}

}  // namespace qxpr
