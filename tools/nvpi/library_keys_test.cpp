/*
 * Checks the library's built-in keys against the hub's. The first test derives each side's public
 * key from its private key and compares it with the public key the other side holds. The second
 * parses the two lists LibraryKeyLists writes and checks their identifiers, keys and
 * announcements.
 */
#include "nvpi/library_keys.h"

#include <gtest/gtest.h>

#include "protection/nvpi_keys.h"
#include "protection/nvpi_wire.h"

namespace {

TEST(LibraryKeysTest, EachSideHoldsTheOtherHalfOfTheHubsKeys) {
  gwp::X25519Key library_public{}, hub_public{};
  // X25519Public derives the public half, so a private key and a stored public key that do not
  // belong together fail here rather than in a handshake.
  ASSERT_EQ(gwp::X25519Public(nvpi_standin::LibraryPrivateKey(), &library_public), QX_OK);
  ASSERT_EQ(gwp::X25519Public(nvpi::HubPrivateKey(), &hub_public), QX_OK);
  EXPECT_EQ(library_public, nvpi::LibraryPublicKey());
  EXPECT_EQ(hub_public, nvpi_standin::HubPublicKey());
}

TEST(LibraryKeysTest, ListsNameTheKeysAsTheHubExpects) {
  qxpr::Buffer own, peer;
  ASSERT_EQ(nvpi_standin::LibraryKeyLists(own.get(), peer.get()), QX_OK);
  gwp::KeyList own_list, peer_list;
  ASSERT_EQ(gwp::LoadKeyList(own.used(), gwp::KeyListKind::kOwn, &own_list), QX_OK);
  ASSERT_EQ(gwp::LoadKeyList(peer.used(), gwp::KeyListKind::kPeer, &peer_list), QX_OK);
  ASSERT_EQ(own_list.size(), 1u);
  EXPECT_EQ(own_list[0].id, std::string(nvpi::kLibraryKeyId));
  EXPECT_EQ(own_list[0].pub, nvpi::LibraryPublicKey());
  // The own entry is announced by its identifier alone, with no public key in the announcement.
  EXPECT_TRUE(own_list[0].announce && own_list[0].announce_id && !own_list[0].announce_pub);
  ASSERT_EQ(peer_list.size(), 1u);
  EXPECT_EQ(peer_list[0].id, std::string(nvpi::kHubKeyId));
  EXPECT_EQ(peer_list[0].pub, nvpi_standin::HubPublicKey());
  // The peer list carries only the hub's public key, never a private part.
  EXPECT_FALSE(peer_list[0].priv.has_value());
  // Announced, so that the hub learns which of its keys to prove.
  EXPECT_TRUE(peer_list[0].announce && peer_list[0].announce_id && !peer_list[0].announce_pub);
}

}  // namespace
