/*
 * Checks EntropyPool's output against Keccak states rebuilt by hand with the same primitives. The
 * cases cover the label taken in at construction, output that clears itself and counts as input,
 * feeding past the 128-byte rate, and output that stays the same however fetches are split.
 */
#include "qxpr/entropy_pool.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qxpr::EntropyPool;
using qxpr::KeccakState;

// The explicit length 11 keeps the terminating NUL, as the pool's own label does.
constexpr std::string_view kLabel{"qx_entropy", 11};  // with its NUL

// The states below are built by hand from the duplex rules: input XORed into the rate from
// byte 0, padding 0x01 after the input and 0x02 in byte 128 (rate bit 1025), permutation.
KeccakState Duplexed(KeccakState state, std::size_t input_bytes) {
  qxpr::KeccakXorByte(state, input_bytes, 0x01);
  qxpr::KeccakXorByte(state, 128, 0x02);
  qxpr::KeccakF1600(state);
  return state;
}

void XorAt(KeccakState& state, std::size_t at, std::string_view bytes) {
  for (const char c : bytes) qxpr::KeccakXorByte(state, at++, static_cast<std::uint8_t>(c));
}

void ClearFirst(KeccakState& state, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // XOR-ing a byte with itself clears it, which is what Fetch does to each byte it hands out.
    qxpr::KeccakXorByte(state, i, qxpr::KeccakByte(state, i));
  }
}

std::vector<std::uint8_t> Bytes(const KeccakState& state, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(qxpr::KeccakByte(state, i));
  return out;
}

std::vector<std::uint8_t> Fetch(EntropyPool& pool, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  pool.Fetch(out);
  return out;
}

// The state of a fresh pool after the duplexing call that takes in its label.
KeccakState FirstState() {
  KeccakState state{};
  XorAt(state, 0, kLabel);
  return Duplexed(state, kLabel.size());
}

TEST(EntropyPoolTest, FirstOutputIsTheDuplexedLabel) {
  EntropyPool pool;
  // The constructor's Feed leaves out_pos_ at kRateBytes, so the first fetch makes a duplexing
  // call with the 11 label bytes as input.
  EXPECT_EQ(Fetch(pool, 128), Bytes(FirstState(), 128));
}

TEST(EntropyPoolTest, BytesHandedOutAreClearedAndCountAsInput) {
  EntropyPool pool;
  Fetch(pool, 128);
  KeccakState expected = FirstState();
  ClearFirst(expected, 128);
  // Taking 128 bytes brings in_pos_ to 128, so Absorbed duplexes with all 128 cleared bytes as
  // input; the next 16 bytes come from that state.
  EXPECT_EQ(Fetch(pool, 16), Bytes(Duplexed(expected, 128), 16));
}

TEST(EntropyPoolTest, FeedAfterAPartialFetchJoinsTheClearedBytes) {
  EntropyPool pool;
  Fetch(pool, 5);
  pool.Feed(std::vector<std::uint8_t>{'a', 'b', 'c'});
  KeccakState expected = FirstState();
  ClearFirst(expected, 5);
  XorAt(expected, 5, "abc");
  // The 5 cleared bytes plus 3 fed bytes give 8 input bytes. Feed resets out_pos_, so the next
  // fetch makes a duplexing call with in_pos_ at 8.
  EXPECT_EQ(Fetch(pool, 4), Bytes(Duplexed(expected, 8), 4));
}

TEST(EntropyPoolTest, FeedingDuplexesWheneverTheRateIsFull) {
  std::string input;
  for (int i = 1; i <= 130; ++i) input.push_back(static_cast<char>(i));
  EntropyPool pool;
  pool.Feed({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});

  KeccakState expected{};
  XorAt(expected, 0, kLabel);
  // 128 − 11 = 117 input bytes fill the first call; the remaining 130 − 117 = 13 go into the next
  // one.
  const std::size_t first = 128 - kLabel.size();
  XorAt(expected, kLabel.size(), std::string_view(input).substr(0, first));
  expected = Duplexed(expected, 128);
  XorAt(expected, 0, std::string_view(input).substr(first));
  EXPECT_EQ(Fetch(pool, 8), Bytes(Duplexed(expected, input.size() - first), 8));
}

TEST(EntropyPoolTest, OutputDoesNotDependOnHowFetchesAreSplit) {
  EntropyPool whole;
  EntropyPool pieces;
  std::vector<std::uint8_t> joined;
  // 1 + 127 + 100 + 0 + 72 = 300, crossing the rate boundary partway through a fetch and including
  // an empty fetch.
  for (const std::size_t n : {1u, 127u, 100u, 0u, 72u}) {
    const std::vector<std::uint8_t> part = Fetch(pieces, n);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, Fetch(whole, 300));
}

}  // namespace
