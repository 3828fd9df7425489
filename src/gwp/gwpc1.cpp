/*
 * Adapts the GWPC1 handshake and cipher state to a channel's protocol table. GWP_C1NewProtocol
 * allocates a Gwpc1State and publishes it, under GWP_C1_NAME, with the Step, Protect, Unprotect
 * and Free hooks, which cast the opaque state pointer back. Step hands handshake headers to
 * gwp::Gwpc1Step. Protect and Unprotect seal and open message dictionaries with the state's Aead
 * once the handshake has made it ready. GWP_C1Register adds such a table to a channel unless one
 * is already there, and the key setters find the registered state by name and forward to
 * gwp::Gwpc1SetKeys.
 */
#include "gwp/gwpc1.h"

#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "gwp/dictionary.h"
#include "gwp/gwpc1_handshake.h"

namespace {

using Bytes = std::span<const std::uint8_t>;
using gwp::Gwpc1State;

// Dictionary tags of a protected message: the ciphertext, the authentication tag, and optional
// additional authenticated data.
constexpr std::string_view kCipherTextTag = "CF";
constexpr std::string_view kMacTag = "MAC";
constexpr std::string_view kDataTag = "AD";

// The opaque pointer must be a Gwpc1State from GWP_C1NewProtocol.
Gwpc1State& StateOf(void* state) { return *static_cast<Gwpc1State*>(state); }

// The value of `tag` as a span into what GWP_DictFind reports; nothing on any failure, including
// absence, with the lookup result left in `*rc`.
std::optional<Bytes> Find(Bytes dict, std::string_view tag, QX_RESULT* rc) {
  GWP_DICT_ITEM item{};
  *rc = GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), &item);
  if (*rc != QX_OK) return std::nullopt;
  return Bytes(item.value, item.value_length);
}

// A null `received` with zero length means nothing was received and reaches Gwpc1Step as a null
// pointer. A non-null pointer with zero length is passed on as an empty header.
QX_RESULT Step(void* state, const std::uint8_t* received, std::size_t length, QX_BUFFER* outgoing) {
  if (received == nullptr && length > 0) return QX_EINVAL;
  const Bytes header(received, length);
  return gwp::Gwpc1Step(StateOf(state), received != nullptr ? &header : nullptr, outgoing);
}

// Appends "CF" (the message, then encrypted in place inside `out`) and "MAC".
QX_RESULT Protect(void* state, QX_BUFFER* out, const std::uint8_t* message, std::size_t length,
                  std::uint64_t counter) {
  Gwpc1State& s = StateOf(state);
  if (out == nullptr || (message == nullptr && length > 0)) return QX_EINVAL;
  if (!s.ready) return GWP_CRYPTOFAIL;
  // Bytes already in `out`, so that a failure can be undone back to this point.
  const std::size_t before = out->end - out->start;
  QX_RESULT rc = GWP_DictAppend(out, kCipherTextTag.data(), kCipherTextTag.size(), message, length);
  if (rc != QX_OK) return rc;
  // The value ends just before the item's closing bracket.
  const std::span<std::uint8_t> text = qxpr::BufferUsed(*out).last(length + 1).first(length);
  gwp::Tag tag{};
  // Sealed under this side's send direction and the caller's frame counter, so each counter value
  // must be used once per direction.
  rc = s.aead.SealInPlace(gwp::MakeNonce(gwp::SendDirection(s), counter), text, &tag);
  if (rc == QX_OK) rc = GWP_DictAppend(out, kMacTag.data(), kMacTag.size(), tag.data(), tag.size());
  // The count passed is the number of bytes this call appended.
  if (rc != QX_OK) QX_BufferTruncate(out, out->end - out->start - before);  // wipes the message
  return rc;
}

// Opens "CF" with "MAC" and, when present, "AD" as additional authenticated data. An "IV"
// (inside "AD" under version 1, beside it under version 0) is not used: the nonce always
// comes from this side's own count, so a sender cannot choose it.
QX_RESULT Unprotect(void* state, QX_BUFFER* out, const std::uint8_t* sealed, std::size_t length,
                    std::uint64_t counter) {
  Gwpc1State& s = StateOf(state);
  if (out == nullptr || (sealed == nullptr && length > 0)) return QX_EINVAL;
  const Bytes dict(sealed, length);
  // The whole dictionary is checked first, so the lookups below only see well-formed input.
  if (GWP_DictCheck(dict.data(), dict.size()) != QX_OK) return QX_EBADMSG;
  QX_RESULT rc = QX_OK;
  const std::optional<Bytes> text = Find(dict, kCipherTextTag, &rc);
  // Absence of "CF" is reported before the readiness check, so an unprotected message is told
  // apart from a cipher failure even before the handshake ends.
  if (!text) return GWP_NOPROTECTION;
  if (!s.ready) return GWP_CRYPTOFAIL;
  const std::optional<Bytes> mac = Find(dict, kMacTag, &rc);
  // A missing tag, or one of the wrong length, fails authentication without trying to decrypt.
  if (!mac || mac->size() != gwp::kTagSize) return GWP_AUTHFAIL;
  // Without "AD" the tag is checked over the ciphertext alone.
  const Bytes aad = Find(dict, kDataTag, &rc).value_or(Bytes{});
  gwp::Tag tag;
  std::ranges::copy(*mac, tag.begin());

  // Room for a plaintext as long as the ciphertext; Open writes into it directly.
  if (rc = QX_BufferReserve(out, 0, text->size()); rc != QX_OK) return rc;
  rc = s.aead.Open(gwp::MakeNonce(gwp::ReceiveDirection(s), counter), aad, *text, tag,
                   qxpr::BufferRoom(*out).data());
  // Committed only on success, so a failed open adds nothing to `out`.
  return rc == QX_OK ? QX_BufferCommit(out, text->size()) : rc;
}

// The unique_ptr destroys the state when it goes out of scope; a null pointer is a no-op.
void Free(void* state) { std::unique_ptr<Gwpc1State> owned(static_cast<Gwpc1State*>(state)); }

QX_RESULT SetKeys(GWP_CHANNEL* channel, gwp::KeySide side, const void* keys, std::size_t length,
                  int type) {
  if (keys == nullptr && length > 0) return QX_EINVAL;
  void* state = nullptr;
  if (const QX_RESULT rc = GWP_ChannelFindProtocol(channel, GWP_C1_NAME, &state); rc != QX_OK) {
    return rc;
  }
  return gwp::Gwpc1SetKeys(StateOf(state), side,
                           Bytes(static_cast<const std::uint8_t*>(keys), length), type);
}

}  // namespace

QX_RESULT GWP_C1NewProtocol(GWP_PROTOCOL* protocol) {
  if (protocol == nullptr) return QX_EINVAL;
  std::unique_ptr<Gwpc1State> state;
  try {
    // make_unique throws on allocation failure; the exception is mapped to QX_ENOMEM.
    state = std::make_unique<Gwpc1State>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  *protocol = GWP_PROTOCOL{GWP_C1_NAME, state.release(), nullptr, Step, Protect, Unprotect, Free};
  return QX_OK;
}

QX_RESULT GWP_C1Register(GWP_CHANNEL* channel, int flag) {
  if (flag == GWP_C1_UNREGISTER) return GWP_ChannelRemoveProtocol(channel, GWP_C1_NAME);
  if (flag != GWP_C1_REGISTER) return QX_EINVAL;
  void* existing = nullptr;
  const QX_RESULT found = GWP_ChannelFindProtocol(channel, GWP_C1_NAME, &existing);
  // Any lookup result other than QX_ENOENT is returned as it is.
  if (found != QX_ENOENT) return found;  // QX_OK: the first registration stays
  GWP_PROTOCOL protocol{};
  if (const QX_RESULT rc = GWP_C1NewProtocol(&protocol); rc != QX_OK) return rc;
  const QX_RESULT rc = GWP_ChannelAddProtocol(channel, &protocol);
  if (rc == QX_OK) return QX_OK;  // the channel owns the state now
  // The channel did not take the table, so its state is freed here.
  protocol.free(protocol.state);
  // QX_EEXIST from the add is treated like the earlier lookup finding GWPC1: already registered.
  return rc == QX_EEXIST ? QX_OK : rc;
}

QX_RESULT GWP_C1SetOwnKeys(GWP_CHANNEL* channel, const void* keys, std::size_t length, int type) {
  return SetKeys(channel, gwp::KeySide::kOwn, keys, length, type);
}

QX_RESULT GWP_C1SetPeerKeys(GWP_CHANNEL* channel, const void* keys, std::size_t length, int type) {
  return SetKeys(channel, gwp::KeySide::kPeer, keys, length, type);
}
