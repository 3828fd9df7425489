// Small byte helpers for the tests of units that handle keys and digests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxpr::testing {

// Lower-case hexadecimal text of `size` bytes.
inline std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

// True when every byte of `object` is zero (a wiped record).
template <typename T>
bool AllZero(const T& object) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&object);
  return std::all_of(bytes, bytes + sizeof(object), [](std::uint8_t b) { return b == 0; });
}

}  // namespace qxpr::testing
