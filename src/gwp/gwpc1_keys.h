// X25519 keys and key lists of the GWPC1 secure channel.
//
// Keys and shared secrets are the 32-byte strings of RFC 7748. Where the protocol compares
// keys as numbers, a string is a little-endian 256-bit number (byte 31 most significant).
//
// A key list is a dictionary (see "gwp/dictionary.h") whose items are tagged "x25519"; the
// value of each is a dictionary with any of
//   id              key identifier text
//   pub, priv       the 32-byte public and private key
//   pub0x, priv0x   the same keys as 64 hexadecimal digits
//   announce        a dictionary whose item tags ("id", "pub") say what may be announced
// Items of other tags are accepted and carry no meaning here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace gwp {

inline constexpr std::size_t kX25519Size = 32;
using X25519Key = std::array<std::uint8_t, kX25519Size>;

// 32 secret bytes (a private key, a shared secret, a derived key), wiped when they go away.
struct SecretKey {
  X25519Key bytes{};

  SecretKey() = default;
  explicit SecretKey(const X25519Key& b) : bytes(b) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();

  // Overwrites the bytes with zeros.
  void Wipe();
};

// X25519(scalar, u) of RFC 7748 into `*out`: the scalar is clamped and the top bit of `u`
// masked as the RFC prescribes. GWP_CRYPTOFAIL when the crypto library refuses the point (a
// point of small order among others) or the result is all zeros; QX_ENOMEM.
QX_RESULT X25519(const SecretKey& scalar, const X25519Key& u, SecretKey* out);

// The public key X25519(private, 9). Same results as X25519.
QX_RESULT X25519Public(const SecretKey& priv, X25519Key* pub);

// Compares two keys as little-endian numbers: negative, 0 or positive.
int CompareKeys(const X25519Key& a, const X25519Key& b);

// The key with its bytes in the reverse order (the order of the wire entries that carry a
// single key).
X25519Key Reversed(std::span<const std::uint8_t, kX25519Size> key);

// One entry of a key list.
struct ListKey {
  std::optional<std::string> id;
  std::optional<X25519Key> pub;
  std::optional<SecretKey> priv;
  bool announce = false;      // the entry has an "announce" item
  bool announce_id = false;   // ... which names "id"
  bool announce_pub = false;  // ... which names "pub"
};
using KeyList = std::vector<ListKey>;

// How a list is loaded.
enum class KeyListKind {
  kOwn,       // this side's keys: private keys kept, a missing public key computed
  kPeer,      // the keys this side knows of the peer: public keys computed, private keys dropped
  kReceived,  // a list the peer sent: private keys ignored, a public key of another length
              // than 32 bytes treated as absent
};

// Loads the list in `list` into `*out` (replaced only on success). Hexadecimal forms are
// decoded into the binary ones. QX_EBADMSG for a malformed dictionary, a hexadecimal form
// that is not 64 hexadecimal digits, and (own and peer lists) a "pub" or "priv" that is not
// 32 bytes or a "pub" that is not the public key of the "priv" beside it; the failure of
// computing a public key; QX_ENOMEM.
QX_RESULT LoadKeyList(std::span<const std::uint8_t> list, KeyListKind kind, KeyList* out);

// Appends to `out` the announcement of `keys`: one "x25519" item per key with an "announce"
// entry, holding only the "id" and "pub" it names (and the key has). Private keys are never
// written. The buffer's QX_ENOMEM.
QX_RESULT AnnounceKeyList(std::span<const ListKey> keys, QX_BUFFER* out);

// Finds the local key that a received list names. An entry matches a key when both have
// public keys and these are equal, or both have identifiers and these are equal; keys for
// which `usable` is false never match. Of the key matched by the earliest matching received
// entry and the earliest local key that any received entry matches, the one with the smaller
// public key (byte-wise from byte 0) is taken when they differ. The index into `local`, or
// nothing.
std::optional<std::size_t> MatchKeyList(std::span<const ListKey> received,
                                        std::span<const ListKey> local,
                                        bool (*usable)(const ListKey&));

}  // namespace gwp
