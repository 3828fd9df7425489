// The key of the configuration database kovrabase.db. The 13 bytes are kept masked in the
// program and unmasked only where the key is applied. Header-only and free of Qt and of the
// package, so the operator tool reads the database with the same key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferlun {

// Length of the database key, in bytes.
inline constexpr std::size_t kTamChaveCriptoDb = 13;

// The byte every stored key byte is combined with (exclusive or) to give the key.
inline constexpr std::uint8_t kMascaraChaveCriptoDb = 0xA5;

// The stored, masked key.
inline constexpr std::array<std::uint8_t, kTamChaveCriptoDb> CHAVE_CRIPTO_DB{
    0xCE, 0xE7, 0x86, 0x9C, 0xD3, 0xF4, 0x84, 0xD7, 0x92, 0xFF, 0xD5, 0x80, 0xC0};

// Returns the database key: each byte of CHAVE_CRIPTO_DB combined with the mask. The caller
// owns the copy and should wipe it once the key has been applied.
inline std::array<std::uint8_t, kTamChaveCriptoDb> ChaveCriptoDb() {
  std::array<std::uint8_t, kTamChaveCriptoDb> chave{};
  for (std::size_t i = 0; i < chave.size(); ++i) {
    chave[i] = static_cast<std::uint8_t>(CHAVE_CRIPTO_DB[i] ^ kMascaraChaveCriptoDb);
  }
  return chave;
}

}  // namespace ferlun
