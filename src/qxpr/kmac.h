// KMAC256 (NIST SP 800-185): a keyed hash with a customisation string and any output length.
//
// The key and customisation are absorbed once, when the object is made (they fill whole rate
// blocks); each Compute starts from a copy of that state, so many tags under one key cost
// only the permutations of their own data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "qxpr/sponge.h"

namespace qxpr {

class Kmac256 {
 public:
  // Keys the function with `key` (any length, also empty) and `custom`. The bytes are not kept,
  // only the state they leave; the state is wiped when the object goes.
  Kmac256(std::span<const std::uint8_t> key, std::string_view custom) noexcept;

  // Writes KMAC256(key, X, 8 * out.size(), custom) into `out`, where X is the concatenation of
  // `parts`. An empty `out` gives nothing.
  void Compute(std::initializer_list<std::span<const std::uint8_t>> parts,
               std::span<std::uint8_t> out) const noexcept;

  // The same tag XORed into `bytes` (its length is the output length).
  void ComputeXor(std::initializer_list<std::span<const std::uint8_t>> parts,
                  std::span<std::uint8_t> bytes) const noexcept;

 private:
  Sponge256 keyed_;
};

}  // namespace qxpr
