#include "protection/nvpi_keys.h"

#include <string_view>

#include "protection/nvpi_wire.h"

namespace nvpi {

namespace {

// Generated once for this project (RFC 7748 byte order). The protector's stand-in holds the
// matching private key of the library and the public key of this one.
constexpr gwp::X25519Key kHubPrivate = {
    0xd0, 0xee, 0xc3, 0x36, 0x2c, 0x5d, 0x10, 0xee, 0x4f, 0x4b, 0x10, 0x70, 0xe6, 0x00, 0xe9, 0xa6,
    0x0d, 0x9e, 0xb4, 0x0e, 0x0a, 0xe5, 0xb0, 0xa4, 0x48, 0x6f, 0xe9, 0xf6, 0x1d, 0xa3, 0x54, 0x74};
constexpr gwp::X25519Key kLibraryPublic = {
    0x0d, 0x39, 0x38, 0x33, 0xf5, 0x52, 0xef, 0x11, 0x5a, 0x4d, 0x2c, 0x20, 0x4d, 0x9e, 0x7a, 0x39,
    0x60, 0x95, 0x41, 0x18, 0x49, 0x3d, 0x29, 0x35, 0x2b, 0xd6, 0x58, 0x14, 0x6b, 0xfa, 0xf4, 0x37};

// x25519 = { id = <id>, <key tag> = <key>, [announce = { id = "" }] }
QX_RESULT AppendKey(QX_BUFFER* list, std::string_view id, std::string_view key_tag,
                    const gwp::X25519Key& key, bool announce) {
  qxpr::Buffer entry;
  QX_RESULT rc = AppendItem(entry.get(), "id", id);
  if (rc == QX_OK) rc = AppendItem(entry.get(), key_tag, key);
  if (rc == QX_OK && announce) {
    qxpr::Buffer what;
    rc = AppendItem(what.get(), "id", Bytes{});
    if (rc == QX_OK) rc = AppendItem(entry.get(), "announce", what.used());
  }
  if (rc == QX_OK) rc = AppendItem(list, "x25519", entry.used());
  return rc;
}

}  // namespace

gwp::SecretKey HubPrivateKey() { return gwp::SecretKey(kHubPrivate); }

gwp::X25519Key LibraryPublicKey() { return kLibraryPublic; }

QX_RESULT HubKeyLists(QX_BUFFER* own, QX_BUFFER* peer) {
  const QX_RESULT rc = AppendKey(own, kHubKeyId, "priv", kHubPrivate, true);
  return rc != QX_OK ? rc : AppendKey(peer, kLibraryKeyId, "pub", kLibraryPublic, false);
}

}  // namespace nvpi
