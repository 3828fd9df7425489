// Arbitrary bytes as what an initiating peer sends to an answering channel that runs GWPC1.
//
// The first byte picks the configuration and how the rest is read:
//   bit 0     the answering side has a static key pair (and a genuine peer knows its key)
//   bit 1     the answering side expects the peer's static key (and a genuine peer has it)
//   bits 2-3  0: the rest is the raw byte stream
//             1: header mode: the next two bytes (little-endian) give the length of header
//                entries; they travel first in the header of a handshake message that
//                proposes GWPC1, ahead of complete GWPC1 options and a GWPC1PK made of the 32
//                bytes after them (the first entry of a tag wins, so the fuzzer may replace
//                any of them); the bytes after that follow as raw frames
//             2: header mode without the complete entries: only the fuzzer's
//             3: a genuine initiator: after a real handshake the rest is a run of records
//                (length, direction, flip offset low and high, flip mask, message) whose
//                messages cross the channel, each frame with one byte XORed by the mask
//   bits 4-7  how many bytes each transport read of the answering side hands over: 1 + n * 13
//
// Checks: the channels start or refuse, never touching memory outside their buffers (the
// sanitizers watch that) and never looping; a started answerer has agreed on GWPC1 and
// answered with exactly one frame; no message passes unless a genuine peer sent it unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "gwp/channel.h"
#include "gwp/dictionary.h"
#include "gwp/frame.h"
#include "gwp/gwpc1.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The reference keys of RFC 7748, section 6.1: the answering side is Bob, the initiator Alice.
constexpr std::string_view kAlicePrivate =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPrivate =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

// ---- In-memory transport ----------------------------------------------------------------------

// One direction. A closed lane ends the stream once drained; an open one asks to wait.
struct Lane {
  std::vector<std::uint8_t> bytes;
  std::size_t head = 0;
  bool closed = false;
};

struct Ends {
  Lane* in;
  Lane* out;
  std::size_t piece;
};

QX_RESULT ReadLane(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  const Ends& e = *static_cast<Ends*>(ch->transport);
  const std::size_t left = e.in->bytes.size() - e.in->head;
  if (left == 0) return e.in->closed ? QX_FINISHED : QX_EAGAIN;
  const std::size_t n = std::min({size, left, e.piece});
  std::copy_n(e.in->bytes.begin() + static_cast<std::ptrdiff_t>(e.in->head), n, buf);
  e.in->head += n;
  *count = n;
  return QX_OK;
}

QX_RESULT WriteLane(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  Lane& out = *static_cast<Ends*>(ch->transport)->out;
  out.bytes.insert(out.bytes.end(), bytes, bytes + size);
  *count = size;
  return QX_OK;
}

// ---- Building blocks ----------------------------------------------------------------------------

void Append(QX_BUFFER* b, std::string_view tag, Bytes value) {
  Check(GWP_DictAppend(b, tag.data(), tag.size(), value.data(), value.size()) == QX_OK);
}

// A one-key list: the key `hex` in the field `field`, announced by its identifier.
std::vector<std::uint8_t> KeyList(std::string_view id, std::string_view field,
                                  std::string_view hex) {
  qxpr::Buffer announce;
  Append(announce.get(), "id", {});
  qxpr::Buffer entry;
  Append(entry.get(), "id", AsBytes(id));
  Append(entry.get(), field, AsBytes(hex));
  Append(entry.get(), "announce", announce.used());
  qxpr::Buffer list;
  Append(list.get(), "x25519", entry.used());
  return {list.used().begin(), list.used().end()};
}

// A channel in dictionary mode with GWPC1 and the keys of `who` as `control` asks.
class Peer {
 public:
  Peer(Ends ends, std::uint32_t role, std::uint8_t control) : ends_(ends) {
    ch_.transport = &ends_;
    ch_.transport_read = ReadLane;
    ch_.transport_write = WriteLane;
    Check(GWP_ChannelInit(&ch_, GWP_MODE_DICTIONARY, role) == QX_OK);
    Check(GWP_ChannelSetMaxMessage(&ch_, 1 << 16) == QX_OK);
    Check(GWP_C1Register(&ch_, GWP_C1_REGISTER) == QX_OK);
    const bool answerer = role == GWP_ROLE_ANSWERER;
    if ((control & 0x1) != 0) {  // Bob's static key, known to Alice
      SetKeys(answerer, answerer ? KeyList("bob", "priv0x", kBobPrivate)
                                 : KeyList("bob", "pub0x", kBobPublic));
    }
    if ((control & 0x2) != 0) {  // Alice's static key, expected by Bob
      SetKeys(!answerer, answerer ? KeyList("alice", "pub0x", kAlicePublic)
                                  : KeyList("alice", "priv0x", kAlicePrivate));
    }
  }
  ~Peer() { GWP_ChannelFree(&ch_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  GWP_CHANNEL* get() { return &ch_; }

 private:
  void SetKeys(bool own, const std::vector<std::uint8_t>& list) {
    const QX_RESULT rc = own ? GWP_C1SetOwnKeys(&ch_, list.data(), list.size(), GWP_C1_KEY_LIST)
                             : GWP_C1SetPeerKeys(&ch_, list.data(), list.size(), GWP_C1_KEY_LIST);
    Check(rc == QX_OK);
  }

  Ends ends_;
  GWP_CHANNEL ch_{};
};

// ---- Fuzzed peer ----------------------------------------------------------------------------

// A handshake frame proposing GWPC1 whose header holds `entries` first and, when
// `complete`, complete GWPC1 options and a GWPC1PK made of `key` after them.
std::vector<std::uint8_t> Opening(Bytes entries, bool complete, Bytes key) {
  qxpr::Buffer header;
  qxpr::Buffer nested;
  Append(nested.get(), "GWP", {});
  Append(header.get(), "handshake", AsBytes("0"));
  Append(header.get(), "proto", nested.used());
  QX_BufferTruncate(nested.get(), nested.used().size());
  Append(nested.get(), GWP_C1_NAME, {});
  Append(header.get(), "msgcripto", nested.used());
  Check(QX_BufferAppend(header.get(), entries.data(), entries.size()) == QX_OK);
  if (complete) {
    QX_BufferTruncate(nested.get(), nested.used().size());
    Append(nested.get(), "kdfv", AsBytes("1"));
    for (const std::string_view flag : {"authsk0", "chapoly", "aesgcm"}) {
      Append(nested.get(), flag, {});
    }
    Append(header.get(), GWP_C1_NAME, nested.used());
    Append(header.get(), "GWPC1PK", key);
  }
  qxpr::Buffer message;
  Append(message.get(), "u", header.used());
  Append(message.get(), "m", {});
  qxpr::Buffer frame;
  Check(GWP_FrameAppend(frame.get(), message.used().data(), message.used().size()) == QX_OK);
  return {frame.used().begin(), frame.used().end()};
}

// The answering side reads `stream` to its end.
void AnswerStream(std::vector<std::uint8_t> stream, std::uint8_t control) {
  Lane in{std::move(stream), 0, true};
  Lane out;
  Peer b(Ends{&in, &out, 1 + (control >> 4) * 13u}, GWP_ROLE_ANSWERER, control);
  if (GWP_ChannelStart(b.get(), nullptr, 0) != QX_OK) return;
  const char* current = GWP_ChannelCurrentProtocol(b.get());
  Check(current != nullptr && std::string_view(current) == GWP_C1_NAME);
  Check(b.get()->write_count == 1);
  GWP_FRAME frame{};
  Check(GWP_FrameFind(out.bytes.data(), out.bytes.size(), GWP_MAX_MESSAGE, &frame) == QX_OK);
  Check(frame.size == out.bytes.size());

  std::vector<std::uint8_t> buf(256);
  // Each round consumes at least one frame of the finite stream.
  for (int round = 0; round < 100000; ++round) {
    std::size_t length = 0;
    const QX_RESULT rc =
        GWP_ChannelRead(b.get(), nullptr, &length, buf.data(), buf.size(), nullptr, 0);
    Check(rc != QX_OK && rc != GWP_TRUNCATED);  // nobody else holds the key: it was forged
    if (rc != GWP_AUTHFAIL) break;
  }
}

// ---- Genuine peer ---------------------------------------------------------------------------

// Messages cross between a real initiator and the answering side, each frame with one byte
// changed as the record says (a mask of 0 leaves it alone).
void Converse(Bytes records, std::uint8_t control) {
  Lane a_to_b;
  Lane b_to_a;
  Peer a(Ends{&b_to_a, &a_to_b, 4096}, GWP_ROLE_INITIATOR, control);
  Peer b(Ends{&a_to_b, &b_to_a, 1 + (control >> 4) * 13u}, GWP_ROLE_ANSWERER, control);
  Check(GWP_ChannelStart(a.get(), nullptr, 0) == QX_EAGAIN);
  Check(GWP_ChannelStart(b.get(), nullptr, 0) == QX_OK);
  Check(GWP_ChannelStart(a.get(), nullptr, 0) == QX_OK);

  std::vector<std::uint8_t> buf(256);
  while (records.size() >= 5) {
    const std::size_t length = std::min<std::size_t>(records[0], records.size() - 5);
    const bool to_a = (records[1] & 1) != 0;
    const std::size_t offset = records[2] | static_cast<std::size_t>(records[3]) << 8;
    const std::uint8_t mask = records[4];
    const Bytes message = records.subspan(5, length);
    records = records.subspan(5 + length);

    GWP_CHANNEL* from = to_a ? b.get() : a.get();
    GWP_CHANNEL* to = to_a ? a.get() : b.get();
    Lane& lane = to_a ? b_to_a : a_to_b;
    const std::size_t start = lane.bytes.size();
    Check(GWP_ChannelWrite(from, nullptr, nullptr, message.data(), message.size(), nullptr, 0) ==
          QX_OK);
    const bool changed = mask != 0 && offset < lane.bytes.size() - start;
    if (changed) lane.bytes[start + offset] ^= mask;

    std::size_t got = 0;
    const QX_RESULT rc = GWP_ChannelRead(to, nullptr, &got, buf.data(), buf.size(), nullptr, 0);
    if (rc == QX_OK) {
      Check(!changed && got == message.size() &&
            std::equal(message.begin(), message.end(), buf.begin()));
    } else {
      Check(changed);
      if (rc != GWP_AUTHFAIL) return;  // the byte stream is out of step: the peers would close
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const Bytes in(data + 1, size - 1);
  const int mode = (control >> 2) & 0x3;
  if (mode == 3) {
    Converse(in, control);
    return 0;
  }
  if (mode == 0 || in.size() < 2) {
    AnswerStream({in.begin(), in.end()}, control);
    return 0;
  }
  Bytes body = in.subspan(2);
  const std::size_t length = std::min(in[0] | static_cast<std::size_t>(in[1]) << 8, body.size());
  const Bytes entries = body.first(length);
  body = body.subspan(length);
  const bool complete = mode == 1;
  std::vector<std::uint8_t> key(32, 0x5A);
  if (complete) {
    const std::size_t n = std::min<std::size_t>(32, body.size());
    std::copy_n(body.begin(), n, key.begin());
    body = body.subspan(n);
  }
  std::vector<std::uint8_t> stream = Opening(entries, complete, key);
  stream.insert(stream.end(), body.begin(), body.end());
  AnswerStream(std::move(stream), control);
  return 0;
}
