#include "nvpi/library_keys.h"

#include <string_view>

#include "protection/nvpi_wire.h"

namespace nvpi_standin {

namespace {

// Generated once for this project (RFC 7748 byte order); the hub keeps the library's public key
// and its own private key.
constexpr gwp::X25519Key kLibraryPrivate = {
    0xb0, 0x12, 0xca, 0xe9, 0x6b, 0xb7, 0xde, 0x29, 0xc5, 0x05, 0x8d, 0x83, 0x04, 0x0d, 0xa9, 0x45,
    0x9e, 0x5d, 0x37, 0xb5, 0xdd, 0x85, 0x27, 0xc9, 0xd6, 0x9c, 0xd5, 0x85, 0xbc, 0x7e, 0x1d, 0x50};
constexpr gwp::X25519Key kHubPublic = {
    0x3a, 0xaa, 0x1e, 0xee, 0xc9, 0x8b, 0x25, 0xdc, 0x05, 0xa6, 0xdf, 0xc1, 0x4e, 0x81, 0xa0, 0xe8,
    0xd6, 0x87, 0x3c, 0x2a, 0x5d, 0x5b, 0x34, 0xf9, 0xdb, 0x34, 0x7d, 0xdc, 0x97, 0xb1, 0x58, 0x0e};

}  // namespace

gwp::SecretKey LibraryPrivateKey() { return gwp::SecretKey(kLibraryPrivate); }

gwp::X25519Key HubPublicKey() { return kHubPublic; }

QX_RESULT LibraryKeyLists(QX_BUFFER* own, QX_BUFFER* peer) {
  const QX_RESULT rc = nvpi::AppendKeyListEntry(own, nvpi::kLibraryKeyId, "priv", kLibraryPrivate);
  // The peer key is announced too: GWPC1 tells the hub which of its keys this side knows
  // ("GWPC1AP"), and a hub that is not told selects no static key and fails the handshake.
  return rc != QX_OK ? rc : nvpi::AppendKeyListEntry(peer, nvpi::kHubKeyId, "pub", kHubPublic);
}

}  // namespace nvpi_standin
