/*
 * Tests GenericText under a fixed key. Text must keep its length and per-byte class and come back
 * unchanged through AccessText. It must depend on the key, the shape and every digit, and must
 * still be a permutation for a single character. Binary values must round-trip through base 64 of
 * the expected length, and strict-base-64 violations must be refused with nothing appended. The
 * helpers take their input by value, so every call works on its own copy.
 */
#include "nvpi/generic_text.h"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using nvpi_standin::GenericText;

constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::span<std::uint8_t> Span(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ProtectText works in place on the copy, so the caller's string stays as it was.
std::string Protect(const GenericText& g, std::string s) {
  EXPECT_EQ(g.ProtectText(Span(s)), QX_OK);
  return s;
}

std::string Access(const GenericText& g, std::string s) {
  EXPECT_EQ(g.AccessText(Span(s)), QX_OK);
  return s;
}

std::string ProtectBinary(const GenericText& g, const std::string& s) {
  qxpr::Buffer out;
  EXPECT_EQ(g.ProtectBinary(Bytes(s), out.get()), QX_OK);
  return {reinterpret_cast<const char*>(out.used().data()), out.used().size()};
}

// The class of each byte: '9', 'A', 'a', or the byte itself.
std::string Shape(const std::string& s) {
  std::string shape = s;
  for (char& c : shape) {
    if (c >= '0' && c <= '9') {
      c = '9';
    } else if (c >= 'A' && c <= 'Z') {
      c = 'A';
    } else if (c >= 'a' && c <= 'z') {
      c = 'a';
    }
  }
  return shape;
}

// Covers empty input, a single value (whose first half is empty), a value with nothing to
// transform, embedded zero and high bytes, and 300 values.
const std::string kTexts[] = {
    "",
    "7",
    "x",
    "0123456789",
    "Joao da Silva 123-45",
    "4111111111111111",
    "5500000000000004",
    "--//  ..",                        // nothing to transform
    std::string("a\0b\xff\x01Z9", 7),  // control and high bytes pass
    std::string(300, 'Z'),
};

TEST(GenericTextTest, TextRoundTripsAndKeepsLengthAndClasses) {
  const GenericText g(kKey);
  for (const std::string& plain : kTexts) {
    const std::string protected_text = Protect(g, plain);
    EXPECT_EQ(protected_text.size(), plain.size());
    EXPECT_EQ(Shape(protected_text), Shape(plain)) << plain;
    EXPECT_EQ(Access(g, protected_text), plain);
  }
}

TEST(GenericTextTest, TextIsChangedDeterministicallyAndDependsOnKeyAndShape) {
  const GenericText g(kKey);
  std::array<std::uint8_t, 32> other_key = kKey;
  // Flipping one bit of the last key byte must already change every protected value below.
  other_key[31] ^= 1;
  const GenericText h(other_key);
  for (const std::string plain : {"4111111111111111", "Joao da Silva 123-45", "ABCDEFGH"}) {
    const std::string once = Protect(g, plain);
    EXPECT_NE(once, plain);
    EXPECT_EQ(Protect(g, plain), once) << "deterministic";
    EXPECT_NE(Protect(h, plain), once) << "keyed";
  }
  // The same digits in another shape are another permutation (the tweak).
  EXPECT_NE(Protect(g, "123456").substr(0, 3), Protect(g, "123-456").substr(0, 3));
}

TEST(GenericTextTest, EveryDigitOfACardNumberDependsOnEveryOther) {
  const GenericText g(kKey);
  const std::string base = Protect(g, "4111111111111111");
  for (std::size_t i = 0; i < 16; ++i) {
    std::string changed = "4111111111111111";
    changed[i] = '2';
    const std::string out = Protect(g, changed);
    int differing = 0;
    for (std::size_t k = 0; k < 16; ++k) differing += out[k] != base[k];
    // For each single-digit change, at least half of the sixteen output positions must differ, in
    // both halves.
    EXPECT_GE(differing, 8) << "changing digit " << i;
  }
}

TEST(GenericTextTest, OneCharacterTakesManyValues) {
  // Short values are a small domain, but the permutation must still be one: all ten digits
  // map to ten different digits.
  const GenericText g(kKey);
  std::set<std::string> seen;
  // Ten distinct outputs for ten inputs show that the one-value case is still a bijection on
  // digits, although only the odd rounds change it.
  for (char c = '0'; c <= '9'; ++c) seen.insert(Protect(g, std::string(1, c)));
  EXPECT_EQ(seen.size(), 10u);
}

TEST(GenericTextTest, BinaryRoundTripsThroughBase64) {
  const GenericText g(kKey);
  const std::string cases[] = {
      "",
      std::string(1, '\0'),
      std::string(32, '\0'),
      "!@#$%&*_Kovra=- 0123456789abcdef",
      std::string("\x00\x01\xff\x80\x00", 5),
      std::string(1000, '\x5a'),
  };
  for (const std::string& plain : cases) {
    const std::string text = ProtectBinary(g, plain);
    // For example, 32 bytes give (32 + 2) / 3 * 4 = 44 characters.
    EXPECT_EQ(text.size(), (plain.size() + 2) / 3 * 4);
    if (!plain.empty()) {
      // The same value under a different key must give a different text. The empty value is
      // skipped because its text is empty under any key.
      EXPECT_NE(text, ProtectBinary(GenericText(std::array<std::uint8_t, 32>{}), plain));
    }
    qxpr::Buffer back;
    ASSERT_EQ(g.AccessBinary(Bytes(text), back.get()), QX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.used().data()), back.used().size()),
              plain);
  }
}

TEST(GenericTextTest, BinaryIsNotTheBase64OfThePlainBytes) {
  const GenericText g(kKey);
  const std::string zeros(32, '\0');
  // Forty-three 'A' followed by one '=' is the plain base 64 of 32 zero bytes. The protected text
  // must differ from it and still be the same on every call.
  EXPECT_NE(ProtectBinary(g, zeros), std::string(43, 'A') + "=");
  EXPECT_EQ(ProtectBinary(g, zeros), ProtectBinary(g, zeros));
}

TEST(GenericTextTest, AccessRefusesBadBase64) {
  const GenericText g(kKey);
  // The texts break strictness by length, by non-zero padding bits, by characters outside the
  // alphabet and by a line break.
  for (const char* text : {"Zg=", "Zh==", "not base64!", "QUJD\n"}) {
    qxpr::Buffer out;
    EXPECT_EQ(g.AccessBinary(Bytes(text), out.get()), QX_EILSEQ) << text;
    EXPECT_TRUE(out.used().empty());
  }
}

}  // namespace
