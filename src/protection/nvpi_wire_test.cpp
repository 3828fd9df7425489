/*
 * Checks that the encipherment round-trips at many lengths and depends on its key, that the
 * built-in key halves let both session sides derive one key and refuse altered tags or short keys,
 * and that FindNumber accepts only strict decimal.
 */
#include "protection/nvpi_wire.h"

#include <vector>

#include <gtest/gtest.h>

#include "protection/nvpi_keys.h"

namespace {

using nvpi::Bytes;

TEST(NvpiCipherTest, InverseUndoesForwardAtEveryLengthAndChangesEveryHalf) {
  const std::array<std::uint8_t, 32> key{1, 2, 3};
  const nvpi::Cipher cipher(key);
  // Lengths 0 and 1 give empty halves (1 splits into 0 and 1 bytes); 137 and 3 make the second
  // half one byte longer than the first.
  for (const std::size_t n : {0, 1, 2, 3, 16, 137, 300, 1000}) {
    std::vector<std::uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> m = plain;
    cipher.Forward(m);
    // Below 2 bytes the first half is empty, so the check that both halves changed runs only when
    // each half has a byte.
    if (n >= 2) {
      EXPECT_NE(std::vector(m.begin(), m.begin() + n / 2),
                std::vector(plain.begin(), plain.begin() + n / 2));
      EXPECT_NE(std::vector(m.begin() + n / 2, m.end()),
                std::vector(plain.begin() + n / 2, plain.end()));
    }
    cipher.Inverse(m);
    EXPECT_EQ(m, plain) << n;
  }
}

TEST(NvpiCipherTest, TheKeyMatters) {
  std::vector<std::uint8_t> a(64, 'a'), b(64, 'a');
  const std::array<std::uint8_t, 32> k1{1}, k2{2};
  nvpi::Cipher(k1).Forward(a);
  nvpi::Cipher(k2).Forward(b);
  EXPECT_NE(a, b);
}

// The library's halves of the built-in keys, as the stand-in protector holds them.
gwp::SecretKey LibraryPrivate() {
  return gwp::SecretKey(gwp::X25519Key{
      0xb0, 0x12, 0xca, 0xe9, 0x6b, 0xb7, 0xde, 0x29, 0xc5, 0x05, 0x8d, 0x83, 0x04, 0x0d, 0xa9, 0x45,
      0x9e, 0x5d, 0x37, 0xb5, 0xdd, 0x85, 0x27, 0xc9, 0xd6, 0x9c, 0xd5, 0x85, 0xbc, 0x7e, 0x1d, 0x50});
}

// Derived from the hub's built-in private key, as the library side needs it.
gwp::X25519Key HubPublic() {
  gwp::X25519Key pub{};
  EXPECT_EQ(gwp::X25519Public(nvpi::HubPrivateKey(), &pub), QX_OK);
  return pub;
}

TEST(NvpiSessionTest, BothSidesDeriveTheSameKeyFromTheBuiltInKeys) {
  gwp::X25519Key lib_pub{};
  ASSERT_EQ(gwp::X25519Public(LibraryPrivate(), &lib_pub), QX_OK);
  // Confirms the private key here matches the library public key built into the hub, so a failure
  // below points at the handshake, not mismatched keys.
  EXPECT_EQ(lib_pub, nvpi::LibraryPublicKey());

  nvpi::SessionInitiator hub;
  gwp::X25519Key stub{}, dll{};
  nvpi::Mac stub_mac{}, dll_mac{};
  ASSERT_EQ(hub.Begin(nvpi::LibraryPublicKey(), &stub, &stub_mac), QX_OK);
  gwp::SecretKey lib_session, hub_session;
  ASSERT_EQ(nvpi::AnswerSession(LibraryPrivate(), HubPublic(), stub, stub_mac, &dll, &dll_mac,
                                &lib_session),
            QX_OK);
  ASSERT_EQ(hub.Finish(nvpi::HubPrivateKey(), Bytes(dll), Bytes(dll_mac), &hub_session), QX_OK);
  EXPECT_EQ(hub_session.bytes, lib_session.bytes);
  EXPECT_NE(hub_session.bytes, gwp::X25519Key{});
}

TEST(NvpiSessionTest, AWrongTagOrKeyIsRefusedOnEitherSide) {
  nvpi::SessionInitiator hub;
  gwp::X25519Key stub{}, dll{};
  nvpi::Mac stub_mac{}, dll_mac{};
  ASSERT_EQ(hub.Begin(nvpi::LibraryPublicKey(), &stub, &stub_mac), QX_OK);
  gwp::SecretKey session;
  nvpi::Mac bad = stub_mac;
  // Flipping the low bit of the last tag byte must already fail the comparison.
  bad[15] ^= 1;
  EXPECT_EQ(nvpi::AnswerSession(LibraryPrivate(), HubPublic(), stub, bad, &dll, &dll_mac,
                                &session),
            QX_EBADMSG);
  // A 31-byte key fails KeyOf's length check before any X25519 runs.
  EXPECT_EQ(nvpi::AnswerSession(LibraryPrivate(), HubPublic(), Bytes(stub).first(31), stub_mac,
                                &dll, &dll_mac, &session),
            QX_EBADMSG);
  // A correct answer gives Finish a genuine library key, so the two refusals below test the tag
  // alone: one with its first byte's top bit flipped, one absent.
  ASSERT_EQ(nvpi::AnswerSession(LibraryPrivate(), HubPublic(), stub, stub_mac, &dll, &dll_mac,
                                &session),
            QX_OK);
  nvpi::Mac wrong = dll_mac;
  wrong[0] ^= 0x80;
  EXPECT_EQ(hub.Finish(nvpi::HubPrivateKey(), Bytes(dll), Bytes(wrong), &session), QX_EBADMSG);
  EXPECT_EQ(hub.Finish(nvpi::HubPrivateKey(), Bytes(dll), std::nullopt, &session), QX_EBADMSG);
}

TEST(NvpiItemsTest, NumbersAreStrictDecimal) {
  qxpr::Buffer d;
  // -80105 is written as six characters and read back exactly; "12x" fails for its trailing text,
  // "" for having no digits, and "missing" because no such item exists.
  ASSERT_EQ(nvpi::AppendNumber(d.get(), "a", -80105), QX_OK);
  ASSERT_EQ(nvpi::AppendItem(d.get(), "b", std::string_view("12x")), QX_OK);
  ASSERT_EQ(nvpi::AppendItem(d.get(), "c", std::string_view("")), QX_OK);
  EXPECT_EQ(nvpi::FindNumber(d.used(), "a"), -80105);
  EXPECT_FALSE(nvpi::FindNumber(d.used(), "b"));
  EXPECT_FALSE(nvpi::FindNumber(d.used(), "c"));
  EXPECT_FALSE(nvpi::FindNumber(d.used(), "missing"));
}

}  // namespace
