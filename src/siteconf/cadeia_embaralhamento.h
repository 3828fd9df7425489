// The platform's chained byte scrambling, shared by every place that stores values with it.
//
// A chain is fixed by two constants, a mask and an addend. Scrambling: p = 0; for each plain
// unit b, c = ((b ^ mask) + addend) ^ p, store c, p = the low byte of c. Unscrambling reverses
// it: b = ((c ^ p) - addend) ^ mask, p = the low byte of c. Units are bytes or 16-bit
// characters; arithmetic wraps at the unit's width. This is not encryption.
#pragma once

#include <cstdint>
#include <span>

namespace siteconf {

// The two constants of one chain.
struct CadeiaEmbaralhamento {
  std::uint8_t mascara;
  std::uint8_t soma;
};

// The chain of the rule-3 establishment files and of the configuration package's Encripta.
inline constexpr CadeiaEmbaralhamento kCadeiaEstab{0x2c, 0x53};
// The chain of the company file's scrambled text and of the package's CodificaKovra.
inline constexpr CadeiaEmbaralhamento kCadeiaKovra{0x35, 0x29};

// Scrambles `unidades` in place with `cadeia`. Unit is std::uint8_t or char16_t. Usable in
// constant expressions.
template <typename Unit>
constexpr void EmbaralhaCadeia(std::span<Unit> unidades, CadeiaEmbaralhamento cadeia) {
  Unit p = 0;
  for (Unit& u : unidades) {
    const auto c = static_cast<Unit>(
        static_cast<Unit>(static_cast<Unit>(u ^ cadeia.mascara) + cadeia.soma) ^ p);
    u = c;
    p = static_cast<Unit>(c & 0xFF);
  }
}

// Reverses EmbaralhaCadeia on `unidades` in place, with the same `cadeia`.
template <typename Unit>
constexpr void DesembaralhaCadeia(std::span<Unit> unidades, CadeiaEmbaralhamento cadeia) {
  Unit p = 0;
  for (Unit& u : unidades) {
    const Unit c = u;
    u = static_cast<Unit>(static_cast<Unit>(static_cast<Unit>(c ^ p) - cadeia.soma) ^
                          cadeia.mascara);
    p = static_cast<Unit>(c & 0xFF);
  }
}

}  // namespace siteconf
