// The protector library's built-in keys: its own X25519 private key (identifier "nvpidyn") and
// the hub's public key (identifier "nvpistub"). The library mode's session setup uses them as
// they are; the auxiliary program hands them to GWPC1 as two one-key lists. The hub holds the
// other halves ("protection/nvpi_keys.h").
#pragma once

#include "gwp/gwpc1_keys.h"
#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace nvpi_standin {

// The library's private key; the caller's copy is wiped when it goes.
gwp::SecretKey LibraryPrivateKey();
// The hub's public key.
gwp::X25519Key HubPublicKey();

// Appends the key list of the library's own key to `own`, and the list of the hub's public key
// to `peer`, both announced by their identifiers:
//   own   x25519 = { id = "nvpidyn", priv = <32 bytes>, announce = { id = "" } }
//   peer  x25519 = { id = "nvpistub", pub = <32 bytes>, announce = { id = "" } }
// The buffers' failures. The caller wipes `own` (a qxpr::Buffer does so when released).
QX_RESULT LibraryKeyLists(QX_BUFFER* own, QX_BUFFER* peer);

}  // namespace nvpi_standin
