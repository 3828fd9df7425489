/*
 * Checks the PCG32 record against known outputs and against the formulas it is built from:
 * seeding, the one-value split, Mix, Below's rejection rule and Fill's byte per output. A
 * parameterised suite runs the bound and argument rules once with a seeded record and once with
 * null. The last test reads the runtime generator's buffered-byte count to see seeding and mixing
 * without a record drop its ready bytes.
 */
#include "qxpr/pcg32.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/random.h"

namespace {

QX_PCG32 Seeded(std::uint64_t initial_state, std::uint64_t stream) {
  QX_PCG32 rng{};
  QX_Pcg32SeedStream(&rng, initial_state, stream);
  return rng;
}

TEST(Pcg32Test, ReproducesTheReferenceSequence) {
  // The first outputs of the generator's reference demo, seeded with state 42 on stream 54.
  constexpr std::array<std::uint32_t, 6> kReference = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                                       0x83d2f293, 0xbfa4784b, 0xcbed606e};
  QX_PCG32 rng = Seeded(42, 54);
  for (const std::uint32_t expected : kReference) EXPECT_EQ(QX_Pcg32Next(&rng), expected);
}

TEST(Pcg32Test, OneValueSeedSplitsIntoInitialStateAndStream) {
  for (const std::uint64_t v : {0ull, 1ull, 109ull, 0xFFFF'FFFF'FFFF'FFFFull}) {
    QX_PCG32 one{};
    QX_Pcg32Seed(&one, v);
    QX_PCG32 two = Seeded(v & 1, v >> 1);
    EXPECT_EQ(one.increment, two.increment);
    EXPECT_EQ(one.state, two.state);
  }
  QX_PCG32 a{};
  QX_PCG32 b{};
  QX_Pcg32Seed(&a, 2);
  QX_Pcg32Seed(&b, 3);  // same stream, other initial state
  EXPECT_NE(QX_Pcg32Next(&a), QX_Pcg32Next(&b));
}

TEST(Pcg32Test, MixAddsToTheStateAndStepsOnce) {
  QX_PCG32 rng = Seeded(42, 54);
  const QX_PCG32 before = rng;
  const std::uint32_t got = QX_Pcg32Mix(&rng, 1000);
  // One Advance on state + 1000, written out with the same multiplier.
  const std::uint64_t expected = (before.state + 1000) * 6364136223846793005u + before.increment;
  EXPECT_EQ(rng.state, expected);
  EXPECT_EQ(got, static_cast<std::uint32_t>(expected));
}

TEST(Pcg32Test, BelowDrawsAgainUnderTheThresholdOfTheBound) {
  // The result must be the first output at or above (2^32 - n) mod n, reduced mod n. For
  // n = 2^31 + 1 nearly half the outputs lie below that threshold.
  for (const std::uint32_t n : {1u, 2u, 3u, 63u, 0x8000'0001u, 0xFFFF'FFFFu}) {
    QX_PCG32 rng = Seeded(7, 11);
    for (int i = 0; i < 50; ++i) {
      // Replays Below by hand on a copy; equal states afterwards show Below used exactly as many
      // outputs as the replay.
      QX_PCG32 copy = rng;
      std::uint32_t r = QX_Pcg32Next(&copy);
      while (r < (0u - n) % n) r = QX_Pcg32Next(&copy);
      EXPECT_EQ(QX_Pcg32Below(&rng, n), r % n) << "n " << n;
      EXPECT_EQ(rng.state, copy.state);
    }
  }
}

// Runs the bound rules with a record and with none (strong values).
class Pcg32SourceTest : public testing::TestWithParam<bool> {
 protected:
  QX_PCG32* Rng() { return GetParam() ? &rng_ : nullptr; }

 private:
  // Each test gets a fresh fixture, so every record run starts from the same seed.
  QX_PCG32 rng_ = Seeded(3, 5);
};

TEST_P(Pcg32SourceTest, BelowAndRangeStayInBounds) {
  std::bitset<64> seen;
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(QX_Pcg32Below(Rng(), 1), 0u);
    EXPECT_EQ(QX_Pcg32Below(Rng(), 0), 0u);
    const std::uint32_t r = QX_Pcg32Below(Rng(), 63);
    ASSERT_LT(r, 63u);
    seen.set(r);
    const std::uint32_t in_range = QX_Pcg32Range(Rng(), 10, 20);
    EXPECT_TRUE(in_range >= 10 && in_range < 20) << in_range;
  }
  EXPECT_EQ(seen.count(), 63u);  // every value 0..62 turns up
  EXPECT_EQ(QX_Pcg32Range(Rng(), 5, 5), 5u);
  EXPECT_EQ(QX_Pcg32Range(Rng(), 9, 2), 2u);
  // b - a = 2^32 - 1, the widest bound Below can take.
  EXPECT_EQ(QX_Pcg32Range(Rng(), 0, 0xFFFF'FFFF) < 0xFFFF'FFFFu, true);
}

TEST_P(Pcg32SourceTest, FillChecksItsArguments) {
  std::array<std::uint8_t, 4> buf{9, 9, 9, 9};
  EXPECT_EQ(QX_Pcg32Fill(Rng(), buf.data(), -1), QX_EINVAL);
  EXPECT_EQ(QX_Pcg32Fill(Rng(), nullptr, 4), QX_EINVAL);
  EXPECT_EQ(QX_Pcg32Fill(Rng(), buf.data(), 0), QX_OK);
  // A zero length writes nothing.
  EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
}

INSTANTIATE_TEST_SUITE_P(Sources, Pcg32SourceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Record" : "Strong";
                         });

TEST(Pcg32Test, FillTakesTheLowByteOfEachOutput) {
  QX_PCG32 rng = Seeded(42, 54);
  QX_PCG32 copy = rng;
  std::vector<std::uint8_t> buf(37);
  ASSERT_EQ(QX_Pcg32Fill(&rng, buf.data(), static_cast<std::int64_t>(buf.size())), QX_OK);
  for (const std::uint8_t b : buf) EXPECT_EQ(b, QX_Pcg32Next(&copy) & 0xFF);
}

TEST(Pcg32Test, WithoutARecordSeedingAndMixingFeedTheStrongGenerator) {
  std::array<std::uint8_t, 16> first{};
  std::array<std::uint8_t, 16> second{};
  ASSERT_EQ(QX_Pcg32Fill(nullptr, first.data(), 16), QX_OK);
  ASSERT_EQ(QX_Pcg32Fill(nullptr, second.data(), 16), QX_OK);
  EXPECT_NE(first, second);

  // With no record this is QX_RandomAddEntropy, which moves the runtime generator's epoch; the
  // 1-byte fill then refills a 512-byte block and takes one byte, leaving 511.
  QX_Pcg32Seed(nullptr, 77);
  ASSERT_EQ(QX_Pcg32Fill(nullptr, first.data(), 1), QX_OK);
  EXPECT_EQ(qxpr::RandomBufferedBytes(), 511u);  // the buffered bytes were dropped
  QX_Pcg32Mix(nullptr, 78);  // drops them again, then draws its 4-byte result
  EXPECT_EQ(qxpr::RandomBufferedBytes(), 508u);
}

}  // namespace
