/*
 * Checks Kmac256 and Shake256 against OpenSSL. Reference computes KMAC256 through EVP_MAC, with
 * the customisation and output size as parameters, and the cases vary key, data and output lengths
 * around the 136-byte rate. A second test shows that splitting the input into parts gives the same
 * tag and that one keyed object gives the same tag on repeated calls. The last test checks
 * absorbing and squeezing Shake256 in steps against EVP's SHAKE256.
 */
#include "qxpr/kmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace {

using Bytes = std::vector<std::uint8_t>;

// Consecutive byte values from start, wrapping at 256: Pattern(3, 0xFE) gives FE FF 00.
Bytes Pattern(std::size_t n, std::uint8_t start) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

// The crypto library's KMAC256, as the reference.
Bytes Reference(const Bytes& key, const Bytes& data, const std::string& custom, std::size_t n) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "KMAC256", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::size_t size = n;
  // The size goes in as a parameter because KMAC binds the output length into the tag, so another
  // length gives unrelated bytes, not a prefix.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_CUSTOM, const_cast<char*>(custom.data()),
                                        custom.size()),
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  Bytes out(n);
  std::size_t got = 0;
  // Every step must succeed and exactly n bytes must come back; otherwise an empty vector is
  // returned, which differs from any output of n > 0 bytes.
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &got, out.size()) == 1 && got == n;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok ? out : Bytes{};
}

// Lengths around the rate (136) for data and output, keys and customisations of the sizes in use.
TEST(Kmac256Test, MatchesTheCryptoLibrary) {
  struct Case {
    std::size_t key, data, out;
    std::string custom;
  };
  const Case cases[] = {
      {32, 4, 64, "My Tagged Application"},  // SP 800-185 sample 4's shape
      {32, 200, 64, ""},                     {32, 0, 16, "nvpi"},
      {16, 135, 8, "dummy nvpi"},            {32, 136, 137, "dummy nvpi"},
      {32, 137, 300, "a customisation longer than a few words, to take more of a block"},
      {200, 1000, 32, "k"},
  };
  for (const Case& c : cases) {
    const Bytes key = Pattern(c.key, 0x40);
    const Bytes data = Pattern(c.data, 0x00);
    Bytes out(c.out);
    qxpr::Kmac256(key, c.custom).Compute({data}, out);
    EXPECT_EQ(out, Reference(key, data, c.custom, c.out))
        << c.key << "/" << c.data << "/" << c.out << "/" << c.custom;
  }
}

TEST(Kmac256Test, PartsConcatenateAndTheKeyedStateIsReused) {
  const Bytes key = Pattern(32, 1);
  const Bytes data = Pattern(300, 7);
  const qxpr::Kmac256 mac(key, "c");
  Bytes whole(40), split(40), again(40);
  mac.Compute({data}, whole);
  // The parts have 1, 150 and 149 bytes and cover data exactly, with boundaries at 1 and 151.
  mac.Compute({std::span(data).first(1), std::span(data).subspan(1, 150),
               std::span(data).subspan(151)},
              split);
  // A third call must match the first, showing Compute leaves the keyed state as it was.
  mac.Compute({data}, again);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(whole, again);
  EXPECT_EQ(whole, Reference(key, data, "c", 40));
}

TEST(Shake256Test, MatchesTheCryptoLibrary) {
  for (const std::size_t n : {0, 1, 135, 136, 137, 500}) {
    const Bytes data = Pattern(n, 3);
    qxpr::Shake256 t;
    // For n = 0 both spans are empty, and for n = 1 only the first is.
    t.Absorb(std::span(data).first(n / 2));
    t.Absorb(std::span(data).subspan(n / 2));
    Bytes out(200), ref(200);
    // 200 output bytes exceed one 136-byte block, so squeezing must permute between blocks.
    t.Squeeze(out);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr), 1);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinalXOF(ctx, ref.data(), ref.size());
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(out, ref) << n;
  }
}

}  // namespace
