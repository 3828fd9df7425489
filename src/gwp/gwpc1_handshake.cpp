/*
 * Runs the GWPC1 handshake on a Gwpc1State. Gwpc1Step calls StepOnce, which creates the ephemeral
 * key pair, writes this side's header entries once and reads the peer's entries once. In the call
 * where both are at hand, StepOnce derives the channel key and keys the Aead. Reading the peer's
 * entries records its version, ephemeral key, ciphers and flags, and picks the static keys that
 * the two key lists match. Derive picks the version, the cipher and which side "orders". DeriveV1
 * feeds named X25519 terms into HKDF, while DeriveV0 uses the ephemeral agreement alone. Any
 * failure is kept in the state and returned by every later step.
 */
#include "gwp/gwpc1_handshake.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <new>
#include <optional>
#include <string_view>

#include "gwp/dictionary.h"
#include "gwp/frame.h"
#include "gwp/gwpc1.h"
#include "qxpr/hash.h"
#include "qxpr/hkdf.h"
#include "qxpr/hmac.h"
#include "qxpr/random.h"

namespace gwp {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Fixed constants both peers share: the HKDF salt and the label (HKDF information, and the
// message of the version-0 key).
constexpr std::array<std::uint8_t, 4> kSalt = {'G', 'C', '1', 'S'};
constexpr std::array<std::uint8_t, 4> kLabel = {'G', 'C', '1', 'K'};

// Header tags: the options dictionary, the ephemeral public key, a single static key, and the key
// lists this side announces and accepts.
constexpr std::string_view kOptionsTag = "GWPC1";
constexpr std::string_view kEphemeralTag = "GWPC1PK";
constexpr std::string_view kStaticTag = "GWPC1PKS";
constexpr std::string_view kAnnounceTag = "GWPC1AL";
constexpr std::string_view kKnownTag = "GWPC1AP";
constexpr std::string_view kVersionOption = "kdfv";
constexpr std::string_view kProveStatic = "authsk0";
constexpr std::string_view kPreShared = "authpsk";
constexpr std::string_view kChaChaOption = "chapoly";
constexpr std::string_view kAesGcmOption = "aesgcm";

// Direction bytes. The side whose ephemeral public key compares greater sends with 0x80, and the
// other side with 0x40 under version 1 or 0x00 under version 0, so the two directions differ in
// both versions.
constexpr std::uint8_t kOrderingDirection = 0x80;
constexpr std::uint8_t kOtherDirectionV1 = 0x40;
constexpr std::uint8_t kOtherDirectionV0 = 0x00;
// Fills a term whose agreement failed, so it never holds leftover bytes.
constexpr std::uint8_t kFailedTerm = 0xED;

// The value of the entry `tag` of `dict` in `*value`, nothing when there is none. A malformed
// dictionary gives QX_EBADMSG.
QX_RESULT Lookup(Bytes dict, std::string_view tag, std::optional<Bytes>* value) {
  GWP_DICT_ITEM item{};
  const QX_RESULT rc = GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), &item);
  value->reset();
  if (rc == QX_ENOENT) return QX_OK;
  if (rc != QX_OK) return QX_EBADMSG;
  *value = Bytes(item.value, item.value_length);
  return QX_OK;
}

// Presence of an entry in a dictionary already known to be well formed.
bool Has(Bytes dict, std::string_view tag) {
  return GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), nullptr) == QX_OK;
}

// Both halves are required because SelectOwnStatic copies the private and the public key.
bool HasPrivate(const ListKey& k) { return k.priv.has_value() && k.pub.has_value(); }
bool HasPublic(const ListKey& k) { return k.pub.has_value(); }

// ---- This side's entries --------------------------------------------------------------------

QX_RESULT GenerateEphemeral(Gwpc1State& s) {
  // The flag is set only after both the private and the public key are made, so a failed attempt
  // is repeated on the next step.
  if (const QX_RESULT rc = QX_CryptoKeyMaterial(s.own_ephemeral.bytes.data(), kX25519Size);
      rc != QX_OK) {
    return rc;
  }
  const QX_RESULT rc = X25519Public(s.own_ephemeral, &s.own_ephemeral_public);
  if (rc == QX_OK) s.ephemeral_generated = true;
  return rc;
}

QX_RESULT AddOption(QX_BUFFER* out, std::string_view option, std::string_view value) {
  return GWP_DictSetNested(out, kOptionsTag.data(), kOptionsTag.size(), option.data(),
                           option.size(), value.data(), value.size());
}

QX_RESULT AddKeyList(QX_BUFFER* out, std::string_view tag, const KeyList& keys) {
  // An empty list adds no entry, which the peer reads as no list sent.
  if (keys.empty()) return QX_OK;
  qxpr::Buffer list;
  QX_RESULT rc = AnnounceKeyList(keys, list.get());
  if (rc == QX_OK)
    rc = GWP_DictAdd(out, tag.data(), tag.size(), list.used().data(), list.used().size());
  return rc;
}

QX_RESULT AddOwnEntries(const Gwpc1State& s, QX_BUFFER* out) {
  // Public keys travel byte-reversed; TakeEphemeral and TakePeerStatic reverse them back.
  const X25519Key wire = Reversed(s.own_ephemeral_public);
  QX_RESULT rc = AddOption(out, kVersionOption, "1");
  if (rc == QX_OK)
    rc = GWP_DictAdd(out, kEphemeralTag.data(), kEphemeralTag.size(), wire.data(), wire.size());
  if (rc == QX_OK) rc = AddKeyList(out, kAnnounceTag, s.own_keys);
  if (rc == QX_OK) rc = AddKeyList(out, kKnownTag, s.peer_keys);
  // These options are sent as presence flags with empty values.
  for (const std::string_view flag : {kProveStatic, kChaChaOption, kAesGcmOption}) {
    if (rc == QX_OK) rc = AddOption(out, flag, "");
  }
  return rc;
}

// ---- The peer's entries ---------------------------------------------------------------------

QX_RESULT TakeVersion(Gwpc1State& s, Bytes options) {
  std::optional<Bytes> text;
  // With no version entry, `peer_kdfv1` is left as it was.
  if (const QX_RESULT rc = Lookup(options, kVersionOption, &text); rc != QX_OK || !text) return rc;
  std::uint64_t version = 0;
  const QX_RESULT rc = gwp::ParseLength(*text, UINT64_MAX, &version);
  if (rc == QX_EBADMSG) return QX_EBADMSG;
  // "1" and "01" select version 1; "2", or a number beyond UINT64_MAX (QX_ERANGE), does not and is
  // not an error.
  s.peer_kdfv1 = rc == QX_OK && version == 1;  // a number too large is some later version
  return QX_OK;
}

QX_RESULT TakeEphemeral(Gwpc1State& s, Bytes header) {
  std::optional<Bytes> key;
  if (const QX_RESULT rc = Lookup(header, kEphemeralTag, &key); rc != QX_OK) return rc;
  // The ephemeral key is required, unlike every other entry.
  if (!key) return QX_ENOENT;
  if (key->size() != kX25519Size) return QX_EBADMSG;
  s.peer_ephemeral = Reversed(key->first<kX25519Size>());
  s.peer_ephemeral_known = true;
  return QX_OK;
}

// The local key that the received list in the entry `tag` names: nothing when the entry is
// absent (`*sent` false) or names none of them.
QX_RESULT MatchEntry(Bytes header, std::string_view tag, const KeyList& local,
                     bool (*usable)(const ListKey&), bool* sent,
                     std::optional<std::size_t>* match) {
  std::optional<Bytes> value;
  *sent = false;
  match->reset();
  if (const QX_RESULT rc = Lookup(header, tag, &value); rc != QX_OK || !value) return rc;
  *sent = true;
  KeyList received;
  if (const QX_RESULT rc = LoadKeyList(*value, KeyListKind::kReceived, &received); rc != QX_OK) {
    return rc;
  }
  *match = MatchKeyList(received, local, usable);
  return QX_OK;
}

QX_RESULT SelectOwnStatic(Gwpc1State& s, Bytes header) {
  // The previous selection is cleared first, so that if no key matches, nothing stays selected and
  // DeriveV1 fails.
  s.own_static.Wipe();
  s.own_static_public.fill(0);
  s.own_static_selected = false;
  if (s.own_keys.empty()) return QX_OK;
  bool sent = false;
  std::optional<std::size_t> match;
  if (const QX_RESULT rc = MatchEntry(header, kKnownTag, s.own_keys, HasPrivate, &sent, &match);
      rc != QX_OK || !match) {
    return rc;
  }
  const ListKey& key = s.own_keys[*match];
  s.own_static = *key.priv;
  s.own_static_public = *key.pub;
  s.own_static_selected = true;
  return QX_OK;
}

void KnowPeerStatic(Gwpc1State& s, const X25519Key& key) {
  s.peer_static = key;
  s.peer_static_known = true;
}

QX_RESULT TakePeerStatic(Gwpc1State& s, Bytes header) {
  // An announced list that matches none of the accepted keys is refused. Without a list the single
  // static key is used instead.
  if (!s.peer_keys.empty()) {
    bool sent = false;
    std::optional<std::size_t> match;
    if (const QX_RESULT rc =
            MatchEntry(header, kAnnounceTag, s.peer_keys, HasPublic, &sent, &match);
        rc != QX_OK) {
      return rc;
    }
    if (sent) {
      if (!match) return QX_EACCES;
      KnowPeerStatic(s, *s.peer_keys[*match].pub);
      return QX_OK;
    }
  }
  std::optional<Bytes> single;
  if (const QX_RESULT rc = Lookup(header, kStaticTag, &single); rc != QX_OK) return rc;
  // A missing or wrong-sized single key leaves the peer's static key unknown; DeriveV1 then
  // refuses if peer keys are configured.
  if (!single || single->size() != kX25519Size) return QX_OK;
  const X25519Key key = Reversed(single->first<kX25519Size>());
  // With peer keys configured, a single key outside that list is refused.
  if (!s.peer_keys.empty() &&
      std::ranges::none_of(s.peer_keys, [&](const ListKey& k) { return k.pub == key; })) {
    return QX_EACCES;
  }
  KnowPeerStatic(s, key);
  return QX_OK;
}

void TakeCiphers(Gwpc1State& s, Bytes options) {
  s.peer_aesgcm = Has(options, kAesGcmOption);
  s.peer_chapoly = Has(options, kChaChaOption);
  s.peer_named_ciphers = s.peer_aesgcm || s.peer_chapoly;
}

QX_RESULT TakeReceived(Gwpc1State& s, Bytes header) {
  std::optional<Bytes> found;
  // Without an options entry the options count as empty.
  if (const QX_RESULT rc = Lookup(header, kOptionsTag, &found); rc != QX_OK) return rc;
  const Bytes options = found.value_or(Bytes{});
  if (GWP_DictCheck(options.data(), options.size()) != QX_OK) return QX_EBADMSG;
  // Version and ephemeral key come first. `received_taken` is set only after every step succeeds,
  // so a failure leaves the entries to be read again.
  QX_RESULT rc = TakeVersion(s, options);
  if (rc == QX_OK) rc = TakeEphemeral(s, header);
  if (rc != QX_OK) return rc;
  s.peer_authsk0 = Has(options, kProveStatic);
  if (rc = SelectOwnStatic(s, header); rc != QX_OK) return rc;
  if (rc = TakePeerStatic(s, header); rc != QX_OK) return rc;
  s.peer_authpsk = Has(options, kPreShared);
  TakeCiphers(s, options);
  s.received_taken = true;
  return QX_OK;
}

// ---- Derivation -----------------------------------------------------------------------------

QX_RESULT Hmac(const SecretKey& key, std::initializer_list<Bytes> parts, SecretKey* out) {
  QX_HMAC_CTX mac;
  // Each later call runs only while all earlier ones succeeded; the context is freed either way.
  QX_RESULT rc = QX_HmacInit(&mac, QX_HASH_SHA256, key.bytes.data(), key.bytes.size());
  for (const Bytes part : parts) {
    if (rc == QX_OK) rc = QX_HmacUpdate(&mac, part.data(), part.size());
  }
  if (rc == QX_OK) rc = QX_HmacFinal(&mac, out->bytes.data(), out->bytes.size());
  QX_HmacFree(&mac);
  return rc == QX_OK ? QX_OK : GWP_CRYPTOFAIL;
}

// The term of the pair (own private `x`, own public `own`, peer public `peer`): HMAC-SHA-256
// keyed with X25519(x, peer) over the smaller of the two public keys, then the greater.
QX_RESULT Term(const SecretKey& x, const X25519Key& own, const X25519Key& peer, SecretKey* term) {
  SecretKey shared;
  if (const QX_RESULT rc = X25519(x, peer, &shared); rc != QX_OK) {
    term->bytes.fill(kFailedTerm);
    return rc;
  }
  // Both sides hash the smaller public key first. If A has own=a, peer=b and B has own=b, peer=a,
  // both MAC min(a,b) then max(a,b) under the same shared secret.
  const bool own_first = CompareKeys(own, peer) < 0;
  return Hmac(shared, {own_first ? own : peer, own_first ? peer : own}, term);
}

QX_RESULT AddTerm(QX_BUFFER* ikm, std::string_view name, const std::optional<SecretKey>& term) {
  // An absent term adds no entry, so the key material differs from one where the term is present.
  if (!term) return QX_OK;
  return GWP_DictAppend(ikm, name.data(), name.size(), term->bytes.data(), term->bytes.size());
}

QX_RESULT DeriveV1(const Gwpc1State& s, SecretKey* key) {
  SecretKey ee;
  std::optional<SecretKey> p;  // own ephemeral x peer static
  std::optional<SecretKey> q;  // own static x peer ephemeral
  QX_RESULT rc = Term(s.own_ephemeral, s.own_ephemeral_public, s.peer_ephemeral, &ee);
  // p exists when the peer's static key is known, and q when the peer offers "authsk0", own keys
  // are configured and one was selected.
  if (rc == QX_OK && s.peer_static_known) {
    rc = Term(s.own_ephemeral, s.own_ephemeral_public, s.peer_static, &p.emplace());
  }
  // Without a selected static key the term would be made with an all-zero key the peer cannot
  // know: leave it out, and the rule below refuses the handshake instead of every message.
  if (rc == QX_OK && s.peer_authsk0 && !s.own_keys.empty() && s.peer_ephemeral_known &&
      s.own_static_selected) {
    rc = Term(s.own_static, s.own_static_public, s.peer_ephemeral, &q.emplace());
  }
  if (rc != QX_OK) return rc;
  // A configured key list whose term is missing fails the handshake.
  if ((!s.no_peer_keys && !p) || (!s.no_own_keys && !q)) return GWP_CRYPTOFAIL;

  // The ordering side's p is the same agreement as the other side's q (its ephemeral with the
  // other's static), so swapping by ordering puts equal terms under "SE" and "ES" on both sides.
  const std::optional<SecretKey>& se = s.ordering ? p : q;
  const std::optional<SecretKey>& es = s.ordering ? q : p;
  qxpr::Buffer ikm;  // wiped when released
  rc = GWP_DictAppend(ikm.get(), "EE", 2, ee.bytes.data(), ee.bytes.size());
  if (rc == QX_OK) rc = AddTerm(ikm.get(), "SE", se);
  if (rc == QX_OK) rc = AddTerm(ikm.get(), "ES", es);
  if (rc != QX_OK) return rc;

  QX_HKDF_CTX kdf;
  // HKDF-SHA-256 with the fixed salt, the term dictionary as input key material, and the label as
  // info.
  rc = QX_HkdfInit(&kdf, QX_HASH_SHA256, kSalt.data(), kSalt.size());
  if (rc == QX_OK) rc = QX_HkdfUpdate(&kdf, ikm.used().data(), ikm.used().size());
  if (rc == QX_OK) {
    rc = QX_HkdfRead(&kdf, key->bytes.data(), key->bytes.size(), kLabel.data(), kLabel.size());
  }
  QX_HkdfFree(&kdf);
  return rc == QX_OK ? QX_OK : GWP_CRYPTOFAIL;
}

// The older derivation: no static keys, the ephemeral secret reversed as the HMAC key.
QX_RESULT DeriveV0(const Gwpc1State& s, SecretKey* key) {
  // Version 0 has no static terms, so any configured key list fails the handshake.
  if (!s.no_own_keys || !s.no_peer_keys) return GWP_CRYPTOFAIL;
  SecretKey shared;
  if (const QX_RESULT rc = X25519(s.own_ephemeral, s.peer_ephemeral, &shared); rc != QX_OK) {
    return rc;
  }
  std::ranges::reverse(shared.bytes);
  return Hmac(shared, {kSalt, kLabel}, key);
}

QX_RESULT Derive(Gwpc1State& s) {
  // ChaCha20-Poly1305 when the peer offers it; AES-GCM otherwise, even if the peer named neither.
  const Cipher cipher = s.peer_chapoly ? Cipher::kChaChaPoly : Cipher::kAesGcm;
  const int order = CompareKeys(s.own_ephemeral_public, s.peer_ephemeral);
  if (order == 0) return GWP_CRYPTOFAIL;  // our own key came back: a reflected message
  s.ordering = order > 0;
  // Version 1 only when this build's version constant and the peer both say 1.
  s.version = kGwpc1Version == 1 && s.peer_kdfv1 ? 1 : 0;
  SecretKey key;
  QX_RESULT rc = s.version == 1 ? DeriveV1(s, &key) : DeriveV0(s, &key);
  if (rc == QX_OK) rc = s.aead.SetKey(cipher, key.bytes);
  if (rc != QX_OK) return rc;
  s.ready = true;
  return QX_OK;
}

QX_RESULT StepOnce(Gwpc1State& s, const std::span<const std::uint8_t>* received,
                   QX_BUFFER* outgoing) {
  // Taken before this call changes anything, so Derive runs only in the call where this side's
  // entries and the peer's key are first both present.
  const bool had_both = s.own_sent && s.peer_ephemeral_known;
  if (!s.ephemeral_generated) {
    if (const QX_RESULT rc = GenerateEphemeral(s); rc != QX_OK) return rc;
  }
  QX_RESULT result = QX_OK;
  if (outgoing != nullptr && !s.own_sent) {
    if (const QX_RESULT rc = AddOwnEntries(s, outgoing); rc != QX_OK) return rc;
    s.own_sent = true;
    result = QX_EAGAIN;  // the entries must reach the peer
  }
  if (received != nullptr && !s.received_taken) {
    if (const QX_RESULT rc = TakeReceived(s, *received); rc != QX_OK) return rc;
  }
  if (!had_both && s.own_sent && s.peer_ephemeral_known) {
    if (const QX_RESULT rc = Derive(s); rc != QX_OK) {
      // Every failure except QX_ENOMEM is reported as GWP_CRYPTOFAIL.
      return rc == QX_ENOMEM ? QX_ENOMEM : GWP_CRYPTOFAIL;
    }
  }
  return result;
}

}  // namespace

// Mirrors ReceiveDirection: under version 1 the ordering side sends with 0x80 and receives with
// 0x40, and its peer does the reverse.
std::uint8_t SendDirection(const Gwpc1State& s) {
  if (s.ordering) return kOrderingDirection;
  return s.version == 1 ? kOtherDirectionV1 : kOtherDirectionV0;
}

std::uint8_t ReceiveDirection(const Gwpc1State& s) {
  if (!s.ordering) return kOrderingDirection;
  return s.version == 1 ? kOtherDirectionV1 : kOtherDirectionV0;
}

QX_RESULT Gwpc1SetKeys(Gwpc1State& s, KeySide side, std::span<const std::uint8_t> keys, int type) {
  const bool own = side == KeySide::kOwn;
  // Raw keys are accepted only for the peer side; an own list given as raw is QX_EINVAL.
  const bool raw = !own && type == GWP_C1_KEY_RAW;
  if ((type != GWP_C1_KEY_LIST && !raw) || (raw && keys.size() != kX25519Size)) return QX_EINVAL;
  // Keys changed after this side's entries went out, or after the peer's were matched, would
  // leave the two sides with different views of the handshake.
  if (s.own_sent || s.received_taken) return QX_EBUSY;
  // The new list is built apart and swapped in only on success, so a failure keeps the previous
  // keys.
  KeyList list;
  if (raw) {
    try {
      // Announced by its public key, so that a peer with several key pairs knows which one
      // to prove.
      ListKey& key = list.emplace_back();
      std::ranges::copy(keys, key.pub.emplace().begin());
      key.announce = key.announce_pub = true;
    } catch (const std::bad_alloc&) {
      return QX_ENOMEM;
    }
  } else if (const QX_RESULT rc =
                 LoadKeyList(keys, own ? KeyListKind::kOwn : KeyListKind::kPeer, &list);
             rc != QX_OK) {
    return rc;
  }
  (own ? s.own_keys : s.peer_keys).swap(list);
  (own ? s.no_own_keys : s.no_peer_keys) = false;
  return QX_OK;
}

QX_RESULT Gwpc1Step(Gwpc1State& s, const std::span<const std::uint8_t>* received,
                    QX_BUFFER* outgoing) {
  // A failure is sticky: once stored, every later step returns it without doing anything;
  // QX_EAGAIN is not stored.
  if (s.failure != QX_OK) return s.failure;
  const QX_RESULT rc = StepOnce(s, received, outgoing);
  if (rc != QX_OK && rc != QX_EAGAIN) s.failure = rc;
  return rc;
}

}  // namespace gwp
