/*
 * Implements X25519 on the mbedtls Curve25519 arithmetic, and the loading, announcing and matching
 * of key lists. Every dictionary is walked with ForEach, which turns parser errors into
 * QX_EBADMSG. Each "x25519" item of a list goes through ReadEntry: it collects the raw fields,
 * decodes the hexadecimal forms, and, when a private key is present, derives its public key with
 * Multiply to check or fill the public field. SecretKey wipes its bytes on destruction, and the
 * library records are held by small owners, so every exit path frees them.
 */
#include "gwp/gwpc1_keys.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "gwp/dictionary.h"
#include "qxpr/memory.h"
#include "qxpr/number.h"
#include "qxpr/random.h"

namespace gwp {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kKeyTag = "x25519";
constexpr std::string_view kIdTag = "id";
constexpr std::string_view kPubTag = "pub";
constexpr std::string_view kPrivTag = "priv";
constexpr std::string_view kPubHexTag = "pub0x";
constexpr std::string_view kPrivHexTag = "priv0x";
constexpr std::string_view kAnnounceTag = "announce";
// 64: two hexadecimal digits per key byte. DecodeHex refuses any other length before it decodes
// anything.
constexpr std::size_t kHexDigits = 2 * kX25519Size;

// An exact byte comparison with the item's tag, so "pub" does not match "pub0x".
bool IsTag(const GWP_DICT_ITEM& item, std::string_view tag) {
  return std::string_view(reinterpret_cast<const char*>(item.tag), item.tag_length) == tag;
}

Bytes ValueOf(const GWP_DICT_ITEM& item) { return {item.value, item.value_length}; }

// Calls `visit(item)` for every item of `dict`; the first failure of the parse or the visitor.
template <typename Visit>
QX_RESULT ForEach(Bytes dict, Visit&& visit) {
  std::size_t offset = 0;
  GWP_DICT_ITEM item{};
  for (;;) {
    const QX_RESULT rc = GWP_DictNext(dict.data(), dict.size(), &offset, &item);
    // QX_FINISHED marks the end of the dictionary, so an empty dictionary gives QX_OK without
    // visiting anything.
    if (rc == QX_FINISHED) return QX_OK;
    // The parser's QX_EINVAL becomes QX_EBADMSG, so malformed input reads as a bad message to
    // callers. Other codes, such as QX_ENOMEM, pass through unchanged.
    if (rc != QX_OK) return rc == QX_EINVAL ? QX_EBADMSG : rc;
    // The first failing visitor stops the walk, and later items are never seen.
    if (const QX_RESULT r = visit(item); r != QX_OK) return r;
  }
}

// ---- X25519 over the crypto library's Montgomery arithmetic --------------------------------

QX_RESULT FromMbed(int rc) {
  if (rc == 0) return QX_OK;
  // Allocation failures of either the bignum or the curve module map to QX_ENOMEM. Every other
  // library error becomes GWP_CRYPTOFAIL.
  if (rc == MBEDTLS_ERR_MPI_ALLOC_FAILED || rc == MBEDTLS_ERR_ECP_ALLOC_FAILED) return QX_ENOMEM;
  return GWP_CRYPTOFAIL;
}

// Owners of the crypto library's records, freed (and wiped by the library) on every path.
struct Group {
  Group() { mbedtls_ecp_group_init(&g); }
  ~Group() { mbedtls_ecp_group_free(&g); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  mbedtls_ecp_group g;
};

struct Mpi {
  Mpi() { mbedtls_mpi_init(&m); }
  ~Mpi() { mbedtls_mpi_free(&m); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  mbedtls_mpi m;
};

struct Point {
  Point() { mbedtls_ecp_point_init(&p); }
  ~Point() { mbedtls_ecp_point_free(&p); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  mbedtls_ecp_point p;
};

// The library blinds its ladder with random values; they come from the crypto generator.
int Blinding(void*, unsigned char* buf, std::size_t len) {
  // Hands the library's request straight to the crypto generator. The context pointer is ignored.
  return QX_CryptoEntropy(nullptr, buf, len);
}

// scalar x `u`, or x the base point when `u` is null.
QX_RESULT Multiply(const SecretKey& scalar, const X25519Key* u, SecretKey* out) {
  // Clamping works on a copy, so the caller's scalar is unchanged, and the copy is a SecretKey
  // that is wiped on return. Clearing the low three bits makes the scalar a multiple of 8;
  // clearing bit 255 and setting bit 254 fixes its top bit.
  SecretKey k = scalar;
  k.bytes[0] &= 248;
  k.bytes[31] &= 127;
  k.bytes[31] |= 64;
  Group group;
  Mpi d;
  Point in;
  Point result;
  // Each step runs only while rc is still 0. The first library failure skips the rest and is
  // mapped once, by FromMbed.
  int rc = mbedtls_ecp_group_load(&group.g, MBEDTLS_ECP_DP_CURVE25519);
  if (rc == 0) rc = mbedtls_mpi_read_binary_le(&d.m, k.bytes.data(), k.bytes.size());
  // With no `u` the generator of the group is used, which gives the public key that X25519Public
  // needs.
  const mbedtls_ecp_point* base = &group.g.G;
  if (rc == 0 && u != nullptr) {
    X25519Key masked = *u;
    // Only the u-coordinate is loaded, with Z = 1. Bit 255 of the input is cleared, so an input
    // with that bit set gives the same result as one without it.
    masked[31] &= 127;
    rc = mbedtls_mpi_read_binary_le(&in.p.X, masked.data(), masked.size());
    if (rc == 0) rc = mbedtls_mpi_lset(&in.p.Z, 1);
    base = &in.p;
  }
  if (rc == 0) rc = mbedtls_ecp_mul(&group.g, &result.p, &d.m, base, Blinding, nullptr);
  // The x-coordinate is written little-endian into exactly 32 bytes, the string form that the
  // tests compare against the reference vectors.
  if (rc == 0) rc = mbedtls_mpi_write_binary_le(&result.p.X, out->bytes.data(), out->bytes.size());
  if (const QX_RESULT r = FromMbed(rc); r != QX_OK) {
    // On failure `out` is zeroed, so no partial result escapes.
    out->Wipe();
    return r;
  }
  // An all-zero secret means the peer's point had small order: nothing secret was agreed.
  if (std::ranges::all_of(out->bytes, [](std::uint8_t b) { return b == 0; })) {
    return GWP_CRYPTOFAIL;
  }
  return QX_OK;
}

// ---- Key lists ------------------------------------------------------------------------------

QX_RESULT DecodeHex(Bytes hex, X25519Key* out) {
  // A 63- or 65-digit form is refused here; a non-hexadecimal digit is refused by the decoder, and
  // both become QX_EBADMSG.
  if (hex.size() != kHexDigits) return QX_EBADMSG;
  const QX_RESULT rc = QX_HexToBytes(reinterpret_cast<const char*>(hex.data()), hex.size(),
                                     out->data(), out->size(), nullptr, 0);
  return rc == QX_OK ? QX_OK : QX_EBADMSG;
}

// A binary key field: 32 bytes, or (when `lenient`) absent for any other length.
QX_RESULT TakeBinary(Bytes value, bool lenient, std::optional<X25519Key>* out) {
  // Own and peer lists refuse a wrong length. A received list treats it as no key and leaves `out`
  // empty.
  if (value.size() != kX25519Size) {
    if (!lenient) return QX_EBADMSG;
    out->reset();
    return QX_OK;
  }
  X25519Key key;
  std::copy(value.begin(), value.end(), key.begin());
  *out = key;
  return QX_OK;
}

// The raw fields of one "x25519" entry before they are resolved into a key.
struct Fields {
  std::optional<X25519Key> pub;
  std::optional<X25519Key> priv;
  std::optional<Bytes> pub_hex;
  std::optional<Bytes> priv_hex;
  // Only the binary private field holds a copy worth wiping. The hexadecimal forms are held as
  // spans, not copies.
  ~Fields() {
    if (priv) QX_MemWipe(priv->data(), priv->size());
  }
};

QX_RESULT ReadAnnounce(Bytes value, ListKey* key) {
  // Set before the nested walk, so an empty announce dictionary still marks the key as announced,
  // with neither field allowed.
  key->announce = true;
  return ForEach(value, [&](const GWP_DICT_ITEM& item) -> QX_RESULT {
    if (IsTag(item, kIdTag)) key->announce_id = true;
    if (IsTag(item, kPubTag)) key->announce_pub = true;
    return QX_OK;
  });
}

QX_RESULT ReadEntry(Bytes entry, KeyListKind kind, ListKey* key) {
  // Private tags are skipped altogether for received lists. In those lists a "pub" of the wrong
  // length is treated as absent rather than refused.
  const bool received = kind == KeyListKind::kReceived;
  Fields f;
  QX_RESULT rc = ForEach(entry, [&](const GWP_DICT_ITEM& item) -> QX_RESULT {
    const Bytes value = ValueOf(item);
    // A repeated id replaces the earlier one.
    if (IsTag(item, kIdTag)) key->id.emplace(value.begin(), value.end());
    if (IsTag(item, kPubTag)) return TakeBinary(value, received, &f.pub);
    if (IsTag(item, kPrivTag) && !received) return TakeBinary(value, false, &f.priv);
    if (IsTag(item, kPubHexTag)) f.pub_hex = value;
    if (IsTag(item, kPrivHexTag) && !received) f.priv_hex = value;
    if (IsTag(item, kAnnounceTag)) return ReadAnnounce(value, key);
    return QX_OK;
  });
  // Hexadecimal forms are decoded after the walk and replace any binary form, whichever came first
  // in the entry.
  if (rc == QX_OK && f.pub_hex) rc = DecodeHex(*f.pub_hex, &f.pub.emplace());
  if (rc == QX_OK && f.priv_hex) rc = DecodeHex(*f.priv_hex, &f.priv.emplace());
  if (rc != QX_OK) return rc;
  key->pub = f.pub;
  if (!f.priv) return QX_OK;
  // A public key written beside its private key must be that key's: announcing another
  // would only surface as failed messages later.
  SecretKey priv(*f.priv);
  // Received entries never reach this point, because their private tags were skipped. The
  // SecretKey copy is wiped when ReadEntry returns.
  X25519Key computed{};
  if (rc = X25519Public(priv, &computed); rc != QX_OK) return rc;
  // A "pub" that disagrees with the key computed from "priv" refuses the whole entry. A matching
  // or absent "pub" ends up as the computed value.
  if (key->pub && *key->pub != computed) return QX_EBADMSG;
  key->pub = computed;
  // A peer list keeps only the computed public key, so none of the peer's private keys outlives
  // loading.
  if (kind == KeyListKind::kOwn) key->priv = priv;
  return QX_OK;
}

bool Matches(const ListKey& a, const ListKey& b) {
  // Equal public keys or equal ids are enough to match. An entry with neither field never matches
  // anything.
  return (a.pub && b.pub && *a.pub == *b.pub) || (a.id && b.id && *a.id == *b.id);
}

}  // namespace

SecretKey::~SecretKey() { Wipe(); }

void SecretKey::Wipe() { QX_MemWipe(bytes.data(), bytes.size()); }

QX_RESULT X25519(const SecretKey& scalar, const X25519Key& u, SecretKey* out) {
  return Multiply(scalar, &u, out);
}

QX_RESULT X25519Public(const SecretKey& priv, X25519Key* pub) {
  SecretKey out;
  const QX_RESULT rc = Multiply(priv, nullptr, &out);
  if (rc == QX_OK) *pub = out.bytes;
  return rc;
}

int CompareKeys(const X25519Key& a, const X25519Key& b) {
  // Walks from byte 31 down, the most significant byte of a little-endian number. For two keys
  // that differ at both byte 0 and byte 31, byte 31 alone decides.
  for (std::size_t i = kX25519Size; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

X25519Key Reversed(std::span<const std::uint8_t, kX25519Size> key) {
  X25519Key out;
  std::reverse_copy(key.begin(), key.end(), out.begin());
  return out;
}

QX_RESULT LoadKeyList(std::span<const std::uint8_t> list, KeyListKind kind, KeyList* out) {
  // Entries collect in a local vector, so `*out` is left untouched on any failure. The swap at the
  // end publishes them.
  KeyList keys;
  try {
    const QX_RESULT rc = ForEach(list, [&](const GWP_DICT_ITEM& item) -> QX_RESULT {
      // Items of other tags are skipped, so a list holding only such items loads as an empty list.
      if (!IsTag(item, kKeyTag)) return QX_OK;
      ListKey key;
      if (const QX_RESULT r = ReadEntry(ValueOf(item), kind, &key); r != QX_OK) return r;
      keys.push_back(std::move(key));
      return QX_OK;
    });
    if (rc != QX_OK) return rc;
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  out->swap(keys);
  return QX_OK;
}

QX_RESULT AnnounceKeyList(std::span<const ListKey> keys, QX_BUFFER* out) {
  for (const ListKey& key : keys) {
    if (!key.announce) continue;
    // A fresh buffer for each key. A key that has an announce item but neither an allowed id nor
    // an allowed pub still gets an "x25519" item with an empty value.
    qxpr::Buffer entry;
    QX_RESULT rc = QX_OK;
    if (key.announce_id && key.id) {
      rc =
          GWP_DictAppend(entry.get(), kIdTag.data(), kIdTag.size(), key.id->data(), key.id->size());
    }
    if (rc == QX_OK && key.announce_pub && key.pub) {
      rc = GWP_DictAppend(entry.get(), kPubTag.data(), kPubTag.size(), key.pub->data(),
                          key.pub->size());
    }
    const Bytes value = entry.used();
    if (rc == QX_OK) {
      rc = GWP_DictAppend(out, kKeyTag.data(), kKeyTag.size(), value.data(), value.size());
    }
    // On failure, the items already appended for earlier keys stay in `out`.
    if (rc != QX_OK) return rc;
  }
  return QX_OK;
}

std::optional<std::size_t> MatchKeyList(std::span<const ListKey> received,
                                        std::span<const ListKey> local,
                                        bool (*usable)(const ListKey&)) {
  auto matched_by = [&](const ListKey& entry) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (usable(local[i]) && Matches(entry, local[i])) return i;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> by_entry;
  for (const ListKey& entry : received) {
    // First candidate: the first received entry with any match picks its earliest usable local
    // key.
    if ((by_entry = matched_by(entry))) break;
  }
  if (!by_entry) return std::nullopt;  // no entry matches: no local key is matched either
  std::optional<std::size_t> by_local;
  // Second candidate: the earliest local key that any received entry matches. It exists whenever
  // the first candidate does, so the dereference below always has a value.
  for (std::size_t i = 0; i < local.size() && !by_local; ++i) {
    const bool any = std::ranges::any_of(received, [&](const ListKey& entry) {
      return usable(local[i]) && Matches(entry, local[i]);
    });
    if (any) by_local = i;
  }
  const ListKey& a = local[*by_entry];
  const ListKey& b = local[*by_local];
  // If either candidate lacks a public key, the first candidate wins.
  if (*by_entry == *by_local || !a.pub || !b.pub) return by_entry;
  // Compares from byte 0 upward, unlike CompareKeys. Example: received [id b, Alice's pub] against
  // local [Alice, Bob] gives candidates 1 and 0. Alice's byte 0 is the smaller, so 0 is returned.
  return std::ranges::lexicographical_compare(*b.pub, *a.pub) ? by_local : by_entry;
}

}  // namespace gwp
