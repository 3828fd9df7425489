// The GWPC1 protocol state, its handshake step and the derivation of the channel key.
//
// Handshake entries in a header dictionary:
//   GWPC1      options: "kdfv" (key-derivation version, decimal) and the empty flags
//              "authsk0" (prove your static key), "authpsk" (pre-shared secret), "chapoly",
//              "aesgcm" (ciphers accepted)
//   GWPC1PK    the sender's ephemeral public key, bytes reversed (byte 31 first)
//   GWPC1PKS   a single static public key of the sender, bytes reversed (accepted, never sent)
//   GWPC1AL    a key list announcing the sender's static keys
//   GWPC1AP    a key list naming the receiver's static keys that the sender knows
//
// Each side sends its entries once and derives the channel key once it has both sent its own
// and taken the peer's. The key is made from X25519 terms: EE between the two ephemeral keys,
// and, when static keys are in play, SE and ES between one side's ephemeral and the other's
// static key. Naming the terms by the side with the greater ephemeral key (the "ordering"
// side) makes both peers put the same secret under the same name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gwp/gwpc1_cipher.h"
#include "gwp/gwpc1_keys.h"
#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace gwp {

// The key-derivation version this side speaks.
inline constexpr int kGwpc1Version = 1;

struct Gwpc1State {
  // Keys. Private halves and terms are wiped when the state goes away.
  SecretKey own_ephemeral;
  X25519Key own_ephemeral_public{};
  X25519Key peer_ephemeral{};
  SecretKey own_static;
  X25519Key own_static_public{};
  X25519Key peer_static{};
  KeyList own_keys;
  KeyList peer_keys;

  int version = 0;  // in use once derived: 1, or 0 for a peer that does not speak 1
  Aead aead;        // the chosen cipher with the channel key

  bool ephemeral_generated = false;
  bool own_sent = false;
  bool peer_ephemeral_known = false;
  bool peer_static_known = false;
  bool own_static_selected = false;
  bool peer_authsk0 = false;
  bool peer_kdfv1 = false;
  bool peer_authpsk = false;  // recorded; this side has no pre-shared secret
  bool peer_named_ciphers = false;
  bool peer_aesgcm = false;
  bool peer_chapoly = false;
  bool ordering = false;     // this side's ephemeral key is the greater
  bool no_own_keys = true;   // until own keys are set
  bool no_peer_keys = true;  // until peer keys are set
  bool received_taken = false;
  bool ready = false;  // the channel key is derived
  // The failure of a step: the handshake is over, and every later step gives it again, so a
  // half-taken exchange can never be completed by a second header.
  QX_RESULT failure = QX_OK;
};

// The direction byte of messages this side sends, and of messages it receives.
std::uint8_t SendDirection(const Gwpc1State& s);
std::uint8_t ReceiveDirection(const Gwpc1State& s);

// Which list GWP_C1SetOwnKeys / GWP_C1SetPeerKeys install.
enum class KeySide { kOwn, kPeer };

// Installs a key list (type GWP_C1_KEY_LIST) or, for the peer, one raw public key
// (GWP_C1_KEY_RAW); the results of GWP_C1SetOwnKeys / GWP_C1SetPeerKeys but QX_ENOENT.
QX_RESULT Gwpc1SetKeys(Gwpc1State& s, KeySide side, std::span<const std::uint8_t> keys, int type);

// One handshake step (the protocol's step hook). `received` is the peer's header dictionary or
// null; `outgoing` the header about to be sent or null. Generates the ephemeral key pair on the
// first call, adds this side's entries to the first outgoing header (QX_EAGAIN), takes the
// peer's entries from the first received header, and derives the channel key as soon as both
// have happened. After a failure every call gives that failure again.
//   QX_OK / QX_EAGAIN   as above
//   QX_ENOENT           the peer sent no GWPC1PK
//   QX_EBADMSG          a malformed option dictionary, "kdfv", GWPC1PK or key list
//   QX_EACCES           the peer's static key is not among the configured peer keys
//   GWP_CRYPTOFAIL      the derivation failed (reflected ephemeral key, X25519 failure, a term
//                       that the configured keys require is missing)
//   QX_ENOMEM
QX_RESULT Gwpc1Step(Gwpc1State& s, const std::span<const std::uint8_t>* received,
                    QX_BUFFER* outgoing);

}  // namespace gwp
