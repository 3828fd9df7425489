// For tests: a protector whose protected form of a text is "P:" followed by the text. Access
// gives the text behind "P:" and refuses anything else with kPrefixProtectorRefused; every other
// data call fails with -1 and the set-up calls succeed. Install it with
// QX_ProtectorInstall(&protection::testing::kPrefixProtectorOps).
#pragma once

#include <cstddef>
#include <cstring>

#include "protection/protector.h"

namespace protection::testing {

// What access answers for a text that is not in the protected form.
inline constexpr int kPrefixProtectorRefused = -17;

inline int PrefixProtectorAccess(char* out, int capacity, const char* text, const char*) {
  if (std::strncmp(text, "P:", 2) != 0) return kPrefixProtectorRefused;
  const std::size_t n = std::strlen(text + 2);
  if (n + 1 > static_cast<std::size_t>(capacity)) return QX_NVPI_ETOOSMALL;
  std::memcpy(out, text + 2, n + 1);
  return 0;
}

inline const QX_PROTECTOR_OPS kPrefixProtectorOps{
    [](const char*) { return 0; },
    [](const char*, int) { return 0; },
    [](const char*) { return 0; },
    [](const char*) { return 0; },
    [](const char*) { return 0; },
    [](char*, int, const char*, const char*) { return -1; },
    &PrefixProtectorAccess,
    [](void*, int*, int, const void*, int, const char*) { return -1; },
    [](void*, int*, int, const void*, int, const char*) { return -1; },
    [] { return 0; },
};

}  // namespace protection::testing
