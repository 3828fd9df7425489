// Scrambled digit fields: card-number-like digit fields are stored scrambled, so that a LOG or
// EXT file shows no plain digits. The transform is length-preserving and reversible: the
// digits are shuffled in pairs, then chained byte by byte from the first digit, whose stored
// form "a".."j" marks a scrambled field. Fields that do not start as expected are left alone,
// so a record can be scrambled or unscrambled twice without harm.
#pragma once

#include <cstdint>
#include <span>

namespace nbibllog {

// Scrambles `field` in place when its first byte is a digit "0".."9"; otherwise leaves it.
void ScrambleDigits(std::span<std::uint8_t> field);

// Undoes ScrambleDigits in place when the first byte is "a".."j"; otherwise leaves it.
void UnscrambleDigits(std::span<std::uint8_t> field);

}  // namespace nbibllog
