/*
 * Checks that ScrambleDigits and UnscrambleDigits undo each other on digit fields, that both leave
 * alone any field not starting with the byte they expect (including a field already in the other
 * form), and that a two-byte field gives a known chained byte.
 */
#include "nbibllog/log_scramble.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nbibllog {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(LogScramble, DigitFieldsComeBackAfterUnscrambling) {
  // Each literal becomes a std::string through its const char*, so it stops at the first zero
  // byte: "7000\0\0\0" is tested as "7000".
  for (const std::string plain :
       {"4111111111111111    ", "5", "12", "0123456789", "98765432109876543210", "7000\0\0\0"}) {
    auto field = Bytes(plain);
    ScrambleDigits(field);
    EXPECT_GE(field[0], 'a');
    EXPECT_LE(field[0], 'j');
    EXPECT_EQ(field[0], 'a' + (plain[0] - '0')) << plain;
    if (plain.size() > 2) {
      EXPECT_NE(field, Bytes(plain)) << plain;
    }
    UnscrambleDigits(field);
    EXPECT_EQ(field, Bytes(plain)) << plain;
  }
}

TEST(LogScramble, FieldsNotStartingAsExpectedAreLeftAlone) {
  for (const std::string text : {" 4111111111111111", "A4111111111", "k123", "", "\0\0\0"}) {
    auto field = Bytes(text);
    ScrambleDigits(field);
    EXPECT_EQ(field, Bytes(text));
    UnscrambleDigits(field);
    EXPECT_EQ(field, Bytes(text));
  }
  // A plain digit field is not unscrambled, a scrambled one not scrambled again.
  auto plain = Bytes("1234567890");
  UnscrambleDigits(plain);
  EXPECT_EQ(plain, Bytes("1234567890"));
  auto once = Bytes("1234567890");
  ScrambleDigits(once);
  auto twice = once;
  ScrambleDigits(twice);
  // The first byte is already 'b', outside '0'..'9', so ScrambleDigits returns at once and changes
  // nothing.
  EXPECT_EQ(twice, once);
}

TEST(LogScramble, KnownValueOfTheChain) {
  // "12": no swap; d = 1, byte 0 -> 'b'; byte 1: ((((1^1) + '2' + 1) & 255) ^ 0x13) + 811.
  auto field = Bytes("12");
  ScrambleDigits(field);
  EXPECT_EQ(field[0], 'b');
  // With '2' = 51: 51 ^ 0x13 = 32, 32 + 811 = 843, stored as 843 & 0xFF = 75.
  EXPECT_EQ(field[1], static_cast<std::uint8_t>((((0 + '2' + 1) & 0xFF) ^ 0x13) + 811));
}

}  // namespace
}  // namespace nbibllog
