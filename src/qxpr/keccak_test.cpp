/*
 * Checks KeccakF1600 and the byte view against outside references. The permutation is compared
 * with published values for the zero state, and the byte accessors are checked against lane values
 * worked out by hand. A small SHAKE256 sponge built only on the permutation and the byte view is
 * compared with OpenSSL's SHAKE256 over message lengths around the rate, which tests the
 * permutation and the byte order together.
 */
#include "qxpr/keccak.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qxpr::KeccakState;

// The published intermediate values of Keccak-f[1600] for the all-zero state, after one and
// after two applications of the permutation.
constexpr KeccakState kZeroOnce = {
    0xF1258F7940E1DDE7, 0x84D5CCF933C0478A, 0xD598261EA65AA9EE, 0xBD1547306F80494D,
    0x8B284E056253D057, 0xFF97A42D7F8E6FD4, 0x90FEE5A0A44647C4, 0x8C5BDA0CD6192E76,
    0xAD30A6F71B19059C, 0x30935AB7D08FFC64, 0xEB5AA93F2317D635, 0xA9A6E6260D712103,
    0x81A57C16DBCF555F, 0x43B831CD0347C826, 0x01F22F1A11A5569F, 0x05E5635A21D9AE61,
    0x64BEFEF28CC970F2, 0x613670957BC46611, 0xB87C5A554FD00ECB, 0x8C3EE88A1CCF32C8,
    0x940C7922AE3A2614, 0x1841F924A2C509E4, 0x16F53526E70465C2, 0x75F644E97F30A13B,
    0xEAF1FF7B5CECA249,
};
constexpr KeccakState kZeroTwice = {
    0x2D5C954DF96ECB3C, 0x6A332CD07057B56D, 0x093D8D1270D76B6C, 0x8A20D9B25569D094,
    0x4F9C4F99E5E7F156, 0xF957B9A2DA65FB38, 0x85773DAE1275AF0D, 0xFAF4F247C3D810F7,
    0x1F1B9EE6F79A8759, 0xE4FECC0FEE98B425, 0x68CE61B6B9CE68A1, 0xDEEA66C4BA8F974F,
    0x33C43D836EAFB1F5, 0xE00654042719DBD9, 0x7CF8A9F009831265, 0xFD5449A6BF174743,
    0x97DDAD33D8994B40, 0x48EAD5FC5D0BE774, 0xE3B8C8EE55B7B03C, 0x91A0226E649E42E9,
    0x900E3129E7BADD7B, 0x202A9EC5FAA3CCE8, 0x5B3402464E1C3DB6, 0x609F4E62A44C1059,
    0x20D06CD26A8FBF5C,
};

TEST(KeccakTest, PermutesTheZeroStateToThePublishedValues) {
  KeccakState state{};
  qxpr::KeccakF1600(state);
  EXPECT_EQ(state, kZeroOnce);
  // A second application checks the permutation from a non-zero state, not only from all zeros.
  qxpr::KeccakF1600(state);
  EXPECT_EQ(state, kZeroTwice);
}

// Byte 9 is in lane 1 (9 / 8) at bits 8 to 15 (9 % 8 = 1), so XORing 0xAB gives 0xAB00. Byte 0 is
// the low byte of lane 0 and byte 199 the high byte of lane 24, which ties the view to kZeroOnce's
// first and last entries.
TEST(KeccakTest, ByteViewIsLittleEndianWithinLanes) {
  KeccakState state{};
  qxpr::KeccakXorByte(state, 9, 0xAB);
  EXPECT_EQ(state[1], 0xAB00u);
  EXPECT_EQ(qxpr::KeccakByte(state, 9), 0xAB);
  EXPECT_EQ(qxpr::KeccakByte(kZeroOnce, 0), 0xE7);
  EXPECT_EQ(qxpr::KeccakByte(kZeroOnce, 199), 0xEA);
}

// SHAKE256 as a plain sponge over the permutation: rate 136 bytes, domain byte 0x1F.
std::vector<std::uint8_t> Shake256(const std::vector<std::uint8_t>& message, std::size_t size) {
  // The rate is the 200 state bytes minus SHAKE256's 64-byte capacity.
  constexpr std::size_t kRate = 136;
  KeccakState state{};
  std::size_t at = 0;
  for (const std::uint8_t byte : message) {
    qxpr::KeccakXorByte(state, at, byte);
    // A full block is permuted at once, so a message of exactly 136 bytes ends with at = 0 and its
    // padding goes into a fresh block.
    if (++at == kRate) {
      qxpr::KeccakF1600(state);
      at = 0;
    }
  }
  // The domain byte goes at the next free position and 0x80 at the last rate byte; when at is 135
  // both land on one byte and XOR to 0x9F.
  qxpr::KeccakXorByte(state, at, 0x1F);
  qxpr::KeccakXorByte(state, kRate - 1, 0x80);
  qxpr::KeccakF1600(state);
  std::vector<std::uint8_t> out;
  // Squeezing reads rate bytes and permutes before each further block; 300 bytes take three blocks
  // of 136, 136 and 28.
  for (at = 0; out.size() < size; ++at) {
    if (at == kRate) {
      qxpr::KeccakF1600(state);
      at = 0;
    }
    out.push_back(qxpr::KeccakByte(state, at));
  }
  return out;
}

std::vector<std::uint8_t> OpenSslShake256(const std::vector<std::uint8_t>& message,
                                          std::size_t size) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHAKE256", nullptr),
                                                     &EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<std::uint8_t> out(size);
  // Any failing step records a test failure but still returns the zero-filled buffer, so the
  // caller's comparison fails too instead of crashing.
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) {
    ADD_FAILURE() << "OpenSSL SHAKE256 failed";
  }
  return out;
}

TEST(KeccakTest, Shake256OnThePermutationMatchesOpenSsl) {
  // Message lengths around the rate, outputs longer than one squeeze block.
  for (const std::size_t length : {0u, 1u, 135u, 136u, 137u, 272u, 1000u}) {
    std::vector<std::uint8_t> message(length);
    // Bytes follow i * 7 + 3 modulo 256, so neighbouring bytes and blocks differ and a misplaced
    // byte shows.
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(Shake256(message, 300), OpenSslShake256(message, 300)) << "length " << length;
  }
}

}  // namespace
