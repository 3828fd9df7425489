/*
 * Exercises GWPC1 from the X25519 arithmetic up to two processes talking over pipes. The key tests
 * call the list functions directly. The handshake tests drive two Gwpc1State objects through the
 * protocol's step, protect and unprotect hooks via Side, editing the headers in flight with Edit
 * callbacks. The derivation test recomputes the key, the nonce and the sealed message with mbedtls
 * alone. The channel tests register the protocol on real channels over an in-memory transport, a
 * socket pair with a thread, and pipes across a fork.
 */
#include "gwp/gwpc1.h"

#include <gtest/gtest.h>
#include <mbedtls/chachapoly.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gwp/dictionary.h"
#include "gwp/gwpc1_handshake.h"
#include "gwp/gwpc1_keys.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// ---- Bytes and dictionaries -----------------------------------------------------------------

Bytes AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Str(Bytes b) { return std::string(b.begin(), b.end()); }

std::string Text(const qxpr::Buffer& b) { return Str(b.used()); }

// Builds one dictionary item: the tag length, the tag in parentheses and the value, all wrapped in
// the body length and brackets. Item("id", "a") has the 6-character body "2(id)a", so it gives
// "6[2(id)a]".
std::string Item(const std::string& tag, const std::string& value) {
  const std::string body = std::to_string(tag.size()) + "(" + tag + ")" + value;
  return std::to_string(body.size()) + "[" + body + "]";
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, and an odd trailing digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

gwp::X25519Key Key(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  gwp::X25519Key key{};
  // Every caller passes 64 digits, which fill all 32 bytes of the zeroed key.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Byte 31 comes first, the order of the entries on the wire that carry a single key.
std::string Reversed(const gwp::X25519Key& key) { return std::string(key.rbegin(), key.rend()); }

// The value of the entry `tag` of a dictionary, if any.
std::optional<std::string> EntryValue(const std::string& dict, const std::string& tag) {
  GWP_DICT_ITEM item{};
  const Bytes d = AsBytes(dict);
  // Any failure to find the entry, including a malformed dictionary, reads as no entry.
  if (GWP_DictFind(d.data(), d.size(), tag.data(), tag.size(), &item) != QX_OK) return std::nullopt;
  return Str({item.value, item.value_length});
}

// Replaces (or, with no value, removes) the entry `tag` of a dictionary.
void SetEntry(std::string& dict, const std::string& tag, const std::optional<std::string>& value) {
  qxpr::Buffer b;
  QX_BufferAppend(b.get(), dict.data(), dict.size());
  // Removing and then appending moves a replaced entry to the end of the dictionary.
  GWP_DictRemove(b.get(), tag.data(), tag.size());
  if (value) {
    ASSERT_EQ(GWP_DictAppend(b.get(), tag.data(), tag.size(), value->data(), value->size()), QX_OK);
  }
  dict = Text(b);
}

// Removes one option from the GWPC1 entry of a header.
void RemoveOption(std::string& header, const std::string& option) {
  std::optional<std::string> options = EntryValue(header, "GWPC1");
  // A header without a GWPC1 entry is left as it is.
  if (!options) return;
  SetEntry(*options, option, std::nullopt);
  SetEntry(header, "GWPC1", options);
}

// ---- Keys -----------------------------------------------------------------------------------

// RFC 7748, section 6.1.
constexpr char kAlicePriv[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kAlicePub[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kBobPriv[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr char kBobPub[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr char kShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// A third key nobody is configured to expect.
constexpr char kCarolPriv[] = "c8a9d5a91091ad851c668b0736c1c9a02936c0d3ad62670858088047ba057475";

std::string Announce(bool id, bool pub) {
  // Announce items carry only tags; their values are empty.
  return Item("announce", (id ? Item("id", "") : "") + (pub ? Item("pub", "") : ""));
}

std::string OwnKey(const std::string& id, const char* priv_hex, const std::string& announce) {
  // An own key is given by its private key alone, so loading has to compute the public one.
  return Item("x25519", Item("id", id) + Item("priv0x", priv_hex) + announce);
}

std::string PeerKey(const std::string& id, const char* pub_hex, const std::string& announce) {
  return Item("x25519", Item("id", id) + Item("pub0x", pub_hex) + announce);
}

gwp::X25519Key PublicOf(const char* priv_hex) {
  gwp::X25519Key pub{};
  // EXPECT rather than ASSERT, because the helper returns a value. A failure leaves `pub` zeroed.
  EXPECT_EQ(gwp::X25519Public(gwp::SecretKey(Key(priv_hex)), &pub), QX_OK);
  return pub;
}

TEST(Gwpc1X25519, MatchesTheReferenceVectorsAndRefusesSmallOrderPoints) {
  const gwp::SecretKey alice(Key(kAlicePriv));
  const gwp::SecretKey bob(Key(kBobPriv));
  EXPECT_EQ(PublicOf(kAlicePriv), Key(kAlicePub));
  EXPECT_EQ(PublicOf(kBobPriv), Key(kBobPub));
  gwp::SecretKey ab;
  gwp::SecretKey ba;
  ASSERT_EQ(gwp::X25519(alice, Key(kBobPub), &ab), QX_OK);
  ASSERT_EQ(gwp::X25519(bob, Key(kAlicePub), &ba), QX_OK);
  EXPECT_EQ(ab.bytes, Key(kShared));
  EXPECT_EQ(ba.bytes, Key(kShared));

  gwp::X25519Key one{};
  one[0] = 1;
  // Both inputs must give GWP_CRYPTOFAIL rather than a shared secret.
  for (const gwp::X25519Key& point : {gwp::X25519Key{}, one}) {
    gwp::SecretKey out;
    EXPECT_EQ(gwp::X25519(alice, point, &out), GWP_CRYPTOFAIL);
  }
}

TEST(Gwpc1KeyList, LoadsHexKeysComputesPublicKeysAndKeepsPrivateKeysOnlyInTheOwnList) {
  // One list loaded three ways: an own key given only as priv0x, an item of another tag, and a
  // peer key whose entry holds an unknown item.
  const std::string list = OwnKey("a", kAlicePriv, "") + Item("other", "x") +
                           PeerKey("b", kBobPub, Item("note", "kept aside"));
  gwp::KeyList own;
  gwp::KeyList peer;
  gwp::KeyList received;
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(list), gwp::KeyListKind::kOwn, &own), QX_OK);
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(list), gwp::KeyListKind::kPeer, &peer), QX_OK);
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(list), gwp::KeyListKind::kReceived, &received), QX_OK);
  ASSERT_EQ(own.size(), 2u);  // the item of another tag is not a key
  EXPECT_EQ(own[0].id, "a");
  EXPECT_EQ(own[0].pub, Key(kAlicePub));
  ASSERT_TRUE(own[0].priv.has_value());
  EXPECT_EQ(own[0].priv->bytes, Key(kAlicePriv));
  EXPECT_EQ(own[1].pub, Key(kBobPub));
  EXPECT_FALSE(own[1].priv.has_value());
  ASSERT_EQ(peer.size(), 2u);
  EXPECT_EQ(peer[0].pub, Key(kAlicePub));
  EXPECT_FALSE(peer[0].priv.has_value());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[0].pub.has_value());  // a peer's list is never trusted with secrets
  EXPECT_FALSE(received[0].priv.has_value());
}

TEST(Gwpc1KeyList, RefusesMalformedKeys) {
  // For an own list, each of these must fail with QX_EBADMSG: 63 digits, 65 digits, 64 characters
  // with a non-hexadecimal one, 31-byte binary forms, an unterminated dictionary, and a priv0x
  // beside another key's pub0x.
  const std::string hex63(63, 'a');
  const std::string short_key(31, 'k');
  for (const std::string& entry :
       {Item("pub0x", hex63), Item("priv0x", hex63 + "aa"), Item("pub0x", hex63 + "g"),
        Item("pub", short_key), Item("priv", short_key), std::string("4[junk"),
        Item("priv0x", kAlicePriv) + Item("pub0x", kBobPub)}) {
    gwp::KeyList keys;
    EXPECT_EQ(gwp::LoadKeyList(AsBytes(Item("x25519", entry)), gwp::KeyListKind::kOwn, &keys),
              QX_EBADMSG)
        << entry;
  }
  // In a list from the peer a key of another length is merely no key.
  gwp::KeyList keys;
  // The id survives, while the wrong-length pub becomes absent.
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(Item("x25519", Item("pub", short_key) + Item("id", "b"))),
                             gwp::KeyListKind::kReceived, &keys),
            QX_OK);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(keys[0].pub.has_value());
  EXPECT_EQ(keys[0].id, "b");
}

TEST(Gwpc1KeyList, AnnouncesOnlyTheFieldsEachKeyAllows) {
  // Alice announces only her id, Bob his id and public key, and Carol nothing. So no item appears
  // for Carol, and no private key is ever written.
  const std::string list = OwnKey("a", kAlicePriv, Announce(true, false)) +
                           OwnKey("b", kBobPriv, Announce(true, true)) +
                           OwnKey("c", kCarolPriv, "");
  gwp::KeyList keys;
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(list), gwp::KeyListKind::kOwn, &keys), QX_OK);
  qxpr::Buffer out;
  ASSERT_EQ(gwp::AnnounceKeyList(keys, out.get()), QX_OK);
  const std::string bob_pub = FromHex(kBobPub);
  EXPECT_EQ(Text(out), Item("x25519", Item("id", "a")) +
                           Item("x25519", Item("id", "b") + Item("pub", bob_pub)));
}

TEST(Gwpc1KeyList, MatchingTakesTheSmallerOfTwoDifferentCandidates) {
  gwp::KeyList local;
  const std::string list = PeerKey("a", kAlicePub, "") + PeerKey("b", kBobPub, "");
  ASSERT_EQ(gwp::LoadKeyList(AsBytes(list), gwp::KeyListKind::kPeer, &local), QX_OK);
  // Accepts every key, so only matching and ordering decide the result.
  auto any = [](const gwp::ListKey&) { return true; };
  auto match = [&](const std::string& received) {
    gwp::KeyList r;
    EXPECT_EQ(gwp::LoadKeyList(AsBytes(received), gwp::KeyListKind::kReceived, &r), QX_OK);
    return gwp::MatchKeyList(r, local, any);
  };
  // The first received entry names Bob, the first local key named is Alice's: the smaller
  // public key wins, from its byte 0 (0x85 for Alice, 0xde for Bob).
  EXPECT_EQ(
      match(Item("x25519", Item("id", "b")) + Item("x25519", Item("pub", FromHex(kAlicePub)))), 0u);
  // Only id b matches, so Bob's index 1 is both candidates.
  EXPECT_EQ(match(Item("x25519", Item("id", "z")) + Item("x25519", Item("id", "b"))), 1u);
  // A 32-byte key nobody holds and an unknown id: nothing matches.
  EXPECT_EQ(match(Item("x25519", Item("id", "z") + Item("pub", std::string(32, 'p')))),
            std::nullopt);
  // A predicate that refuses every key prevents any match, even of a list against itself.
  EXPECT_EQ(gwp::MatchKeyList(local, local, [](const gwp::ListKey&) { return false; }),
            std::nullopt);
}

// ---- The protocol through its hooks ---------------------------------------------------------

// One side: a GWPC1 state driven through the hooks a channel calls.
class Side {
 public:
  // Creates the protocol record. Its state is released through the record's own free hook.
  Side() { EXPECT_EQ(GWP_C1NewProtocol(&p_), QX_OK); }
  ~Side() { p_.free(p_.state); }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  gwp::Gwpc1State& state() { return *static_cast<gwp::Gwpc1State*>(p_.state); }

  // Configures the lists that are not empty.
  void Keys(const std::string& own, const std::string& peer) {
    // An empty string means "not configured", so the state keeps its no-keys flags for that side.
    for (const auto& [side, list] :
         {std::pair{gwp::KeySide::kOwn, &own}, std::pair{gwp::KeySide::kPeer, &peer}}) {
      if (list->empty()) continue;
      ASSERT_EQ(gwp::Gwpc1SetKeys(state(), side, AsBytes(*list), GWP_C1_KEY_LIST), QX_OK);
    }
  }
  QX_RESULT Step(const std::string* received, qxpr::Buffer* outgoing) {
    // Passes null and length 0 for a missing header, so a step can also be taken without received
    // bytes.
    return p_.step(p_.state, received != nullptr ? AsBytes(*received).data() : nullptr,
                   received != nullptr ? received->size() : 0,
                   outgoing != nullptr ? outgoing->get() : nullptr);
  }
  std::string Protect(const std::string& message, std::uint64_t counter) {
    qxpr::Buffer out;
    EXPECT_EQ(p_.protect(p_.state, out.get(), AsBytes(message).data(), message.size(), counter),
              QX_OK);
    return Text(out);
  }
  std::string Unprotect(const std::string& sealed, std::uint64_t counter, QX_RESULT* rc) {
    qxpr::Buffer out;
    *rc = p_.unprotect(p_.state, out.get(), AsBytes(sealed).data(), sealed.size(), counter);
    return Text(out);
  }

 private:
  GWP_PROTOCOL p_{};
};

using Edit = std::function<void(std::string&)>;

struct Outcome {
  QX_RESULT answer;  // the answering side's step on the opening
  QX_RESULT finish;  // the initiating side's step on the reply
};

// Runs the two steps of a handshake, letting `to_b` and `to_a` change the headers in flight.
Outcome Handshake(Side& a, Side& b, const Edit& to_b = {}, const Edit& to_a = {}) {
  qxpr::Buffer opening;
  // The initiator's first step, with nothing received, writes the opening and asks to be called
  // again.
  EXPECT_EQ(a.Step(nullptr, &opening), QX_EAGAIN);
  std::string header = Text(opening);
  if (to_b) to_b(header);
  qxpr::Buffer reply;
  // finish starts as QX_EINVAL, which marks that the initiator was never stepped because the
  // answer was not QX_EAGAIN.
  Outcome o{b.Step(&header, &reply), QX_EINVAL};
  if (o.answer != QX_EAGAIN) return o;
  std::string answer = Text(reply);
  if (to_a) to_a(answer);
  qxpr::Buffer nothing;
  o.finish = a.Step(&answer, &nothing);
  EXPECT_TRUE(nothing.used().empty());  // the initiator has said all it had to say
  return o;
}

void ExpectMessagesBothWays(Side& a, Side& b) {
  // Counters 1, 2 and one with a distinct nonzero value in every byte, each with empty, short and
  // 3000-byte messages, in both directions.
  for (const std::uint64_t counter : {1ull, 2ull, 0x0102030405060708ull}) {
    for (const std::string& message :
         {std::string(), std::string("hello"), std::string(3000, 'x')}) {
      QX_RESULT rc = QX_OK;
      EXPECT_EQ(b.Unprotect(a.Protect(message, counter), counter, &rc), message);
      EXPECT_EQ(rc, QX_OK);
      EXPECT_EQ(a.Unprotect(b.Protect(message, counter), counter, &rc), message);
      EXPECT_EQ(rc, QX_OK);
    }
  }
}

Edit Strip(std::vector<std::string> options) {
  // Captures the options by value, so the edit outlives the caller's vector.
  return [options](std::string& header) {
    for (const std::string& o : options) RemoveOption(header, o);
  };
}

struct CipherCase {
  const char* name;
  std::vector<std::string> removed;  // options both peers leave out
  gwp::Cipher expected;
};

void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }

class Gwpc1Cipher : public ::testing::TestWithParam<CipherCase> {};

TEST_P(Gwpc1Cipher, FollowsTheCiphersThePeerNames) {
  Side a;
  Side b;
  const Edit strip = Strip(GetParam().removed);
  // The same options are removed from both headers, so each side sees the other naming only the
  // ciphers that remain.
  const Outcome o = Handshake(a, b, strip, strip);
  ASSERT_EQ(o.answer, QX_EAGAIN);
  ASSERT_EQ(o.finish, QX_OK);
  EXPECT_EQ(a.state().aead.cipher(), GetParam().expected);
  EXPECT_EQ(b.state().aead.cipher(), GetParam().expected);
  EXPECT_EQ(a.state().version, 1);
  ExpectMessagesBothWays(a, b);
}

// With both ciphers named, ChaCha20-Poly1305 is chosen. Without chapoly, or with no cipher named
// at all, both sides settle on AES-GCM.
INSTANTIATE_TEST_SUITE_P(
    Flags, Gwpc1Cipher,
    ::testing::Values(CipherCase{"Both", {}, gwp::Cipher::kChaChaPoly},
                      CipherCase{"OnlyChaCha", {"aesgcm"}, gwp::Cipher::kChaChaPoly},
                      CipherCase{"OnlyAesGcm", {"chapoly"}, gwp::Cipher::kAesGcm},
                      CipherCase{"None", {"chapoly", "aesgcm"}, gwp::Cipher::kAesGcm}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gwpc1Handshake, ReflectedEphemeralKeyFailsTheDerivation) {
  Side a;
  Side b;
  std::string own;  // a's ephemeral entry, as sent
  // The first edit records a's ephemeral entry; the second puts it into b's reply, so a receives
  // its own key back.
  const Outcome o = Handshake(
      a, b, [&](std::string& h) { own = EntryValue(h, "GWPC1PK").value_or(""); },
      [&](std::string& h) { SetEntry(h, "GWPC1PK", own); });
  EXPECT_EQ(o.answer, QX_EAGAIN);
  // b answered normally; only a fails, on seeing its own key.
  EXPECT_EQ(o.finish, GWP_CRYPTOFAIL);
  EXPECT_FALSE(a.state().ready);
  // A failed handshake stays failed, whatever header comes next.
  Side c;
  qxpr::Buffer reply;
  qxpr::Buffer nothing;
  ASSERT_EQ(c.Step(nullptr, &reply), QX_EAGAIN);
  const std::string genuine = Text(reply);
  // A well-formed header from a fresh side c still gets the stored failure, and a never becomes
  // ready.
  EXPECT_EQ(a.Step(&genuine, &nothing), GWP_CRYPTOFAIL);
  EXPECT_FALSE(a.state().ready);
}

TEST(Gwpc1Handshake, MalformedOrMissingEntriesAreRefused) {
  const struct {
    const char* name;
    Edit edit;
    QX_RESULT expected;
  } cases[] = {
      {"no ephemeral key", [](std::string& h) { SetEntry(h, "GWPC1PK", std::nullopt); }, QX_ENOENT},
      {"short ephemeral key", [](std::string& h) { SetEntry(h, "GWPC1PK", "short"); }, QX_EBADMSG},
      {"version not a number", [](std::string& h) { SetEntry(h, "GWPC1", Item("kdfv", "+1")); },
       QX_EBADMSG},
      {"options not a dictionary", [](std::string& h) { SetEntry(h, "GWPC1", "9[x"); }, QX_EBADMSG},
      {"small-order ephemeral key",
       [](std::string& h) { SetEntry(h, "GWPC1PK", std::string(32, '\0')); }, GWP_CRYPTOFAIL},
  };
  // Each case edits only the opening, so the answerer b is the side that must refuse it and must
  // stay not ready.
  for (const auto& c : cases) {
    Side a;
    Side b;
    EXPECT_EQ(Handshake(a, b, c.edit).answer, c.expected) << c.name;
    EXPECT_FALSE(b.state().ready) << c.name;
  }
}

// Sets the version both peers announce, or leaves it out.
Edit Version(std::optional<std::string> kdfv) {
  // Edits kdfv inside the GWPC1 entry and leaves the other options in place. Giving no value
  // removes kdfv.
  return [kdfv](std::string& header) {
    std::optional<std::string> options = EntryValue(header, "GWPC1");
    ASSERT_TRUE(options.has_value());
    SetEntry(*options, "kdfv", kdfv);
    SetEntry(header, "GWPC1", options);
  };
}

TEST(Gwpc1Handshake, WithoutVersionOneBothSidesUseVersionZeroUnlessKeysAreConfigured) {
  // No version, version 2, and 18446744073709551617, one more than 2^64 and too large for 64 bits.
  // None of them is refused; all fall back to version 0.
  for (const auto& kdfv : {std::optional<std::string>(), std::optional<std::string>("2"),
                           std::optional<std::string>("18446744073709551617")}) {
    SCOPED_TRACE(kdfv.value_or("none"));
    const Edit legacy = Version(kdfv);
    Side a;
    Side b;
    const Outcome o = Handshake(a, b, legacy, legacy);
    ASSERT_EQ(o.answer, QX_EAGAIN);
    ASSERT_EQ(o.finish, QX_OK);
    EXPECT_EQ(a.state().version, 0);
    EXPECT_EQ(b.state().version, 0);
    // The side without the ordering bit sends with direction 0x00 under version 0.
    Side& other = a.state().ordering ? b : a;
    EXPECT_EQ(gwp::SendDirection(other.state()), 0x00);
    ExpectMessagesBothWays(a, b);
  }
  const Edit legacy = Version(std::nullopt);

  Side c;
  Side d;
  // With an own static key configured, version 0 is not enough: d's answer fails with
  // GWP_CRYPTOFAIL.
  d.Keys(OwnKey("d", kBobPriv, Announce(true, false)), "");
  EXPECT_EQ(Handshake(c, d, legacy, legacy).answer, GWP_CRYPTOFAIL);
}

// Alice (side a) and Bob (side b) with static keys.
struct StaticCase {
  const char* name;
  std::string a_own, a_peer, b_own, b_peer;
  Edit to_b;
  QX_RESULT answer, finish;
};

TEST(Gwpc1Handshake, StaticKeysAreSelectedAndProven) {
  // Alice announces her id and Bob his public key. Each peer list names the other side by the
  // field that side announces.
  const std::string alice = OwnKey("alice", kAlicePriv, Announce(true, false));
  const std::string bob = OwnKey("bob", kBobPriv, Announce(false, true));
  const std::string knows_alice = PeerKey("alice", kAlicePub, Announce(true, false));
  const std::string knows_bob = PeerKey("bob", kBobPub, Announce(false, true));
  const gwp::X25519Key carol = PublicOf(kCarolPriv);
  // Carol's entry gives her public key in binary. An answerer holding only her key therefore
  // expects a key that Alice cannot prove.
  const std::string knows_carol = Item("x25519", Item("id", "carol") + Item("pub", Str(carol)));
  const gwp::X25519Key alice_pub = Key(kAlicePub);
  // Replaces the key-list announcement of the opening with a single static key, byte-reversed as
  // the wire expects.
  auto single = [](const gwp::X25519Key& key) {
    return [key](std::string& h) {
      SetEntry(h, "GWPC1AL", std::nullopt);
      SetEntry(h, "GWPC1PKS", Reversed(key));
    };
  };
  // A check on one side only still succeeds. A named key missing from the configured peer list
  // gives QX_EACCES at the answer. A proof that the configured keys require but that cannot be
  // made gives GWP_CRYPTOFAIL.
  const StaticCase cases[] = {
      {"both ways", alice, knows_bob, bob, knows_alice, {}, QX_EAGAIN, QX_OK},
      {"only the answerer checks", alice, "", "", knows_alice, {}, QX_EAGAIN, QX_OK},
      {"only the initiator checks", "", knows_bob, bob, "", {}, QX_EAGAIN, QX_OK},
      {"single static key accepted", OwnKey("alice", kAlicePriv, ""), "", "", knows_alice,
       single(alice_pub), QX_EAGAIN, QX_OK},
      {"single static key not in the list", alice, "", "", knows_alice, single(carol), QX_EACCES,
       QX_OK},
      {"announced key not in the list", alice, "", "", knows_carol, {}, QX_EACCES, QX_OK},
      {"peer proves nothing", "", "", "", knows_alice, {}, GWP_CRYPTOFAIL, QX_OK},
      // Bob does not know Alice's keys, so Alice has no static key to prove: refused at once
      // rather than with the first message.
      {"own key unknown to the peer", alice, "", "", "", {}, QX_EAGAIN, GWP_CRYPTOFAIL},
  };
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(c.name);
    Side a;
    Side b;
    a.Keys(c.a_own, c.a_peer);
    b.Keys(c.b_own, c.b_peer);
    const Outcome o = Handshake(a, b, c.to_b);
    EXPECT_EQ(o.answer, c.answer);
    // When the answer already failed, the initiator was never stepped, so there is no finish to
    // check.
    if (o.answer != QX_EAGAIN) continue;
    EXPECT_EQ(o.finish, c.finish);
    if (o.finish == QX_OK) ExpectMessagesBothWays(a, b);
  }
}

TEST(Gwpc1Handshake, ARawPeerKeyIsProvenLikeAListedOne) {
  Side a;
  Side b;
  // Bob's key is unannounced and Alice's announces its public key. b knows Alice only as a raw
  // 32-byte key, so a must choose Alice's key to prove.
  a.Keys(OwnKey("bob", kBobPriv, "") + OwnKey("alice", kAlicePriv, Announce(false, true)), "");
  const std::string raw = FromHex(kAlicePub);
  ASSERT_EQ(gwp::Gwpc1SetKeys(b.state(), gwp::KeySide::kPeer, AsBytes(raw), GWP_C1_KEY_RAW), QX_OK);
  const Outcome o = Handshake(a, b);
  ASSERT_EQ(o.answer, QX_EAGAIN);
  ASSERT_EQ(o.finish, QX_OK);
  // Alice's key is chosen even though Bob's comes first in the own list.
  EXPECT_EQ(a.state().own_static_public, Key(kAlicePub));
  ExpectMessagesBothWays(a, b);
}

TEST(Gwpc1Protection, TamperedMissingOrMisdirectedPiecesFailAuthentication) {
  Side a;
  Side b;
  ASSERT_EQ(Handshake(a, b).finish, QX_OK);
  const std::string sealed = a.Protect("payload", 7);
  // value() throws if an entry is missing, which fails the test.
  const std::string cf = EntryValue(sealed, "CF").value();
  const std::string mac = EntryValue(sealed, "MAC").value();
  // The sealed message is exactly CF followed by MAC, with nothing else.
  ASSERT_EQ(sealed, Item("CF", cf) + Item("MAC", mac));
  // The ciphertext is as long as the 7-byte payload; the 16-byte tag travels separately.
  ASSERT_EQ(cf.size(), 7u);
  ASSERT_EQ(mac.size(), 16u);

  std::string flipped = cf;
  // Flips a single bit in byte 3 of the ciphertext.
  flipped[3] ^= 0x10;
  const struct {
    const char* name;
    std::string sealed;
    std::uint64_t counter;
    QX_RESULT expected;
  } cases[] = {
      {"intact", sealed, 7, QX_OK},
      {"one ciphertext bit", Item("CF", flipped) + Item("MAC", mac), 7, GWP_AUTHFAIL},
      {"no MAC", Item("CF", cf), 7, GWP_AUTHFAIL},
      {"short MAC", Item("CF", cf) + Item("MAC", mac.substr(1)), 7, GWP_AUTHFAIL},
      {"long MAC", Item("CF", cf) + Item("MAC", mac + "x"), 7, GWP_AUTHFAIL},
      {"other counter", sealed, 8, GWP_AUTHFAIL},
      {"additional data the sender did not cover", sealed + Item("AD", "x"), 7, GWP_AUTHFAIL},
      {"no CF: not protected", Item("MAC", mac), 7, GWP_NOPROTECTION},
  };
  // Each variant fails with GWP_AUTHFAIL and gives no plaintext. The exception is a message
  // without CF, which is reported as not protected at all.
  for (const auto& c : cases) {
    QX_RESULT rc = QX_OK;
    const std::string plain = b.Unprotect(c.sealed, c.counter, &rc);
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(plain, rc == QX_OK ? "payload" : "") << c.name;
  }
  // Reflected to its sender, a message fails: the direction byte is part of the nonce.
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(a.Unprotect(sealed, 7, &rc), "");
  EXPECT_EQ(rc, GWP_AUTHFAIL);
  // The same counter and message in the two directions never meet the same nonce.
  EXPECT_NE(a.Protect("payload", 7), b.Protect("payload", 7));
  EXPECT_NE(gwp::SendDirection(a.state()), gwp::SendDirection(b.state()));
}

// The key, nonce and message layout computed here with the crypto library alone, so that a
// fault both sides would share still shows.
std::string HmacSha256(const std::string& key, const std::string& data) {
  // HMAC-SHA256 keyed with `key`, with the 32-byte digest returned as a string.
  unsigned char out[32];
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), AsBytes(key).data(), key.size(),
                  AsBytes(data).data(), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

// As numbers, keys are little-endian: compare the reversed strings.
bool Greater(const std::string& a, const std::string& b) {
  // Reversing puts byte 31 first, so the string comparison compares the keys as little-endian
  // numbers from the most significant byte.
  return std::string(a.rbegin(), a.rend()) > std::string(b.rbegin(), b.rend());
}

// HMAC keyed with X25519(priv, peer) over the smaller public key, then the greater.
std::string TermOf(const char* priv_hex, const std::string& peer) {
  gwp::X25519Key own_pub = PublicOf(priv_hex);
  const std::string mine(own_pub.begin(), own_pub.end());
  gwp::SecretKey shared;
  gwp::X25519Key peer_key{};
  std::copy(peer.begin(), peer.end(), peer_key.begin());
  EXPECT_EQ(gwp::X25519(gwp::SecretKey(Key(priv_hex)), peer_key, &shared), QX_OK);
  const std::string secret(shared.bytes.begin(), shared.bytes.end());
  // The two public keys are concatenated smaller first, so both sides hash the same 64 bytes,
  // whichever of them computes the term.
  return HmacSha256(secret, Greater(mine, peer) ? peer + mine : mine + peer);
}

std::string Hkdf(const std::string& ikm) {
  std::string key(32, '\0');
  // HKDF-SHA256 with salt "GC1S" and info "GC1K", giving a 32-byte key.
  EXPECT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), AsBytes("GC1S").data(), 4,
                         AsBytes(ikm).data(), ikm.size(), AsBytes("GC1K").data(), 4,
                         reinterpret_cast<unsigned char*>(key.data()), key.size()),
            0);
  return key;
}

std::string ChaChaSeal(const std::string& key, const std::string& nonce, std::string text) {
  unsigned char tag[16];
  mbedtls_chachapoly_context ctx;
  mbedtls_chachapoly_init(&ctx);
  mbedtls_chachapoly_setkey(&ctx, AsBytes(key).data());
  // No additional data is covered. The text is encrypted in place, and the 16-byte tag becomes the
  // MAC item.
  mbedtls_chachapoly_encrypt_and_tag(&ctx, text.size(), AsBytes(nonce).data(), nullptr, 0,
                                     AsBytes(text).data(),
                                     reinterpret_cast<unsigned char*>(text.data()), tag);
  mbedtls_chachapoly_free(&ctx);
  return Item("CF", text) + Item("MAC", std::string(reinterpret_cast<char*>(tag), 16));
}

// Side a draws Alice's key as its ephemeral key; with `static_keys` it proves Carol's static
// key to side b, which expects it.
TEST(Gwpc1Derivation, MatchesAnIndependentComputation) {
  const struct {
    int version;
    bool static_keys;
  } cases[] = {{1, false}, {1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << (c.static_keys ? " with keys" : ""));
    Side a;
    Side b;
    // Filling these fields and setting ephemeral_generated before the first step makes a use
    // Alice's key instead of drawing one.
    a.state().own_ephemeral = gwp::SecretKey(Key(kAlicePriv));
    a.state().own_ephemeral_public = Key(kAlicePub);
    a.state().ephemeral_generated = true;
    if (c.static_keys) {
      a.Keys(OwnKey("carol", kCarolPriv, Announce(true, false)), "");
      // b knows Carol by id and by binary public key, so a's static term can be checked against
      // it.
      b.Keys("", Item("x25519", Item("id", "carol") + Item("pub", Str(PublicOf(kCarolPriv))) +
                                    Announce(true, false)));
    }
    // Version 0 is reached by dropping kdfv from both headers.
    const Edit edit = c.version == 0 ? Strip({"kdfv"}) : Edit{};
    ASSERT_EQ(Handshake(a, b, edit, edit).finish, QX_OK);

    const gwp::X25519Key peer_key = b.state().own_ephemeral_public;
    const std::string peer(peer_key.begin(), peer_key.end());
    // a orders when its public key is the greater little-endian number.
    const bool a_orders = Greater(FromHex(kAlicePub), peer);
    std::string key;
    if (c.version == 1) {
      // The body of the term item is "2(EE)" plus its 32-byte HMAC, 5 + 32 = 37 bytes, hence
      // "37[...]".
      std::string ikm = "37[2(EE)" + TermOf(kAlicePriv, peer) + "]";
      // a's static term is its "ES" when it has the ordering bit, else its "SE".
      if (c.static_keys)
        ikm +=
            std::string("37[2(") + (a_orders ? "ES" : "SE") + ")" + TermOf(kCarolPriv, peer) + "]";
      // The concatenated term items are the input key material.
      key = Hkdf(ikm);
    } else {
      gwp::SecretKey shared;
      ASSERT_EQ(gwp::X25519(gwp::SecretKey(Key(kAlicePriv)), peer_key, &shared), QX_OK);
      // Version 0 keys an HMAC with the byte-reversed shared secret, over the fixed string
      // "GC1SGC1K".
      key = HmacSha256(std::string(shared.bytes.rbegin(), shared.bytes.rend()), "GC1SGC1K");
    }
    std::string nonce(12, '\0');
    // The first nonce byte is a's direction: 0x80 for the ordering side, otherwise 0x40 under
    // version 1 and 0x00 under version 0. The counter fills the end big-endian.
    nonce[0] = static_cast<char>(a_orders ? 0x80 : c.version == 1 ? 0x40 : 0x00);
    nonce[11] = 5;  // counter 5, big-endian
    const std::string sealed = ChaChaSeal(key, nonce, "hello");

    QX_RESULT rc = QX_OK;
    EXPECT_EQ(b.Unprotect(sealed, 5, &rc), "hello");
    EXPECT_EQ(rc, QX_OK);
    // a's own sealing must give the same bytes, so nothing random enters a sealed message.
    EXPECT_EQ(a.Protect("hello", 5), sealed);
  }
}

// ---- The public operations ----------------------------------------------------------------

TEST(Gwpc1Api, RegistrationAndKeyRules) {
  GWP_CHANNEL ch{};
  // The zeroed channel was never initialised, so registering is refused.
  EXPECT_EQ(GWP_C1Register(&ch, GWP_C1_REGISTER), QX_EINVAL);  // not initialised
  ASSERT_EQ(GWP_ChannelInit(&ch, GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR), QX_OK);
  // Keys cannot be set before GWPC1 is registered on the channel.
  EXPECT_EQ(GWP_C1SetOwnKeys(&ch, "", 0, GWP_C1_KEY_LIST), QX_ENOENT);
  ASSERT_EQ(GWP_C1Register(&ch, GWP_C1_REGISTER), QX_OK);
  void* first = nullptr;
  ASSERT_EQ(GWP_ChannelFindProtocol(&ch, GWP_C1_NAME, &first), QX_OK);
  // Registering again succeeds and keeps the same state object.
  EXPECT_EQ(GWP_C1Register(&ch, GWP_C1_REGISTER), QX_OK);
  void* again = nullptr;
  ASSERT_EQ(GWP_ChannelFindProtocol(&ch, GWP_C1_NAME, &again), QX_OK);
  EXPECT_EQ(again, first);
  // An operation other than register or unregister is refused.
  EXPECT_EQ(GWP_C1Register(&ch, 2), QX_EINVAL);

  const std::string own = OwnKey("a", kAlicePriv, "");
  const std::string raw = FromHex(kBobPub);
  // Raw keys are accepted only for the peer. An unknown key type, a null pointer with a nonzero
  // length, and a malformed list are refused as well.
  EXPECT_EQ(GWP_C1SetOwnKeys(&ch, own.data(), own.size(), GWP_C1_KEY_RAW), QX_EINVAL);
  EXPECT_EQ(GWP_C1SetOwnKeys(&ch, own.data(), own.size(), 3), QX_EINVAL);
  EXPECT_EQ(GWP_C1SetOwnKeys(&ch, nullptr, 1, GWP_C1_KEY_LIST), QX_EINVAL);
  EXPECT_EQ(GWP_C1SetOwnKeys(&ch, "9[x", 3, GWP_C1_KEY_LIST), QX_EBADMSG);
  // A raw peer key must be exactly 32 bytes; 31 bytes are refused.
  EXPECT_EQ(GWP_C1SetPeerKeys(&ch, raw.data(), 31, GWP_C1_KEY_RAW), QX_EINVAL);
  auto& state = *static_cast<gwp::Gwpc1State*>(first);
  EXPECT_TRUE(state.no_own_keys);
  ASSERT_EQ(GWP_C1SetOwnKeys(&ch, own.data(), own.size(), GWP_C1_KEY_LIST), QX_OK);
  ASSERT_EQ(GWP_C1SetPeerKeys(&ch, raw.data(), raw.size(), GWP_C1_KEY_RAW), QX_OK);
  EXPECT_FALSE(state.no_own_keys);
  ASSERT_EQ(state.peer_keys.size(), 1u);
  EXPECT_EQ(state.peer_keys[0].pub, Key(kBobPub));

  EXPECT_EQ(GWP_C1Register(&ch, GWP_C1_UNREGISTER), QX_OK);
  // The second unregister finds nothing left to remove.
  EXPECT_EQ(GWP_C1Register(&ch, GWP_C1_UNREGISTER), QX_ENOENT);
  GWP_ChannelFree(&ch);

  GWP_CHANNEL binary{};
  ASSERT_EQ(GWP_ChannelInit(&binary, GWP_MODE_BINARY, 0), QX_OK);
  // A binary-mode channel does not support GWPC1.
  EXPECT_EQ(GWP_C1Register(&binary, GWP_C1_REGISTER), QX_EOPNOTSUPP);
  GWP_ChannelFree(&binary);
}

// ---- Channels ---------------------------------------------------------------------------------

std::string Frame(const std::string& message) {
  const std::string marker(GWP_FRAME_MARKER.begin(), GWP_FRAME_MARKER.end());
  // The frame marker, the decimal length of the message, then the message in brackets.
  return marker + std::to_string(message.size()) + "[" + message + "]";
}

// In memory: each side reads what the other wrote.
struct Memory {
  std::string* in;
  std::string* out;
};

QX_RESULT MemoryRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                     std::size_t size) {
  std::string& in = *static_cast<Memory*>(ch->transport)->in;
  // QX_EAGAIN reports that nothing is available yet, which is distinct from the end of a stream.
  if (in.empty()) return QX_EAGAIN;
  *count = std::min(size, in.size());
  std::memcpy(buf, in.data(), *count);
  // Consumed bytes are dropped, so the next read continues after them.
  in.erase(0, *count);
  return QX_OK;
}

QX_RESULT MemoryWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                      std::size_t size) {
  static_cast<Memory*>(ch->transport)->out->append(reinterpret_cast<const char*>(bytes), size);
  *count = size;
  return QX_OK;
}

// A channel with GWPC1 registered over `transport`, freed at the end.
class SecureChannel {
 public:
  SecureChannel(void* transport, GWP_READ_FN read, GWP_WRITE_FN write) {
    ch_.transport = transport;
    ch_.transport_read = read;
    ch_.transport_write = write;
  }
  ~SecureChannel() {
    // Frees only a record that carries the channel marker, so an uninitialised record is never
    // passed to GWP_ChannelFree.
    if (ch_.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&ch_);
  }
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  QX_RESULT Init(std::uint32_t role, const std::string& own = "", const std::string& peer = "") {
    QX_RESULT rc = GWP_ChannelInit(&ch_, GWP_MODE_DICTIONARY, role);
    if (rc == QX_OK) rc = GWP_C1Register(&ch_, GWP_C1_REGISTER);
    if (rc == QX_OK && !own.empty())
      rc = GWP_C1SetOwnKeys(&ch_, own.data(), own.size(), GWP_C1_KEY_LIST);
    if (rc == QX_OK && !peer.empty())
      rc = GWP_C1SetPeerKeys(&ch_, peer.data(), peer.size(), GWP_C1_KEY_LIST);
    return rc;
  }
  QX_RESULT Start() { return GWP_ChannelStart(&ch_, nullptr, 0); }
  QX_RESULT Write(const std::string& m) {
    return GWP_ChannelWrite(&ch_, nullptr, nullptr, m.data(), m.size(), nullptr, 0);
  }
  std::string Read(QX_RESULT* rc) {
    // 64 KiB, larger than any message these tests send.
    std::vector<char> buf(1 << 16);
    std::size_t n = 0;
    *rc = GWP_ChannelRead(&ch_, nullptr, &n, buf.data(), buf.size(), nullptr, 0);
    // Nothing is returned unless the read succeeded.
    return std::string(buf.data(), *rc == QX_OK ? n : 0);
  }
  gwp::Gwpc1State& state() {
    void* s = nullptr;
    EXPECT_EQ(GWP_ChannelFindProtocol(&ch_, GWP_C1_NAME, &s), QX_OK);
    return *static_cast<gwp::Gwpc1State*>(s);
  }
  GWP_CHANNEL* get() { return &ch_; }

 private:
  GWP_CHANNEL ch_{};
};

TEST(Gwpc1Channel, OpeningsWithoutAnAcceptableProposalAreRefused) {
  // An opening header that proposes nothing usable under msgcripto. The answerer must refuse it
  // before writing anything back.
  const std::string proto = Item("handshake", "0") + Item("proto", Item("GWP", ""));
  const struct {
    const char* name;
    std::string header;
    QX_RESULT expected;
  } cases[] = {
      {"unregistered protocol", proto + Item("msgcripto", Item("GWPC9", "")), GWP_NOPROTOCOL},
      {"no protocol", proto, GWP_NOPROTOCOL},
      {"GWPC1 without a key", proto + Item("msgcripto", Item("GWPC1", "")), QX_ENOENT},
  };
  for (const auto& c : cases) {
    std::string in = Frame(Item("u", c.header) + Item("m", ""));
    std::string out;
    Memory memory{&in, &out};
    SecureChannel b(&memory, MemoryRead, MemoryWrite);
    ASSERT_EQ(b.Init(GWP_ROLE_ANSWERER), QX_OK);
    EXPECT_EQ(b.Start(), c.expected) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
}

TEST(Gwpc1Channel, AFlippedBitOnTheWireFailsAuthenticationAndTheChannelGoesOn) {
  std::string a_to_b;
  std::string b_to_a;
  Memory ma{&b_to_a, &a_to_b};
  Memory mb{&a_to_b, &b_to_a};
  SecureChannel a(&ma, MemoryRead, MemoryWrite);
  SecureChannel b(&mb, MemoryRead, MemoryWrite);
  ASSERT_EQ(a.Init(GWP_ROLE_INITIATOR), QX_OK);
  ASSERT_EQ(b.Init(GWP_ROLE_ANSWERER), QX_OK);
  // The first start sends the opening and returns QX_EAGAIN because no answer is buffered yet. b
  // then answers, and a's second start takes that answer.
  ASSERT_EQ(a.Start(), QX_EAGAIN);  // the opening is out; the answer is not there yet
  ASSERT_EQ(b.Start(), QX_OK);
  ASSERT_EQ(a.Start(), QX_OK);
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(a.get()), GWP_C1_NAME);
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(b.get()), GWP_C1_NAME);

  ASSERT_EQ(a.Write("first message"), QX_OK);
  EXPECT_EQ(a_to_b.find("first message"), std::string::npos);  // only ciphertext travels
  const std::size_t cf = a_to_b.find("2(CF)");
  ASSERT_NE(cf, std::string::npos);
  // cf + 5 is the first ciphertext byte after "2(CF)", so cf + 8 flips bit 0 of ciphertext byte 3.
  a_to_b[cf + 8] ^= 0x01;
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(b.Read(&rc), "");
  EXPECT_EQ(rc, GWP_AUTHFAIL);

  // The failed message does not end the channel: the next message in each direction still opens.
  ASSERT_EQ(a.Write("second message"), QX_OK);
  EXPECT_EQ(b.Read(&rc), "second message");
  EXPECT_EQ(rc, QX_OK);
  ASSERT_EQ(b.Write("answer"), QX_OK);
  EXPECT_EQ(a.Read(&rc), "answer");
  EXPECT_EQ(rc, QX_OK);
}

// ---- Two peers over file descriptors --------------------------------------------------------

// A stream transport over two descriptors. With `aes_only`, handshake headers leave without
// the "chapoly" option, as a peer that only accepts AES-GCM sends them.
struct Descriptors {
  int in;
  int out;
  bool aes_only;
};

QX_RESULT DescriptorRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                         std::size_t size) {
  const int fd = static_cast<Descriptors*>(ch->transport)->in;
  for (;;) {
    // Retries only on EINTR. A read of 0 bytes is the peer's end of the stream.
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    if (n == 0) return QX_FINISHED;
    if (errno != EINTR) return QX_ErrorFromErrno(errno);
  }
}

QX_RESULT WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // Writes until every byte is out, resuming after partial writes and EINTR.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return QX_ErrorFromErrno(errno);
    done += static_cast<std::size_t>(n);
  }
  return QX_OK;
}

// The frame at the start of `bytes` with "chapoly" taken out of its GWPC1 options, and the
// size of the original frame; nothing when it is no handshake frame.
std::optional<std::pair<std::string, std::size_t>> WithoutChaCha(Bytes bytes) {
  GWP_FRAME frame{};
  GWP_DICT_MESSAGE parts{};
  // Only a frame whose message parses with a header counts as a handshake candidate. Anything else
  // goes out unchanged.
  if (GWP_FrameFind(bytes.data(), bytes.size(), GWP_MAX_MESSAGE, &frame) != QX_OK ||
      GWP_DictMessageParse(bytes.data() + frame.message_offset, frame.message_length, &parts,
                           nullptr) != QX_OK ||
      !parts.has_header) {
    return std::nullopt;
  }
  std::string header = Str({parts.header, parts.header_length});
  if (!EntryValue(header, "GWPC1")) return std::nullopt;
  RemoveOption(header, "chapoly");
  qxpr::Buffer message;
  qxpr::Buffer framed;
  const Bytes h = AsBytes(header);
  // The message body is kept and only the header is replaced; then the message is framed again.
  if (GWP_DictMessageBuild(message.get(), parts.message, parts.message_length, h.data(), h.size(),
                           nullptr, 0) != QX_OK ||
      GWP_FrameAppend(framed.get(), message.used().data(), message.used().size()) != QX_OK) {
    return std::nullopt;
  }
  return std::pair{Text(framed), frame.size};
}

QX_RESULT DescriptorWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count,
                          const std::uint8_t* bytes, std::size_t size) {
  const Descriptors& d = *static_cast<Descriptors*>(ch->transport);
  if (d.aes_only) {
    if (const auto edited = WithoutChaCha({bytes, size})) {
      *count = edited->second;
      return WriteAll(d.out, edited->first);
    }
  }
  const QX_RESULT rc = WriteAll(d.out, Str({bytes, size}));
  *count = size;
  return rc;
}

struct PeerCase {
  const char* name;
  bool keys;
  bool aes_only;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

std::string Numbered(int i) {
  // Lengths are i*97 mod 2500: message 3 has 291 letters 'd', and message 30 has 2910 mod 2500 =
  // 410 letters 'e'.
  return "message " + std::to_string(i) + ":" +
         std::string(static_cast<std::size_t>(i * 97 % 2500), 'a' + i % 26);
}

constexpr int kMessages = 40;

// The answering side: starts and echoes every message until the peer closes. 0 when all went
// well; usable in a child process, where no test assertion may run.
int Echo(Descriptors* d, const PeerCase& c) {
  // Returns 1 when set-up or the handshake fails, 2 when the cipher or the peer-key state differs
  // from the case, 3 on a failed read or echo.
  SecureChannel b(d, DescriptorRead, DescriptorWrite);
  const std::string own = OwnKey("bob", kBobPriv, Announce(true, false));
  const std::string peer = PeerKey("alice", kAlicePub, Announce(true, false));
  if (b.Init(GWP_ROLE_ANSWERER, c.keys ? own : "", c.keys ? peer : "") != QX_OK ||
      b.Start() != QX_OK) {
    return 1;
  }
  const gwp::Cipher expected = c.aes_only ? gwp::Cipher::kAesGcm : gwp::Cipher::kChaChaPoly;
  // The answerer checks the case's cipher and whether it learned the peer's static key.
  if (b.state().aead.cipher() != expected || b.state().peer_static_known != c.keys) return 2;
  for (;;) {
    QX_RESULT rc = QX_OK;
    const std::string m = b.Read(&rc);
    // QX_FINISHED is the peer closing its side, the only normal way out of the loop.
    if (rc == QX_FINISHED) return 0;
    if (rc != QX_OK || b.Write(m) != QX_OK) return 3;
  }
}

// The initiating side: sends numbered messages and checks each echo.
void SendAndCheck(Descriptors* d, const PeerCase& c) {
  SecureChannel a(d, DescriptorRead, DescriptorWrite);
  const std::string own = OwnKey("alice", kAlicePriv, Announce(true, true));
  const std::string peer = PeerKey("bob", kBobPub, Announce(true, false));
  ASSERT_EQ(a.Init(GWP_ROLE_INITIATOR, c.keys ? own : "", c.keys ? peer : ""), QX_OK);
  ASSERT_EQ(a.Start(), QX_OK);
  EXPECT_EQ(a.state().aead.cipher(), c.aes_only ? gwp::Cipher::kAesGcm : gwp::Cipher::kChaChaPoly);
  // With keys configured, a must have selected an own static key and learned b's.
  EXPECT_EQ(a.state().own_static_selected, c.keys);
  EXPECT_EQ(a.state().peer_static_known, c.keys);
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(a.Write(Numbered(i)), QX_OK);
    QX_RESULT rc = QX_OK;
    EXPECT_EQ(a.Read(&rc), Numbered(i));
    ASSERT_EQ(rc, QX_OK);
  }
  // 40 messages, plus the opening written at start.
  EXPECT_EQ(a.get()->write_count, kMessages + 1u);  // the opening counts too
}

class Gwpc1Peers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(Gwpc1Peers, ExchangeOverASocketPairInOneProcess) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Each end of a socket pair both reads and writes.
  Descriptors a{fds[0], fds[0], GetParam().aes_only};
  Descriptors b{fds[1], fds[1], GetParam().aes_only};
  int echo_result = -1;
  // The answerer runs on its own thread, so both sides can block in their reads at the same time.
  std::thread echo([&] { echo_result = Echo(&b, GetParam()); });
  SendAndCheck(&a, GetParam());
  ::shutdown(fds[0], SHUT_WR);  // the echo side reads the end of the stream and stops
  echo.join();
  EXPECT_EQ(echo_result, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_P(Gwpc1Peers, ExchangeOverPipesBetweenTwoProcesses) {
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    // The child reads one pipe and writes the other. Its unused ends are closed, so closing
    // to_child[1] in the parent ends the child's input.
    Descriptors d{to_child[0], to_parent[1], GetParam().aes_only};
    ::_exit(Echo(&d, GetParam()));
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  Descriptors d{to_parent[0], to_child[1], GetParam().aes_only};
  SendAndCheck(&d, GetParam());
  ::close(to_child[1]);  // the child reads the end of the stream and exits
  int status = 0;
  // The child's exit code is Echo's result; 0 means its side of the exchange succeeded.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(to_parent[0]);
}

// Each configuration runs with or without static keys, and with or without chapoly removed from
// the handshake headers on the wire.
INSTANTIATE_TEST_SUITE_P(Configurations, Gwpc1Peers,
                         ::testing::Values(PeerCase{"NoKeysChaCha", false, false},
                                           PeerCase{"NoKeysAesGcm", false, true},
                                           PeerCase{"KeysChaCha", true, false},
                                           PeerCase{"KeysAesGcm", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
