// GWPC1: the secure channel protocol of the framing channel.
//
// Registered on a channel in a dictionary mode (see "gwp/channel.h" and "gwp/protocol.h"),
// GWPC1 agrees on a channel key during the channel's handshake and then protects every
// message with an authenticated cipher:
//
//   - Each side draws an ephemeral X25519 key pair and sends its public key; the key is
//     derived (HKDF-SHA-256) from the ephemeral agreement and, when static keys are
//     configured, from agreements between one side's ephemeral and the other side's static
//     key, so that a side proves it holds the static key the other expects.
//   - The cipher is ChaCha20-Poly1305 when the peer accepts it, AES-128-GCM otherwise.
//   - A protected message is the dictionary "CF" (the ciphertext, as long as the message) and
//     "MAC" (the 16-byte tag). The nonce is the sender's direction byte, three zero bytes and
//     the frame counter big-endian, so the two directions never share a nonce and a frame
//     replayed, reordered or reflected fails authentication.
//
// Static keys come in key lists (dictionaries of "x25519" items; see "gwp/gwpc1_keys.h"):
//
//   x25519 = { id = "nvpistub", priv0x = "<64 hex digits>", announce = { id = "" } }
//
// The own list holds this side's key pairs; the peer list the public keys this side accepts
// from the peer. Keys with an "announce" entry are announced to the peer (only the fields the
// entry names; never private keys), which is how each side finds which static key to use.
// Configure both lists before GWP_ChannelStart; with an own list the peer must know one of its
// keys, with a peer list the peer must prove one of its keys, or the handshake fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gwp/channel.h"
#include "gwp/protocol.h"
#include "qxpr/result.h"

// The protocol's name on a channel and in the handshake.
inline constexpr char GWP_C1_NAME[] = "GWPC1";

// Key formats of GWP_C1SetOwnKeys and GWP_C1SetPeerKeys.
enum : int {
  GWP_C1_KEY_RAW = 1,   // one 32-byte X25519 public key (peer keys only)
  GWP_C1_KEY_LIST = 2,  // a key list
};

// GWP_C1Register flags.
enum : int {
  GWP_C1_UNREGISTER = 0,
  GWP_C1_REGISTER = 1,
};

// Registers GWPC1 on `channel` (flag GWP_C1_REGISTER) after the protocols already there, or
// removes it (GWP_C1_UNREGISTER). A channel that already has it keeps its first registration
// (QX_OK). Results: QX_OK; QX_ENOMEM; on removal QX_ENOENT when it is not registered and
// QX_EBUSY when it is the channel's current protocol; QX_EINVAL for another flag; the
// channel's refusals (QX_EINVAL for a channel that is not initialised, QX_EOPNOTSUPP for a
// mode without dictionaries). The channel owns the protocol's state and frees it.
QX_RESULT GWP_C1Register(GWP_CHANNEL* channel, int flag);

// Installs this side's key pairs from the `length` bytes at `keys` (type GWP_C1_KEY_LIST),
// replacing the ones set before; from then on the handshake requires the peer to know one of
// them. The bytes are copied (the caller keeps and wipes its own); private keys kept by the
// protocol are wiped when the channel frees it. Results: QX_OK; QX_EINVAL for another type or
// null bytes with a length; QX_EBADMSG for a malformed list (see "gwp/gwpc1_keys.h");
// QX_ENOENT when GWPC1 is not registered on the channel; QX_EBUSY once the handshake has begun;
// GWP_CRYPTOFAIL when a public key cannot be computed; QX_ENOMEM.
QX_RESULT GWP_C1SetOwnKeys(GWP_CHANNEL* channel, const void* keys, std::size_t length, int type);

// Installs the peer's public keys that this side accepts, replacing the ones set before: a
// key list (GWP_C1_KEY_LIST; private keys in it are dropped), or one raw 32-byte public key
// (GWP_C1_KEY_RAW, RFC 7748 byte order), which becomes a list of that key alone, without
// identifier and announced by its public key. From then on the handshake requires the peer to prove
// one of them. Results as GWP_C1SetOwnKeys; QX_EINVAL also for a raw key that is not 32 bytes.
QX_RESULT GWP_C1SetPeerKeys(GWP_CHANNEL* channel, const void* keys, std::size_t length, int type);

// Fills `*protocol` with GWPC1's hooks and a fresh state, for a caller that drives the hooks
// itself or registers the table with GWP_ChannelAddProtocol. The caller owns the state until
// a channel takes it and releases it with protocol->free(protocol->state). QX_EINVAL for a
// null `protocol`; QX_ENOMEM.
QX_RESULT GWP_C1NewProtocol(GWP_PROTOCOL* protocol);
