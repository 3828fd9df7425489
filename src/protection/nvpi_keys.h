// The hub's built-in keys for the protector: its own X25519 private key (identifier "nvpistub")
// and the protector library's public key (identifier "nvpidyn"). The library mode's session
// setup uses them as they are; the auxiliary-program mode hands them to GWPC1 as two one-key
// lists. The protector holds the other halves (tools/nvpi).
#pragma once

#include "gwp/gwpc1_keys.h"
#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace nvpi {

// The hub's private key; the caller's copy is wiped when it goes.
gwp::SecretKey HubPrivateKey();
// The library's public key.
gwp::X25519Key LibraryPublicKey();

// Appends the key list of the hub's own key to `own` and the list of the library's public key
// to `peer`, both announced by identifier. The buffers' failures. The caller wipes `own`.
QX_RESULT HubKeyLists(QX_BUFFER* own, QX_BUFFER* peer);

}  // namespace nvpi
