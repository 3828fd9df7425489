/*
 * Checks the queue channel's helpers through their expected outputs: base-36 module numbers, queue
 * names made of a prefix and such a number, open flags chosen by flavour, which dump kinds count
 * as complete, and route numbers read from a message's digits. Out-of-range cases are expected to
 * return QX_ERANGE and leave the output buffer as an empty string.
 */
#include "basico/queue_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "basico/queue_channel_fixture.h"

namespace {

using basico::testing::Bytes;

TEST(QueueChannel, ModuleNumbersInBase36) {
  // Base 36 uses 0-9 then lowercase a-z, so 329 = 9*36 + 5 gives "95" and 36 gives "10"; negative
  // numbers keep a leading minus.
  const std::pair<int, const char*> cases[] = {
      {329, "95"}, {36, "10"}, {0, "0"}, {35, "z"}, {-5, "-5"},
      {1679615, "zzzz"},  // the largest of 4 digits
      {-1679615, "-zzzz"},
      {1679616, nullptr},  // 5 digits
  };
  for (const auto& [numero, texto] : cases) {
    std::array<char, 8> out{};
    // The 8-byte buffer holds "-zzzz" and its NUL, so only the 5-digit value is out of range.
    EXPECT_EQ(basico::NumeroBase36(numero, out), texto != nullptr ? QX_OK : QX_ERANGE) << numero;
    EXPECT_STREQ(out.data(), texto != nullptr ? texto : "") << numero;
  }
  // A 2-byte buffer cannot hold "95" and its NUL, so the call fails rather than truncating.
  std::array<char, 2> small{};
  EXPECT_EQ(basico::NumeroBase36(329, small), QX_ERANGE);
  EXPECT_STREQ(small.data(), "");
}

TEST(QueueChannel, QueueNames) {
  std::array<char, 64> out{};
  // The name is the prefix followed by the base-36 number, so 329 adds "95" and 36 adds "10".
  ASSERT_EQ(basico::NomeFila("Kovra/queues/pdvwr.", 329, out), QX_OK);
  EXPECT_STREQ(out.data(), "Kovra/queues/pdvwr.95");
  ASSERT_EQ(basico::NomeFila("Kovra/queues/kovrd.", 36, out), QX_OK);
  EXPECT_STREQ(out.data(), "Kovra/queues/kovrd.10");
  std::array<char, 21> tight{};  // one short of "Kovra/queues/pdvwr.95" and its NUL
  EXPECT_EQ(basico::NomeFila("Kovra/queues/pdvwr.", 329, tight), QX_ERANGE);
  EXPECT_STREQ(tight.data(), "");
}

TEST(QueueChannel, OpenFlagsByFlavourAndDumpsByKind) {
  EXPECT_EQ(basico::FlagsFila("simulado", true), 0x41u);
  EXPECT_EQ(basico::FlagsFila("simulado", false), 0x41u);
  EXPECT_EQ(basico::FlagsFila(nullptr, true), 0x41u);
  EXPECT_EQ(basico::FlagsFila("Legado", true), 0x41u);  // the flavour is compared exactly
  EXPECT_EQ(basico::FlagsFila("legado", true), 3u);
  EXPECT_EQ(basico::FlagsFila("legado", false), 5u);
  // Of the kinds 0 through 6, only 3 and 5 are expected to be complete.
  for (int tipo = 0; tipo <= 6; ++tipo) {
    EXPECT_EQ(basico::DumpCompleto(tipo), tipo == 3 || tipo == 5) << tipo;
  }
}

TEST(QueueChannel, RouteNumbers) {
  const std::pair<std::string, std::uint16_t> cases[] = {
      {"095", 95}, {"999", 999}, {"000", 0}, {"7x9", 7}, {"x12", 0}, {"12 ", 12},
  };
  for (const auto& [digits, rota] : cases) {
    // Digits are read up to the first non-digit: "7x9" gives 7, "x12" gives 0 and "12 " gives 12.
    EXPECT_EQ(basico::NumeroRota(basico::testing::Mensagem(digits, {})), rota) << digits;
  }
  // A message too short for its route digits: only the bytes it has count.
  const Bytes m = basico::testing::Mensagem("123", {});
  // With the span cut to 14 bytes only "12" of the digits remains; at 12 bytes none remain and the
  // route is 0, as it is for an empty span.
  EXPECT_EQ(basico::NumeroRota(std::span(m).first(14)), 12);
  EXPECT_EQ(basico::NumeroRota(std::span(m).first(12)), 0);
  EXPECT_EQ(basico::NumeroRota({}), 0);
}

}  // namespace
