/*
 * Builds and reads the dictionary items of hub–protector messages, enciphers library-mode messages
 * with a four-round Feistel construction keyed by KMAC256, and runs both sides of the X25519
 * session setup. The hub calls SessionInitiator::Begin, sends its ephemeral key and tag, then
 * hands the library's reply to Finish on the same object, which keeps the ephemeral private key
 * and first secret in between. AnswerSession does the library's half in one call. Both ends pass
 * the same three secrets in the same order to DeriveSession, so they reach equal keys.
 */
#include "protection/nvpi_wire.h"

#include <charconv>

#include "gwp/dictionary.h"
#include "qxpr/random.h"
#include "qxpr/sponge.h"

namespace nvpi {

namespace {

// Views the characters as bytes without copying; the span lives only as long as `s`.
Bytes AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kSessionLabel = "nvpi session";

}  // namespace

QX_RESULT AppendItem(QX_BUFFER* dict, std::string_view tag, Bytes value) {
  return GWP_DictAppend(dict, tag.data(), tag.size(), value.data(), value.size());
}

QX_RESULT AppendItem(QX_BUFFER* dict, std::string_view tag, std::string_view value) {
  return AppendItem(dict, tag, AsBytes(value));
}

QX_RESULT AppendNumber(QX_BUFFER* dict, std::string_view tag, long long value) {
  // 24 chars hold any long long in decimal (at most 19 digits and a sign); no NUL is written,
  // since the view ends at r.ptr.
  std::array<char, 24> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value);
  return AppendItem(dict, tag, std::string_view(text.data(), r.ptr));
}

QX_RESULT AppendKeyListEntry(QX_BUFFER* list, std::string_view id, std::string_view key_tag,
                             const gwp::X25519Key& key) {
  // The entry is built in its own buffer and nested into `list` as one x25519 item at the end, so
  // a failure at any step leaves `list` unchanged.
  qxpr::Buffer entry, announce;
  QX_RESULT rc = AppendItem(entry.get(), "id", id);
  if (rc == QX_OK) rc = AppendItem(entry.get(), key_tag, key);
  if (rc == QX_OK) rc = AppendItem(announce.get(), "id", Bytes{});
  if (rc == QX_OK) rc = AppendItem(entry.get(), "announce", announce.used());
  if (rc == QX_OK) rc = AppendItem(list, "x25519", entry.used());
  return rc;
}

std::optional<Bytes> FindItem(Bytes dict, std::string_view tag) {
  GWP_DICT_ITEM item{};
  if (GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), &item) != QX_OK) {
    return std::nullopt;
  }
  // The span points into `dict` and is usable only while the dictionary's storage lives.
  return Bytes(item.value, item.value_length);
}

std::optional<long long> FindNumber(Bytes dict, std::string_view tag) {
  const std::optional<Bytes> v = FindItem(dict, tag);
  if (!v) return std::nullopt;
  const char* first = reinterpret_cast<const char*>(v->data());
  const char* last = first + v->size();
  // Capping at 18 digits keeps every accepted value below 10^18, so from_chars cannot overflow.
  // "-80105" has 5 digits and passes; an empty value has 0 and is refused.
  const std::size_t digits = v->size() - (v->size() > 0 && *first == '-' ? 1 : 0);
  if (digits == 0 || digits > 18) return std::nullopt;
  long long n = 0;
  const auto r = std::from_chars(first, last, n);
  // For "12x" from_chars stops at 'x', so r.ptr != last and the value is refused rather than read
  // as 12.
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return n;
}

// ---- Encipherment ------------------------------------------------------------------------

void Cipher::Round(int r, std::span<std::uint8_t> message) const noexcept {
  // For an odd length the second half is one byte longer: 137 bytes split into 68 and 69.
  const std::size_t half = message.size() / 2;
  const std::span<std::uint8_t> first = message.first(half);
  const std::span<std::uint8_t> second = message.subspan(half);
  const std::array<std::uint8_t, 1> round{static_cast<std::uint8_t>(r)};
  if (r % 2 == 0) {
    mac_.ComputeXor({round, second}, first);
  } else {
    mac_.ComputeXor({round, first}, second);
  }
}

void Cipher::Forward(std::span<std::uint8_t> message) const noexcept {
  for (int r = 0; r < 4; ++r) Round(r, message);
}

void Cipher::Inverse(std::span<std::uint8_t> message) const noexcept {
  // Each round XORs into one half a function of the other, unchanged half, so repeating it undoes
  // it; running the rounds backwards inverts Forward.
  for (int r = 3; r >= 0; --r) Round(r, message);
}

// ---- Session -----------------------------------------------------------------------------

Mac KeyTag(const gwp::SecretKey& shared, const gwp::X25519Key& pub) {
  Mac tag{};
  qxpr::Kmac256(shared.bytes, "nvpi").Compute({pub}, tag);
  return tag;
}

bool SameTag(Bytes a, const Mac& b) {
  // Only the length, which is not secret, ends early; the loop visits every byte, so timing does
  // not show where equal-length tags differ.
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < b.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// A fresh X25519 key pair from the crypto generator.
QX_RESULT NewPair(gwp::SecretKey* priv, gwp::X25519Key* pub) {
  if (const QX_RESULT rc = QX_CryptoKeyMaterial(priv->bytes.data(), priv->bytes.size());
      rc != QX_OK) {
    return rc;
  }
  return gwp::X25519Public(*priv, pub);
}

// A received 32-byte public key.
std::optional<gwp::X25519Key> KeyOf(std::optional<Bytes> bytes) {
  // A missing item or any size but kX25519Size yields nothing, which callers turn into QX_EBADMSG.
  if (!bytes || bytes->size() != gwp::kX25519Size) return std::nullopt;
  gwp::X25519Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void DeriveSession(const gwp::SecretKey& s1, const gwp::SecretKey& s2, const gwp::SecretKey& s3,
                   gwp::SecretKey* session) {
  qxpr::Shake256 transcript;
  // Both ends must absorb the label and secrets in exactly this order; swapping two would give
  // each end a different key.
  transcript.Absorb(AsBytes(kSessionLabel));
  transcript.Absorb(s1.bytes);
  transcript.Absorb(s2.bytes);
  transcript.Absorb(s3.bytes);
  transcript.Squeeze(session->bytes);
}

}  // namespace

QX_RESULT SessionInitiator::Begin(const gwp::X25519Key& library_public, gwp::X25519Key* stub_key,
                                  Mac* stub_mac) {
  // Begin must precede Finish on the same object: ephemeral_ and first_ are read by Finish.
  if (const QX_RESULT rc = NewPair(&ephemeral_, stub_key); rc != QX_OK) return rc;
  if (const QX_RESULT rc = gwp::X25519(ephemeral_, library_public, &first_); rc != QX_OK) {
    return rc;
  }
  *stub_mac = KeyTag(first_, *stub_key);
  return QX_OK;
}

QX_RESULT SessionInitiator::Finish(const gwp::SecretKey& hub_private,
                                   std::optional<Bytes> dll_key, std::optional<Bytes> dll_mac,
                                   gwp::SecretKey* session) {
  const std::optional<gwp::X25519Key> key = KeyOf(dll_key);
  if (!key || !dll_mac) return QX_EBADMSG;
  gwp::SecretKey second, third;
  // The library's tag is checked before the ephemeral × ephemeral secret is computed, so an
  // unverified key goes no further.
  if (gwp::X25519(hub_private, *key, &second) != QX_OK) return QX_EBADMSG;
  if (!SameTag(*dll_mac, KeyTag(second, *key))) return QX_EBADMSG;
  if (const QX_RESULT rc = gwp::X25519(ephemeral_, *key, &third); rc != QX_OK) return rc;
  DeriveSession(first_, second, third, session);
  ephemeral_.Wipe();
  first_.Wipe();
  return QX_OK;
}

QX_RESULT AnswerSession(const gwp::SecretKey& library_private, const gwp::X25519Key& hub_public,
                        Bytes stub_key, Bytes stub_mac, gwp::X25519Key* dll_key, Mac* dll_mac,
                        gwp::SecretKey* session) {
  const std::optional<gwp::X25519Key> key = KeyOf(stub_key);
  if (!key) return QX_EBADMSG;
  gwp::SecretKey first, second, third, ephemeral;
  // This first equals the hub's first_. Below, second matches Finish's hub static × library
  // ephemeral, and third is ephemeral × ephemeral.
  if (gwp::X25519(library_private, *key, &first) != QX_OK) return QX_EBADMSG;
  if (!SameTag(stub_mac, KeyTag(first, *key))) return QX_EBADMSG;
  if (const QX_RESULT rc = NewPair(&ephemeral, dll_key); rc != QX_OK) return rc;
  if (const QX_RESULT rc = gwp::X25519(ephemeral, hub_public, &second); rc != QX_OK) return rc;
  if (const QX_RESULT rc = gwp::X25519(ephemeral, *key, &third); rc != QX_OK) return rc;
  *dll_mac = KeyTag(second, *dll_key);
  DeriveSession(first, second, third, session);
  return QX_OK;
}

}  // namespace nvpi
