/*
 * Tests the framing channel end to end over an in-memory transport and over a socket pair. A Pipe
 * holds one direction's bytes plus knobs that limit reads and writes or inject failures; PipeRead
 * and PipeWrite find their pipes through the channel's transport pointer, which each Peer sets
 * before GWP_ChannelInit. Link joins two peers crosswise, so what one writes the other reads. A
 * toy protocol (XorState and its hooks) makes the handshake, the counters and authentication
 * observable. TraceCapture registers as a trace sink and records the channel's frame and
 * read-failure parts.
 */
#include "gwp/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gwp/dictionary.h"

namespace {

using ::testing::TestWithParam;

// Sentinel for the Pipe knobs meaning "no limit"; PipeWrite leaves a budget of this value
// undecremented.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The frame marker as a string, so expected wire bytes can be built from it.
std::string Marker() { return std::string(GWP_FRAME_MARKER.begin(), GWP_FRAME_MARKER.end()); }

// A binary frame as the tests expect it on the wire: marker, decimal content length, then the
// content in brackets; Framed("abc") is the marker followed by "3[abc]".
std::string Framed(const std::string& message) {
  return Marker() + std::to_string(message.size()) + "[" + message + "]";
}

// The used part of a buffer as a string, for comparing headers read back.
std::string Text(const qxpr::Buffer& b) { return std::string(b.used().begin(), b.used().end()); }

// One dictionary item: the tag's length and the tag in parentheses, then the value, all wrapped as
// length-prefixed bracketed bytes. Item("k", "v") builds the body "1(k)v" (5 bytes) and yields
// "5[1(k)v]".
std::string Item(const std::string& tag, const std::string& value) {
  const std::string body = std::to_string(tag.size()) + "(" + tag + ")" + value;
  return std::to_string(body.size()) + "[" + body + "]";
}

// ---- In-memory transport ------------------------------------------------------------------

// One direction of an in-memory connection, with knobs for the transport's behaviour.
struct Pipe {
  // Bytes waiting to be read; reads take from the front, writes append at the back.
  std::string bytes;
  std::size_t read_limit = kUnlimited;    // most bytes handed out per read
  std::size_t write_limit = kUnlimited;   // most bytes taken per write
  // Total bytes writes may still take; once it reaches 0 every write gets QX_EAGAIN.
  std::size_t write_budget = kUnlimited;  // bytes taken before writes get QX_EAGAIN
  // Returned by a read instead of QX_EAGAIN when the bytes run out, to simulate a broken
  // connection.
  QX_RESULT read_error = QX_OK;           // returned by reads once the bytes are gone
  // Counts every read call, failed or not, so a test can prove bytes arrived in many small reads.
  int reads = 0;
};

// The two pipes from one channel's point of view; the channel's transport pointer holds this
// record.
struct Ends {
  Pipe* in;
  Pipe* out;
};

// Transport read over a Pipe: hands out at most the smallest of the room offered, the bytes held
// and read_limit. `*count` is set only on QX_OK.
QX_RESULT PipeRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  Pipe& p = *static_cast<Ends*>(ch->transport)->in;
  ++p.reads;
  // An empty pipe answers QX_EAGAIN unless a read error was injected.
  if (p.bytes.empty()) return p.read_error != QX_OK ? p.read_error : QX_EAGAIN;
  const std::size_t n = std::min({size, p.bytes.size(), p.read_limit});
  std::memcpy(buf, p.bytes.data(), n);
  p.bytes.erase(0, n);
  *count = n;
  return QX_OK;
}

// Transport write over a Pipe: takes at most the smallest of the size, write_limit and
// write_budget. With a budget of 5 and a longer frame it takes 5 bytes, and the next call gets
// QX_EAGAIN.
QX_RESULT PipeWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  Pipe& p = *static_cast<Ends*>(ch->transport)->out;
  if (p.write_budget == 0) return QX_EAGAIN;
  const std::size_t n = std::min({size, p.write_limit, p.write_budget});
  p.bytes.append(reinterpret_cast<const char*>(bytes), n);
  if (p.write_budget != kUnlimited) p.write_budget -= n;
  *count = n;
  return QX_OK;
}

// One side of a connection: a channel over the in-memory transport, freed at the end.
class Peer {
 public:
  // `in` is the pipe this side reads, `out` the one it writes.
  Peer(Pipe* in, Pipe* out) : ends_{in, out} {}
  ~Peer() {
    // Frees only an initialised record, so a failed Init or a test that freed the channel itself
    // does not lead to a second free.
    if (ch_.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&ch_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Puts the transport and its steps into the zeroed record first, since GWP_ChannelInit keeps
  // steps it finds there.
  QX_RESULT Init(char mode, std::uint32_t flags = 0) {
    ch_.transport = &ends_;
    ch_.transport_read = PipeRead;
    ch_.transport_write = PipeWrite;
    return GWP_ChannelInit(&ch_, mode, flags);
  }
  QX_RESULT Start(std::uint32_t flags = 0) { return GWP_ChannelStart(&ch_, nullptr, flags); }
  // An empty header is passed as null, so modes without dictionaries accept the write; on success
  // the reported byte count must equal the message size.
  QX_RESULT Write(const std::string& message, const std::string& header = "") {
    qxpr::Buffer h;
    QX_BufferAppend(h.get(), header.data(), header.size());
    std::size_t written = 0;
    const QX_RESULT rc = GWP_ChannelWrite(&ch_, nullptr, &written, message.data(), message.size(),
                                          header.empty() ? nullptr : h.get(), 0);
    if (rc == QX_OK) {
      EXPECT_EQ(written, message.size());
    }
    return rc;
  }
  // Reads one message into a buffer of `size` bytes; `*rc` receives the result.
  std::string Read(QX_RESULT* rc, std::size_t size = 1 << 16, std::uint32_t flags = 0,
                   std::string* header = nullptr) {
    // The caller picks the buffer size so truncation and GWP_TOOLARGE can be provoked.
    std::vector<char> buf(size);
    std::size_t length = 0;
    qxpr::Buffer h;
    *rc = GWP_ChannelRead(&ch_, nullptr, &length, buf.data(), size, h.get(), flags);
    if (header != nullptr) *header = Text(h);
    // With GWP_TOOLARGE the length is the size needed, which can exceed the buffer; the min keeps
    // the copy inside it.
    return std::string(buf.data(), std::min(length, size));
  }
  GWP_CHANNEL* get() { return &ch_; }

 private:
  Ends ends_;
  // Zero-initialised, as GWP_ChannelInit requires.
  GWP_CHANNEL ch_{};
};

// Two peers joined by two pipes.
struct Link {
  // Declared before the peers so the pipes exist when the peers are built and are destroyed after
  // them.
  Pipe a_to_b, b_to_a;
  // Peer a reads what b writes and writes what b reads.
  Peer a{&b_to_a, &a_to_b};
  Peer b{&a_to_b, &b_to_a};
};

// ---- A test protocol ------------------------------------------------------------------------

// "Protection" by a key byte agreed in one round (each side sends its byte; the key is both
// XORed) and a 16-byte checksum that covers the counter, so every piece of the plumbing shows:
// entries that travel, the proposal by name, the counters on both sides, pass-through of
// unprotected frames and authentication failures.
struct XorState {
  // This side's key byte, sent in the handshake.
  std::uint8_t own = 0;
  // Dictionary tag of the key entry; two protocols on one channel need different tags so both
  // entries fit in one header.
  std::string tag = "XORKEY";  // the entry that carries the key byte
  std::uint8_t peer = 0;
  bool sent = false;
  bool got = false;
  // Calls of the start hook, to check it runs once per handshake.
  int starts = 0;
  // Calls of the free hook, to check who owns the state when.
  int frees = 0;
  // Counter of the latest protect or unprotect call, to check both sides number frames alike.
  std::uint64_t last_counter = 0;
};

// The agreed key: both sides XOR the same two bytes, so they get the same value.
std::uint8_t Key(const XorState& x) { return static_cast<std::uint8_t>(x.own ^ x.peer); }

// XORs each byte with the key and a byte from counter*31+i (truncated), so applying it twice with
// the same counter restores the input; for counter 1 the first byte is mixed with 31.
std::string Keystream(const XorState& x, const std::uint8_t* in, std::size_t n,
                      std::uint64_t counter) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<char>(in[i] ^ Key(x) ^ static_cast<std::uint8_t>(counter * 31 + i));
  }
  return out;
}

// A 64-bit multiply-and-XOR hash of the plaintext seeded with the counter, spread over 16 bytes by
// repeating its 8 bytes; a frame checked under another counter gets a different value.
std::string Checksum(const std::string& plain, std::uint64_t counter) {
  std::uint64_t h = 1469598103934665603ull ^ counter;
  for (const char c : plain) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  std::string mac(16, '\0');
  for (int i = 0; i < 16; ++i) mac[i] = static_cast<char>(h >> (8 * (i % 8)));
  return mac;
}

QX_RESULT XorStart(void* state, const GWP_CHANNEL*) {
  ++static_cast<XorState*>(state)->starts;
  return QX_OK;
}

// Handshake step: when there is an outgoing header and the key was not yet sent, it adds its key
// entry and answers QX_EAGAIN; when a peer header is given it takes the peer's key from it.
QX_RESULT XorStep(void* state, const std::uint8_t* received, std::size_t length,
                  QX_BUFFER* outgoing) {
  XorState& x = *static_cast<XorState*>(state);
  QX_RESULT rc = QX_OK;
  // The sent flag keeps the key entry from being added twice when the step runs more than once.
  if (outgoing != nullptr && !x.sent) {
    if (const QX_RESULT r = GWP_DictAdd(outgoing, x.tag.data(), x.tag.size(), &x.own, 1);
        r != QX_OK) {
      return r;
    }
    x.sent = true;
    rc = QX_EAGAIN;
  }
  if (received != nullptr) {
    GWP_DICT_ITEM item{};
    if (GWP_DictFind(received, length, x.tag.data(), x.tag.size(), &item) != QX_OK ||
        item.value_length != 1) {
      // A missing entry or a value other than one byte fails the step; the failing-step test
      // relies on this QX_ENOENT reaching GWP_ChannelStart.
      return QX_ENOENT;
    }
    x.peer = item.value[0];
    x.got = true;
  }
  return rc;
}

// Seals a message as two dictionary items: "CF" with the keystreamed bytes and "MAC" with the
// checksum of the plaintext under the same counter.
QX_RESULT XorProtect(void* state, QX_BUFFER* out, const std::uint8_t* message, std::size_t length,
                     std::uint64_t counter) {
  XorState& x = *static_cast<XorState*>(state);
  x.last_counter = counter;
  const std::string cf = Keystream(x, message, length, counter);
  const std::string mac =
      Checksum(std::string(reinterpret_cast<const char*>(message), length), counter);
  QX_RESULT rc = GWP_DictAppend(out, "CF", 2, cf.data(), cf.size());
  if (rc == QX_OK) rc = GWP_DictAppend(out, "MAC", 3, mac.data(), mac.size());
  return rc;
}

// Reverses XorProtect: decrypts "CF" under the counter, recomputes the checksum and appends the
// plaintext only when it matches the "MAC" value.
QX_RESULT XorUnprotect(void* state, QX_BUFFER* out, const std::uint8_t* sealed, std::size_t length,
                       std::uint64_t counter) {
  XorState& x = *static_cast<XorState*>(state);
  x.last_counter = counter;
  GWP_DICT_ITEM cf{};
  GWP_DICT_ITEM mac{};
  // No "CF" item means the frame was not sealed; the protection test expects the channel to report
  // such a frame as GWP_AUTHFAIL on a protected channel.
  if (GWP_DictFind(sealed, length, "CF", 2, &cf) != QX_OK) return GWP_NOPROTECTION;
  if (GWP_DictFind(sealed, length, "MAC", 3, &mac) != QX_OK || mac.value_length != 16) {
    return GWP_AUTHFAIL;
  }
  const std::string plain = Keystream(x, cf.value, cf.value_length, counter);
  if (Checksum(plain, counter) != std::string(reinterpret_cast<const char*>(mac.value), 16)) {
    return GWP_AUTHFAIL;
  }
  return QX_BufferAppend(out, plain.data(), plain.size());
}

// Only counts; the state lives in the test, not on the heap.
void XorFree(void* state) { ++static_cast<XorState*>(state)->frees; }

// Fills GWP_PROTOCOL in its declaration order: name, state, then the start, step, protect,
// unprotect and free hooks.
GWP_PROTOCOL XorProtocol(XorState* state, const char* name = "XOR") {
  return GWP_PROTOCOL{name, state, XorStart, XorStep, XorProtect, XorUnprotect, XorFree};
}

// ---- Trace capture ------------------------------------------------------------------------

struct Seen {
  // GWP_TRACE_FRAME or GWP_TRACE_READCALLBACK.
  std::string kind;
  // 0 for a frame read, 1 for one written, -1 for read-callback records.
  int direction = -1;
  std::string bytes;
  QX_RESULT error = QX_OK;
  std::size_t requested = 0;
};

// Registers itself as the trace sink for its lifetime and unregisters on destruction.
class TraceCapture : public QX_TRACESINK {
 public:
  TraceCapture() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  std::vector<Seen> seen;

 private:
  // Skips other categories, then walks the attachment list and copies each known part.
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    if (std::strcmp(record->category, GWP_TRACE_CATEGORY) != 0) return QX_OK;
    auto& self = *static_cast<TraceCapture*>(sink);
    for (const QX_TRACEPART* p = record->attachments; p != nullptr; p = p->next) {
      if (std::strcmp(p->kind, GWP_TRACE_FRAME) == 0) {
        // The cast relies on each channel trace part starting with its QX_TRACEPART.
        const auto* f = reinterpret_cast<const GWP_TRACEMSG_FRAME*>(p);
        // The bytes are copied at once because the frame pointer is valid only during the
        // dispatch.
        self.seen.push_back({p->kind, f->direction,
                             std::string(reinterpret_cast<const char*>(f->frame), f->length)});
      } else if (std::strcmp(p->kind, GWP_TRACE_READCALLBACK) == 0) {
        const auto* r = reinterpret_cast<const GWP_TRACEMSG_READCALLBACK*>(p);
        self.seen.push_back(
            {p->kind, -1,
             std::string(reinterpret_cast<const char*>(r->buffered), r->buffered_length), r->error,
             r->requested});
      }
    }
    return QX_OK;
  }
};

// ---- Life cycle -----------------------------------------------------------------------------

TEST(ChannelInit, RefusesBadArgumentsAndUnusableRecords) {
  // Zeroed, as GWP_ChannelInit requires.
  GWP_CHANNEL ch{};
  EXPECT_EQ(GWP_ChannelInit(nullptr, GWP_MODE_BINARY, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelInit(&ch, 'x', 0), QX_EINVAL);
  // 0x1000 in the role bits is neither the initiator's 0x3000 nor the answerer's 0x5000.
  EXPECT_EQ(GWP_ChannelInit(&ch, GWP_MODE_BINARY, 0x1000), QX_EINVAL);  // no such role
  EXPECT_EQ(GWP_ChannelInit(&ch, GWP_MODE_BINARY, 0x0002), QX_EINVAL);  // no such option
  // Refused inits leave the record uninitialised.
  EXPECT_EQ(ch.marker, 0u);

  // Every operation on a record that was never initialised.
  std::size_t n = 0;
  char buf[4];
  EXPECT_EQ(GWP_ChannelStart(&ch, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelRead(&ch, nullptr, &n, buf, sizeof buf, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "a", 1, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelSetTransportRead(&ch, PipeRead), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelFlush(&ch, nullptr), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelFree(&ch), QX_EINVAL);

  // The locked option also makes Init create the mutex and condition variable.
  ASSERT_EQ(GWP_ChannelInit(&ch, GWP_MODE_BINARY, GWP_CHANNEL_LOCKED), QX_OK);
  EXPECT_EQ(GWP_ChannelInit(&ch, GWP_MODE_BINARY, 0), QX_EINVAL);  // already initialised
  EXPECT_EQ(ch.state, GWP_STATE_INIT);
  EXPECT_EQ(ch.max_message, GWP_MAX_MESSAGE);
  // State 1 refuses reads and writes.
  EXPECT_EQ(GWP_ChannelRead(&ch, nullptr, &n, buf, sizeof buf, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "a", 1, nullptr, 0), QX_EINVAL);
  // 0x8 is no start flag; the refusal leaves the state at 1.
  EXPECT_EQ(GWP_ChannelStart(&ch, nullptr, 0x8), QX_EINVAL);
  ASSERT_EQ(GWP_ChannelStart(&ch, nullptr, 0), QX_OK);
  EXPECT_EQ(ch.state, GWP_STATE_READY);
  // Writes take no flags at all.
  EXPECT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "a", 1, nullptr, 1), QX_EINVAL);  // flags
  EXPECT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, nullptr, 1, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelRead(&ch, nullptr, nullptr, buf, sizeof buf, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(GWP_ChannelRead(&ch, nullptr, &n, buf, sizeof buf, nullptr, 0x8), QX_EINVAL);
  // No transport steps were given.
  EXPECT_EQ(GWP_ChannelRead(&ch, nullptr, &n, buf, sizeof buf, nullptr, 0), QX_ENOSYS);
  // ENOSYS rather than EINVAL: the channel is ready but has no transport steps.
  EXPECT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "a", 1, nullptr, 0), QX_ENOSYS);

  // Free zeroes the whole record, so a second free sees no marker.
  ASSERT_EQ(GWP_ChannelFree(&ch), QX_OK);
  EXPECT_EQ(ch.marker, 0u);
  EXPECT_EQ(ch.core, nullptr);
  EXPECT_EQ(GWP_ChannelFree(&ch), QX_EINVAL);
}

TEST(ChannelInit, MaximumMessageIsConfigurable) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  // 0 lies outside the allowed 1 .. 1 GiB.
  EXPECT_EQ(GWP_ChannelSetMaxMessage(l.a.get(), 0), QX_EINVAL);
  ASSERT_EQ(GWP_ChannelSetMaxMessage(l.a.get(), 4), QX_OK);
  ASSERT_EQ(GWP_ChannelSetMaxMessage(l.b.get(), 4), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  // Refused before framing, so nothing reaches the pipe.
  EXPECT_EQ(l.a.Write("12345"), QX_EMSGSIZE);
  EXPECT_EQ(l.a_to_b.bytes, "");
  ASSERT_EQ(l.a.Write("1234"), QX_OK);
  // A frame injected by hand that announces 5 bytes, above b's maximum of 4; the read after the
  // good message must reject it.
  l.a_to_b.bytes += Framed("12345");
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(l.b.Read(&rc), "1234");
  EXPECT_EQ(rc, QX_OK);
  l.b.Read(&rc);
  EXPECT_EQ(rc, QX_EBADMSG);
}

// ---- Binary frames ------------------------------------------------------------------------

TEST(ChannelBinary, FramesOnTheWireAndBack) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);

  ASSERT_EQ(l.a.Write("abc"), QX_OK);
  // Binary wire format: marker, decimal length, bracketed content.
  EXPECT_EQ(l.a_to_b.bytes, "\xFE\xFF[QX-GWP01]3[abc]");
  // An empty message is still a frame, with length 0 and empty brackets, and is counted.
  ASSERT_EQ(l.a.Write(""), QX_OK);
  EXPECT_EQ(l.a_to_b.bytes, "\xFE\xFF[QX-GWP01]3[abc]\xFE\xFF[QX-GWP01]0[]");
  EXPECT_EQ(l.a.get()->write_count, 2u);

  QX_RESULT rc = QX_OK;
  EXPECT_EQ(l.b.Read(&rc), "abc");
  EXPECT_EQ(rc, QX_OK);
  EXPECT_EQ(l.b.Read(&rc), "");
  EXPECT_EQ(rc, QX_OK);
  EXPECT_EQ(l.b.get()->read_count, 2u);
  l.b.Read(&rc);
  // PipeRead's QX_EAGAIN on an empty pipe is returned unchanged.
  EXPECT_EQ(rc, QX_EAGAIN);  // nothing more yet
}

struct Trickle {
  const char* name;
  char mode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Trickle& c, std::ostream* os) { *os << c.name; }

class ChannelTrickle : public TestWithParam<Trickle> {};

// A transport that moves one byte per call on both sides: every frame is put together from
// single bytes and every write is cut into single bytes.
TEST_P(ChannelTrickle, OneByteAtATime) {
  Link l;
  // Only a's direction is limited; b never writes in this test.
  l.a_to_b.write_limit = 1;
  l.a_to_b.read_limit = 1;
  ASSERT_EQ(l.a.Init(GetParam().mode), QX_OK);
  ASSERT_EQ(l.b.Init(GetParam().mode), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  const bool dictionary = GetParam().mode != GWP_MODE_BINARY;
  // A header only in dictionary mode, since binary frames carry none.
  const std::string header = dictionary ? Item("k", "v") : "";
  // "[]]" shows brackets inside the content are not delimiters, because the length decides where
  // the frame ends.
  const std::vector<std::string> messages = {"", "x", std::string(300, 'y'), "[]]", "z"};
  for (const auto& m : messages) ASSERT_EQ(l.a.Write(m, header), QX_OK);
  for (const auto& m : messages) {
    QX_RESULT rc = QX_OK;
    std::string got_header;
    EXPECT_EQ(l.b.Read(&rc, 1 << 16, 0, &got_header), m);
    EXPECT_EQ(rc, QX_OK);
    EXPECT_EQ(got_header, header);
  }
  // The 300-byte message alone needs more than 300 single-byte reads.
  EXPECT_GT(l.a_to_b.reads, 300);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChannelTrickle,
                         ::testing::Values(Trickle{"Binary", GWP_MODE_BINARY},
                                           Trickle{"Dictionary", GWP_MODE_DICTIONARY}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelRead, TruncatesKeepsOrPeeks) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  const std::string twenty = "0123456789abcdefghij";
  ASSERT_EQ(l.a.Write(twenty), QX_OK);
  ASSERT_EQ(l.a.Write(twenty), QX_OK);
  ASSERT_EQ(l.a.Write("next"), QX_OK);

  QX_RESULT rc = QX_OK;
  // Keep: nothing consumed, the length needed is reported.
  std::vector<char> ten(10);
  std::size_t length = 0;
  // Called directly, without a header buffer, to see the reported length.
  rc = GWP_ChannelRead(l.b.get(), nullptr, &length, ten.data(), ten.size(), nullptr, GWP_READ_KEEP);
  EXPECT_EQ(rc, GWP_TOOLARGE);
  // The length needed, not the number copied.
  EXPECT_EQ(length, 20u);
  // GWP_READ_KEEP consumed nothing, so nothing is counted.
  EXPECT_EQ(l.b.get()->read_count, 0u);
  // Peek: the whole message, left in place.
  EXPECT_EQ(l.b.Read(&rc, 20, GWP_READ_PEEK), twenty);
  EXPECT_EQ(rc, QX_OK);
  // Keep with a buffer that fits: an ordinary read.
  EXPECT_EQ(l.b.Read(&rc, 20, GWP_READ_KEEP), twenty);
  EXPECT_EQ(rc, QX_OK);
  EXPECT_EQ(l.b.get()->read_count, 1u);
  // Truncate: the first bytes, and the rest of that message is gone.
  EXPECT_EQ(l.b.Read(&rc, 10), "0123456789");
  EXPECT_EQ(rc, GWP_TRUNCATED);
  EXPECT_EQ(l.b.Read(&rc, 10), "next");
  EXPECT_EQ(rc, QX_OK);
  // The peek and the refused KEEP did not count; the three consuming reads did.
  EXPECT_EQ(l.b.get()->read_count, 3u);
}

struct Garbage {
  const char* name;
  std::string bytes;
  QX_RESULT expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Garbage& c, std::ostream* os) { *os << c.name; }

class ChannelReadRejects : public TestWithParam<Garbage> {};

TEST_P(ChannelReadRejects, MalformedInput) {
  Link l;
  // Only b is used; its input is set by hand.
  ASSERT_EQ(l.b.Init(GWP_MODE_DICTIONARY), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  l.a_to_b.bytes = GetParam().bytes;
  QX_RESULT rc = QX_OK;
  l.b.Read(&rc);
  EXPECT_EQ(rc, GetParam().expected);
  // A second read fails the same way: the channel does not skip past the bad bytes.
  l.b.Read(&rc);  // the channel stays unusable for the bytes that follow
  EXPECT_EQ(rc, GetParam().expected);
}

// NotAFrame lacks the marker. BadClosingByte announces 7 content bytes, "4[1(m)]", then has "x"
// where "]" belongs. LengthAboveMaximum is refused from its length alone, before any content
// arrives. ThirtyOneDigits never ends its length field. TwoMessageItems carries "m" twice and gets
// QX_EEXIST. MalformedDictionary holds an item of 5 body bytes with no closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelReadRejects,
    ::testing::Values(Garbage{"NotAFrame", "GET / HTTP/1.0\r\n", GWP_NOTFRAME},
                      Garbage{"BadClosingByte", Marker() + "7[4[1(m)]x", QX_EBADMSG},
                      Garbage{"LengthAboveMaximum", Marker() + "4194305[", QX_EBADMSG},
                      Garbage{"ThirtyOneDigits", Marker() + std::string(31, '9'), QX_EBADMSG},
                      Garbage{"TwoMessageItems", Framed(Item("m", "a") + Item("m", "b")),
                              QX_EEXIST},
                      Garbage{"MalformedDictionary", Framed("5[1(m)a"), QX_EBADMSG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelRead, LargestMessageCrossesOneBeyondItDoesNot) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  // Exactly the default maximum is accepted, one byte more is refused at write time.
  const std::string largest(GWP_MAX_MESSAGE, 'L');
  ASSERT_EQ(l.a.Write(largest), QX_OK);
  EXPECT_EQ(l.a.Write(largest + "!"), QX_EMSGSIZE);
  QX_RESULT rc = QX_OK;
  // EXPECT_TRUE compares without printing both 4 MiB strings.
  EXPECT_TRUE(l.b.Read(&rc, GWP_MAX_MESSAGE) == largest);  // no 4 MiB diff on failure
  EXPECT_EQ(rc, QX_OK);
}

TEST(ChannelRead, TransportFailureIsReturnedAndTraced) {
  // Registered before the Link, so the first write is already traced; it is destroyed after the
  // channels.
  TraceCapture traces;
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  ASSERT_EQ(l.a.Write("abc"), QX_OK);
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(l.b.Read(&rc), "abc");

  // A frame announcing 5 bytes with only 2 present, followed by the injected error, so the read
  // fails with bytes still buffered.
  l.a_to_b.bytes = Marker() + "5[ab";  // a frame cut short, then the connection breaks
  l.a_to_b.read_error = QX_ECONNRESET;
  l.b.Read(&rc);
  EXPECT_EQ(rc, QX_ECONNRESET);

  // One write, one read, one failed read: the successful PipeRead calls leave no read-callback
  // record.
  ASSERT_EQ(traces.seen.size(), 3u);
  EXPECT_EQ(traces.seen[0].kind, GWP_TRACE_FRAME);
  EXPECT_EQ(traces.seen[0].direction, 1);
  EXPECT_EQ(traces.seen[0].bytes, Framed("abc"));
  EXPECT_EQ(traces.seen[1].kind, GWP_TRACE_FRAME);
  EXPECT_EQ(traces.seen[1].direction, 0);
  EXPECT_EQ(traces.seen[1].bytes, Framed("abc"));
  EXPECT_EQ(traces.seen[2].kind, GWP_TRACE_READCALLBACK);
  EXPECT_EQ(traces.seen[2].error, QX_ECONNRESET);
  // The record shows what was buffered when the read failed.
  EXPECT_EQ(traces.seen[2].bytes, Marker() + "5[ab");
  EXPECT_GE(traces.seen[2].requested, 2u);  // at least the rest of the frame was offered
}

TEST(ChannelWrite, BackPressureKeepsTheRestForLater) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_BINARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  // The pipe takes 5 bytes in total, fewer than the frame of "first".
  l.a_to_b.write_budget = 5;
  // The write succeeds because the whole frame is built and the rest stays in the output buffer.
  ASSERT_EQ(l.a.Write("first"), QX_OK);  // accepted whole, partly written
  EXPECT_EQ(l.a_to_b.bytes.size(), 5u);
  // The budget is spent, so the flush cannot finish.
  EXPECT_EQ(GWP_ChannelFlush(l.a.get(), nullptr), QX_EAGAIN);
  // A later write queues behind the remainder, so the frames keep their order on the wire.
  ASSERT_EQ(l.a.Write("second"), QX_OK);  // queued behind the first
  l.a_to_b.write_budget = kUnlimited;
  EXPECT_EQ(GWP_ChannelFlush(l.a.get(), nullptr), QX_OK);
  EXPECT_EQ(l.a_to_b.bytes, Framed("first") + Framed("second"));
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(l.b.Read(&rc), "first");
  EXPECT_EQ(l.b.Read(&rc), "second");
}

TEST(ChannelRaw, PassesBytesThrough) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_RAW), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_RAW), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  ASSERT_EQ(l.a.Write("abc"), QX_OK);
  ASSERT_EQ(l.a.Write("de"), QX_OK);
  // Raw mode adds nothing: two writes are just concatenated.
  EXPECT_EQ(l.a_to_b.bytes, "abcde");
  EXPECT_EQ(l.a.Write("x", Item("k", "v")), QX_EINVAL);  // no headers without dictionaries
  QX_RESULT rc = QX_OK;
  // The peek copies 2 bytes and leaves them, so the next read returns the same two.
  EXPECT_EQ(l.b.Read(&rc, 2, GWP_READ_PEEK), "ab");
  EXPECT_EQ(l.b.Read(&rc, 2), "ab");
  // The room is 10 but only 3 bytes are left; raw reads return what is there.
  EXPECT_EQ(l.b.Read(&rc, 10), "cde");
  EXPECT_EQ(rc, QX_OK);
  l.b.Read(&rc, 10);
  EXPECT_EQ(rc, QX_EAGAIN);
}

TEST(ChannelDictionary, HeaderTravelsWithTheMessage) {
  Link l;
  ASSERT_EQ(l.a.Init(GWP_MODE_DICTIONARY), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_DICTIONARY), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.b.Start(), QX_OK);
  const std::string header = Item("id", "42") + Item("trace", "on");
  ASSERT_EQ(l.a.Write("body", header), QX_OK);
  // The header goes in a "u" item written before the "m" item.
  EXPECT_EQ(l.a_to_b.bytes, Framed(Item("u", header) + Item("m", "body")));
  ASSERT_EQ(l.a.Write("plain"), QX_OK);
  // "junk" does not parse as dictionary items, so the write is refused.
  EXPECT_EQ(l.a.Write("x", "junk"), QX_EINVAL);  // a header must be whole items

  QX_RESULT rc = QX_OK;
  std::string got;
  EXPECT_EQ(l.b.Read(&rc, 64, 0, &got), "body");
  EXPECT_EQ(got, header);
  EXPECT_EQ(l.b.Read(&rc, 64, 0, &got), "plain");
  EXPECT_EQ(got, "");
  // Extra items beside "m" are accepted; a frame without "m" is an empty message.
  l.a_to_b.bytes = Framed(Item("m", "x") + Item("extra", "1")) + Framed(Item("other", "2"));
  EXPECT_EQ(l.b.Read(&rc), "x");
  EXPECT_EQ(rc, QX_OK);
  EXPECT_EQ(l.b.Read(&rc), "");
  EXPECT_EQ(rc, QX_OK);
}

// ---- Replaced steps -------------------------------------------------------------------------

// A transport with a framing of its own: one length byte, then the bytes; a body beginning
// with '+' is a piece that more pieces follow, and the message is the pieces put together.
struct PieceState {
  // Bodies of '+' pieces collected so far, without the '+'.
  std::string assembled;
  // The finished message; kept here so the pointer handed back stays valid after the extractor
  // returns.
  std::string message;
};

QX_RESULT FindPiece(GWP_CHANNEL*, const std::uint8_t* bytes, std::size_t length, GWP_FRAME* frame) {
  // One byte is needed to learn the length; then the whole piece. With only "\x04" buffered it
  // asks for 5 bytes.
  if (length == 0 || length < 1u + bytes[0]) {
    frame->size = length == 0 ? 1 : 1u + bytes[0];
    return QX_EAGAIN;
  }
  *frame = GWP_FRAME{0, 1u + bytes[0], 1, bytes[0]};
  return QX_OK;
}

QX_RESULT WritePiece(GWP_CHANNEL*, GWP_MSGINFO*, QX_BUFFER* out, const std::uint8_t* body,
                     std::size_t length) {
  // The length must fit in the one-byte prefix.
  if (length > 255) return QX_EMSGSIZE;
  const std::uint8_t n = static_cast<std::uint8_t>(length);
  QX_RESULT rc = QX_BufferAppend(out, &n, 1);
  return rc == QX_OK ? QX_BufferAppend(out, body, length) : rc;
}

QX_RESULT ExtractPiece(GWP_CHANNEL*, GWP_MSGINFO* info, const std::uint8_t* body,
                       std::size_t length, GWP_MESSAGE* message) {
  // The state comes from info->data, so reads with this extractor must pass a GWP_MSGINFO.
  auto& s = *static_cast<PieceState*>(info->data);
  const std::string piece(reinterpret_cast<const char*>(body), length);
  // A '+' piece adds to the message and returns QX_CONTINUE so the channel consumes it and reads
  // on.
  if (!piece.empty() && piece[0] == '+') {
    s.assembled += piece.substr(1);
    return QX_CONTINUE;
  }
  s.message = s.assembled + piece;
  s.assembled.clear();
  // Kind 7 shows the extractor's kind reaches the caller's info.
  info->kind = 7;
  *message = GWP_MESSAGE{reinterpret_cast<const std::uint8_t*>(s.message.data()), s.message.size(),
                         nullptr, 0};
  return QX_OK;
}

TEST(ChannelSteps, ReplacedStepsCarryTheirOwnFraming) {
  Pipe wire;
  PieceState pieces;
  // Both ends on one pipe: the channel reads back its own writes.
  Ends ends{&wire, &wire};  // the channel reads back what it writes
  GWP_CHANNEL ch{};
  ch.transport = &ends;
  ch.transport_read = PipeRead;
  ch.transport_write = PipeWrite;
  // Set in the zeroed record before Init, so Init keeps it.
  ch.find_frame = FindPiece;  // set before Init: kept
  ASSERT_EQ(GWP_ChannelInit(&ch, GWP_MODE_BINARY, 0), QX_OK);
  EXPECT_EQ(ch.find_frame, FindPiece);
  ASSERT_EQ(GWP_ChannelSetFrameWriter(&ch, WritePiece), QX_OK);
  ASSERT_EQ(GWP_ChannelSetMessageExtractor(&ch, ExtractPiece), QX_OK);
  ASSERT_EQ(GWP_ChannelStart(&ch, nullptr, 0), QX_OK);

  std::size_t n = 0;
  // The binary mode's builder passes the message through, so WritePiece receives "+hel" as the
  // body.
  ASSERT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "+hel", 4, nullptr, 0), QX_OK);
  ASSERT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "+lo ", 4, nullptr, 0), QX_OK);
  ASSERT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "you", 3, nullptr, 0), QX_OK);
  EXPECT_EQ(wire.bytes, "\x04+hel\x04+lo \x03you");

  char buf[32];
  GWP_MSGINFO info{0, &pieces};  // the extractor keeps its pieces where the caller says
  ASSERT_EQ(GWP_ChannelRead(&ch, &info, &n, buf, sizeof buf, nullptr, 0), QX_OK);
  EXPECT_EQ(std::string(buf, n), "hello you");
  EXPECT_EQ(info.kind, 7u);
  // Three frames, one message: only the completed message is counted.
  EXPECT_EQ(ch.read_count, 1u);  // pieces are not messages

  // Null puts the mode's default back.
  ASSERT_EQ(GWP_ChannelSetFrameWriter(&ch, nullptr), QX_OK);
  ASSERT_EQ(GWP_ChannelWrite(&ch, nullptr, &n, "abc", 3, nullptr, 0), QX_OK);
  // The read drained the pieces, so only the default binary frame of "abc" is on the pipe.
  EXPECT_EQ(wire.bytes, Framed("abc"));
  ASSERT_EQ(GWP_ChannelFree(&ch), QX_OK);
}

// ---- Handshake and protection -------------------------------------------------------------

// Two peers in dictionary mode, each with the test protocol registered.
struct SecureLink : Link {
  // Different key bytes per side, so the agreed key differs from both.
  XorState xa{0x5A};
  XorState xb{0xC3};

  void Init(char mode_a, std::uint32_t role_a, char mode_b, std::uint32_t role_b) {
    ASSERT_EQ(a.Init(mode_a, role_a), QX_OK);
    ASSERT_EQ(b.Init(mode_b, role_b), QX_OK);
    const GWP_PROTOCOL pa = XorProtocol(&xa);
    const GWP_PROTOCOL pb = XorProtocol(&xb);
    ASSERT_EQ(GWP_ChannelAddProtocol(a.get(), &pa), QX_OK);
    ASSERT_EQ(GWP_ChannelAddProtocol(b.get(), &pb), QX_OK);
  }
  // The initiator sends its opening and waits; the answerer answers; the initiator finishes.
  void Handshake() {
    ASSERT_EQ(a.Start(), QX_EAGAIN);
    ASSERT_EQ(b.Start(), QX_OK);
    ASSERT_EQ(a.Start(), QX_OK);
  }
};

TEST(ChannelHandshake, AgreesOnTheProtocolAndProtectsMessages) {
  SecureLink l;
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);
  // The opening: an empty message with the handshake entries, the protocol proposed by name.
  const std::string opening = l.a_to_b.bytes;
  // The entries in order: the handshake entry, the offered "GWP" proto, the protocol's own key
  // entry, and the protocol list naming XOR.
  const std::string expected_header = Item("handshake", "0") + Item("proto", Item("GWP", "")) +
                                      Item("XORKEY", "\x5A") + Item("msgcripto", Item("XOR", ""));
  EXPECT_EQ(opening, Framed(Item("u", expected_header) + Item("m", "")));
  // A second call while waiting finds the opening already sent and the answer not yet there.
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);  // still waiting; nothing sent twice
  EXPECT_EQ(l.a_to_b.bytes, opening);

  ASSERT_EQ(l.b.Start(), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.a.get()), "XOR");
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.b.get()), "XOR");
  // Each side got the other's key byte, so both derive 0x5A ^ 0xC3.
  EXPECT_EQ(l.xa.peer, 0xC3);
  EXPECT_EQ(l.xb.peer, 0x5A);
  EXPECT_EQ(l.xa.starts, 1);  // started once, though both steps ran on the initiator
  EXPECT_EQ(l.xb.starts, 1);

  // Messages now travel protected, with the frame counters of both sides in step.
  l.a_to_b.bytes.clear();
  ASSERT_EQ(l.a.Write("secret", Item("k", "v")), QX_OK);
  EXPECT_EQ(l.xa.last_counter, 1u);  // the opening was frame 0
  // The plaintext never appears on the wire; the sealed "CF" item does.
  EXPECT_EQ(l.a_to_b.bytes.find("secret"), std::string::npos);
  EXPECT_NE(l.a_to_b.bytes.find("2(CF)"), std::string::npos);
  QX_RESULT rc = QX_OK;
  std::string header;
  EXPECT_EQ(l.b.Read(&rc, 64, 0, &header), "secret");
  EXPECT_EQ(rc, QX_OK);
  EXPECT_EQ(header, Item("k", "v"));
  EXPECT_EQ(l.xb.last_counter, 1u);

  ASSERT_EQ(l.b.Write("answer"), QX_OK);
  EXPECT_EQ(l.a.Read(&rc), "answer");
  EXPECT_EQ(rc, QX_OK);
  // a wrote the opening and "secret"; it read the answer and "answer".
  EXPECT_EQ(l.a.get()->write_count, 2u);
  EXPECT_EQ(l.a.get()->read_count, 2u);
}

TEST(ChannelHandshake, PeerWithoutACommonProtocolIsRefused) {
  SecureLink l;
  ASSERT_EQ(l.a.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER), QX_OK);
  const GWP_PROTOCOL pa = XorProtocol(&l.xa, "XOR");
  const GWP_PROTOCOL pb = XorProtocol(&l.xb, "OTHER");
  ASSERT_EQ(GWP_ChannelAddProtocol(l.a.get(), &pa), QX_OK);
  ASSERT_EQ(GWP_ChannelAddProtocol(l.b.get(), &pb), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);
  // b only knows "OTHER", which a did not propose.
  EXPECT_EQ(l.b.Start(), GWP_NOPROTOCOL);
  // A failed handshake leaves the channel unstarted.
  EXPECT_EQ(l.b.get()->state, GWP_STATE_INIT);
  EXPECT_EQ(GWP_ChannelCurrentProtocol(l.b.get()), nullptr);
}

TEST(ChannelHandshake, FirstRegisteredOfTheProposedProtocolsIsChosen) {
  SecureLink l;
  // Its own tag, so both protocols' key entries travel in the same opening.
  XorState other_a{0x11, "ALTKEY"};
  XorState other_b{0x22, "ALTKEY"};
  ASSERT_EQ(l.a.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR), QX_OK);
  ASSERT_EQ(l.b.Init(GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER), QX_OK);
  const GWP_PROTOCOL a1 = XorProtocol(&l.xa, "XOR");
  const GWP_PROTOCOL a2 = XorProtocol(&other_a, "ALT");
  const GWP_PROTOCOL b1 = XorProtocol(&other_b, "ALT");
  const GWP_PROTOCOL b2 = XorProtocol(&l.xb, "XOR");
  ASSERT_EQ(GWP_ChannelAddProtocol(l.a.get(), &a1), QX_OK);
  ASSERT_EQ(GWP_ChannelAddProtocol(l.a.get(), &a2), QX_OK);
  ASSERT_EQ(GWP_ChannelAddProtocol(l.b.get(), &b1), QX_OK);
  ASSERT_EQ(GWP_ChannelAddProtocol(l.b.get(), &b2), QX_OK);
  l.Handshake();
  // The answerer prefers its own first registration; the initiator follows the answer.
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.b.get()), "ALT");
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.a.get()), "ALT");
  ASSERT_EQ(l.a.Write("via alt"), QX_OK);
  QX_RESULT rc = QX_OK;
  EXPECT_EQ(l.b.Read(&rc), "via alt");
  EXPECT_EQ(rc, QX_OK);
}

struct LegacyCase {
  const char* name;
  char initiator_mode;
  QX_RESULT expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class ChannelLegacy : public TestWithParam<LegacyCase> {};

// A declining peer answers as a legacy peer: a side that accepts legacy peers goes on without
// protection, a strict one refuses.
TEST_P(ChannelLegacy, DecliningPeer) {
  SecureLink l;
  // b declines and has no role, so its Start does no handshake.
  l.Init(GetParam().initiator_mode, GWP_ROLE_INITIATOR, GWP_MODE_DECLINE, GWP_ROLE_NONE);
  ASSERT_EQ(l.b.Start(), QX_OK);  // nothing to wait for
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);
  QX_RESULT rc = QX_OK;
  // b's read processes a's opening, answers as a legacy peer and returns because of
  // GWP_READ_HANDSHAKE.
  l.b.Read(&rc, 64, GWP_READ_HANDSHAKE);
  ASSERT_EQ(rc, GWP_HANDSHAKEONLY);
  const std::string legacy_header =
      Item("handshake", "0") + Item("proto", Item("mimfalalegado", ""));
  EXPECT_EQ(l.b_to_a.bytes, Framed(Item("u", legacy_header) + Item("m", "")));
  // The fallback mode accepts the legacy answer; plain dictionary mode refuses it with
  // GWP_NOPROTOCOL.
  ASSERT_EQ(l.a.Start(), GetParam().expected);
  if (GetParam().expected != QX_OK) return;
  EXPECT_EQ(GWP_ChannelCurrentProtocol(l.a.get()), nullptr);
  ASSERT_EQ(l.a.Write("in clear"), QX_OK);
  // With no protection agreed the message goes in clear.
  EXPECT_NE(l.a_to_b.bytes.find("in clear"), std::string::npos);
  EXPECT_EQ(l.b.Read(&rc), "in clear");
  EXPECT_EQ(rc, QX_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChannelLegacy,
                         ::testing::Values(LegacyCase{"Fallback", GWP_MODE_SECURE_FALLBACK, QX_OK},
                                           LegacyCase{"Strict", GWP_MODE_DICTIONARY,
                                                      GWP_NOPROTOCOL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelHandshake, FallbackModeOffersLegacyToo) {
  SecureLink l;
  l.Init(GWP_MODE_SECURE_FALLBACK, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);
  // The fallback initiator offers "GWP" and "mimfalalegado" together in its proto list.
  EXPECT_NE(l.a_to_b.bytes.find(Item("proto", Item("GWP", "") + Item("mimfalalegado", ""))),
            std::string::npos);
  ASSERT_EQ(l.b.Start(), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_OK);
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.a.get()), "XOR");
}

TEST(ChannelHandshake, ReadAnswersAHandshakeAndCanReturnAfterIt) {
  SecureLink l;
  // The answering side has no role: it is ready at once and answers from its reads.
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_NONE);
  // Without a role b is ready at once; its reads answer the handshake later.
  ASSERT_EQ(l.b.Start(), QX_OK);
  ASSERT_EQ(l.a.Start(), QX_EAGAIN);
  QX_RESULT rc = QX_OK;
  l.b.Read(&rc, 64, GWP_READ_HANDSHAKE);
  EXPECT_EQ(rc, GWP_HANDSHAKEONLY);
  // The handshake message counts as a read.
  EXPECT_EQ(l.b.get()->read_count, 1u);
  ASSERT_EQ(l.a.Start(), QX_OK);
  ASSERT_EQ(l.a.Write("hello"), QX_OK);
  EXPECT_EQ(l.b.Read(&rc), "hello");
  EXPECT_EQ(rc, QX_OK);

  // A repeated handshake header once a protocol is current is consumed and changes nothing.
  l.a_to_b.bytes = Framed(Item("u", Item("handshake", "0") + Item("proto", Item("GWP", "")) +
                                        Item("msgcripto", Item("XOR", ""))) +
                          Item("m", ""));
  l.b_to_a.bytes.clear();
  l.b.Read(&rc, 64, GWP_READ_HANDSHAKE);
  EXPECT_EQ(rc, GWP_HANDSHAKEONLY);
  // No answer is sent for it.
  EXPECT_EQ(l.b_to_a.bytes, "");
  // Without GWP_READ_HANDSHAKE the consumed header is skipped and the read waits for data.
  l.b.Read(&rc);  // without the flag the read goes on to wait for data
  EXPECT_EQ(rc, QX_EAGAIN);
}

TEST(ChannelHandshake, OnRequestModeRunsItOnlyWhenAsked) {
  SecureLink l;
  l.Init(GWP_MODE_SECURE_ON_REQUEST, GWP_ROLE_INITIATOR, GWP_MODE_SECURE_ON_REQUEST,
         GWP_ROLE_ANSWERER);
  // Mode '`' runs the handshake only with GWP_START_HANDSHAKE.
  ASSERT_EQ(l.a.Start(GWP_START_HANDSHAKE), QX_EAGAIN);
  ASSERT_EQ(l.b.Start(GWP_START_HANDSHAKE), QX_OK);
  ASSERT_EQ(l.a.Start(GWP_START_HANDSHAKE), QX_OK);
  EXPECT_STREQ(GWP_ChannelCurrentProtocol(l.a.get()), "XOR");

  SecureLink plain;
  plain.Init(GWP_MODE_SECURE_ON_REQUEST, GWP_ROLE_INITIATOR, GWP_MODE_SECURE_ON_REQUEST,
             GWP_ROLE_ANSWERER);
  // Without the flag Start succeeds at once and nothing is sent.
  ASSERT_EQ(plain.a.Start(), QX_OK);
  EXPECT_EQ(plain.a_to_b.bytes, "");
}

TEST(ChannelHandshake, ApplicationMessageBeforeTheAnswerFailsStart) {
  SecureLink l;
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_NONE);
  ASSERT_EQ(l.b.Start(), QX_OK);
  // b, ready without a handshake, sends an application message where a expects the answer.
  ASSERT_EQ(l.b.Write("too early"), QX_OK);
  // a's Start fails and leaves the channel in state 1.
  EXPECT_EQ(l.a.Start(), QX_EBADMSG);
  EXPECT_EQ(l.a.get()->state, GWP_STATE_INIT);
}

TEST(ChannelHandshake, FailingStepFailsStart) {
  SecureLink l;
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  // An opening without the protocol's entry: the answerer's step refuses it.
  l.a_to_b.bytes = Framed(Item("u", Item("handshake", "0") + Item("proto", Item("GWP", "")) +
                                        Item("msgcripto", Item("XOR", ""))) +
                          Item("m", ""));
  EXPECT_EQ(l.b.Start(), QX_ENOENT);
  EXPECT_EQ(l.b.get()->state, GWP_STATE_INIT);
  EXPECT_EQ(GWP_ChannelCurrentProtocol(l.b.get()), nullptr);
}

TEST(ChannelProtection, ForgedTamperedAndPlainMessagesFailAuthentication) {
  SecureLink l;
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  l.Handshake();
  QX_RESULT rc = QX_OK;

  // One ciphertext bit flipped.
  ASSERT_EQ(l.a.Write("payload"), QX_OK);
  const std::size_t cf = l.a_to_b.bytes.find("2(CF)");
  ASSERT_NE(cf, std::string::npos);
  // cf + 5 is the first value byte after "2(CF)"; flipping it changes the decrypted plaintext so
  // the checksum fails.
  l.a_to_b.bytes[cf + 5] ^= 0x01;
  l.b.Read(&rc);
  EXPECT_EQ(rc, GWP_AUTHFAIL);

  // The failed frame was consumed and counted: the next one still authenticates.
  ASSERT_EQ(l.a.Write("after"), QX_OK);
  // The failed frame still used counter 2, so "after" under counter 3 matches on both sides.
  EXPECT_EQ(l.b.Read(&rc), "after");
  EXPECT_EQ(rc, QX_OK);

  // An unprotected application message on a protected channel.
  l.a_to_b.bytes = Framed(Item("m", "forged"));
  l.b.Read(&rc);
  EXPECT_EQ(rc, GWP_AUTHFAIL);

  // A protected message without its tag.
  l.a_to_b.bytes = Framed(Item("CF", "abc"));
  l.b.Read(&rc);
  EXPECT_EQ(rc, GWP_AUTHFAIL);
}

TEST(ChannelProtocols, RegistrationRules) {
  XorState x1{1};
  XorState x2{2};
  XorState x3{3};
  {
    // Null pipes are enough: nothing here calls the transport.
    Peer p(nullptr, nullptr);
    ASSERT_EQ(p.Init(GWP_MODE_DICTIONARY), QX_OK);
    const GWP_PROTOCOL first = XorProtocol(&x1, "XOR");
    const GWP_PROTOCOL second = XorProtocol(&x2, "XOR");
    const GWP_PROTOCOL third = XorProtocol(&x3, "ALT");
    ASSERT_EQ(GWP_ChannelAddProtocol(p.get(), &first), QX_OK);
    // Same name: refused, and x2 stays with its owner.
    EXPECT_EQ(GWP_ChannelAddProtocol(p.get(), &second), QX_EEXIST);
    ASSERT_EQ(GWP_ChannelAddProtocol(p.get(), &third), QX_OK);

    GWP_PROTOCOL incomplete = third;
    incomplete.name = "NEW";
    // A protocol without a protect hook is refused.
    incomplete.protect = nullptr;
    EXPECT_EQ(GWP_ChannelAddProtocol(p.get(), &incomplete), QX_EINVAL);
    incomplete = third;
    incomplete.name = "";
    EXPECT_EQ(GWP_ChannelAddProtocol(p.get(), &incomplete), QX_EINVAL);

    void* state = nullptr;
    ASSERT_EQ(GWP_ChannelFindProtocol(p.get(), "XOR", &state), QX_OK);
    // The state found is the one registered, not a copy.
    EXPECT_EQ(state, &x1);
    EXPECT_EQ(GWP_ChannelFindProtocol(p.get(), "NONE", &state), QX_ENOENT);

    ASSERT_EQ(GWP_ChannelRemoveProtocol(p.get(), "XOR"), QX_OK);
    // Removal hands the state to the free hook.
    EXPECT_EQ(x1.frees, 1);
    EXPECT_EQ(GWP_ChannelRemoveProtocol(p.get(), "XOR"), QX_ENOENT);
  }
  EXPECT_EQ(x2.frees, 0);  // never registered: still its owner's
  // x3 was freed when the channel was freed at the end of the block.
  EXPECT_EQ(x3.frees, 1);  // freed with the channel

  Peer binary(nullptr, nullptr);
  ASSERT_EQ(binary.Init(GWP_MODE_BINARY), QX_OK);
  const GWP_PROTOCOL p = XorProtocol(&x2);
  // Binary mode has no dictionary layout for protocols.
  EXPECT_EQ(GWP_ChannelAddProtocol(binary.get(), &p), QX_EOPNOTSUPP);
}

TEST(ChannelProtocols, CurrentProtocolCannotBeRemoved) {
  SecureLink l;
  l.Init(GWP_MODE_DICTIONARY, GWP_ROLE_INITIATOR, GWP_MODE_DICTIONARY, GWP_ROLE_ANSWERER);
  l.Handshake();
  // XOR is a's current protocol after the handshake.
  EXPECT_EQ(GWP_ChannelRemoveProtocol(l.a.get(), "XOR"), QX_EBUSY);
}

// ---- Two threads over a socket pair -------------------------------------------------------

QX_RESULT SocketRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                     std::size_t size) {
  // The transport pointer holds the address of a socket descriptor.
  const int fd = *static_cast<int*>(ch->transport);
  for (;;) {
    // Retries on EINTR; 0 bytes means the peer closed, reported as QX_FINISHED.
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    if (n == 0) return QX_FINISHED;
    if (errno != EINTR) return QX_ErrorFromErrno(errno);
  }
}

QX_RESULT SocketWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                      std::size_t size) {
  const int fd = *static_cast<int*>(ch->transport);
  for (;;) {
    // Blocking writes may take part of the bytes; the channel writes the rest.
    const ssize_t n = ::write(fd, bytes, size);
    if (n >= 0) {
      *count = static_cast<std::size_t>(n);
      return QX_OK;
    }
    if (errno != EINTR) return QX_ErrorFromErrno(errno);
  }
}

struct Exchange {
  const char* name;
  char mode;
  bool secure;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

class ChannelSocketPair : public TestWithParam<Exchange> {};

std::string Numbered(int i) {
  std::string m = "message " + std::to_string(i) + ":";
  // Padding of i*37 % 3000 bytes, so even the longest message (about 3011 bytes with its prefix)
  // fits the 4096-byte buffers; message 81 gets 2997 bytes.
  m.append(static_cast<std::size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
  return m;
}

// One side sends from one thread and reads the echoes from another on the same (locked)
// channel; the other side echoes every message with its header from a third thread.
TEST_P(ChannelSocketPair, MessagesBothWays) {
  constexpr int kMessages = 200;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const bool dictionary = GetParam().mode != GWP_MODE_BINARY;
  XorState xa{0x21};
  XorState xb{0x42};
  GWP_CHANNEL a{};
  GWP_CHANNEL b{};
  for (auto [ch, fd, role, x] : {std::tuple{&a, &fds[0], GWP_ROLE_INITIATOR, &xa},
                                 std::tuple{&b, &fds[1], GWP_ROLE_ANSWERER, &xb}}) {
    ch->transport = fd;
    ch->transport_read = SocketRead;
    ch->transport_write = SocketWrite;
    // Every channel is locked because a is used by two threads; roles only when protected.
    const std::uint32_t flags = GWP_CHANNEL_LOCKED | (GetParam().secure ? std::uint32_t{role} : 0u);
    ASSERT_EQ(GWP_ChannelInit(ch, GetParam().mode, flags), QX_OK);
    if (GetParam().secure) {
      const GWP_PROTOCOL p = XorProtocol(x);
      ASSERT_EQ(GWP_ChannelAddProtocol(ch, &p), QX_OK);
    }
  }

  // b is started inside its thread because on blocking sockets its Start waits for a's opening.
  std::thread echo([&] {
    ASSERT_EQ(GWP_ChannelStart(&b, nullptr, 0), QX_OK);
    std::vector<char> buf(4096);
    qxpr::Buffer header;
    for (int i = 0; i < kMessages; ++i) {
      std::size_t n = 0;
      ASSERT_EQ(GWP_ChannelRead(&b, nullptr, &n, buf.data(), buf.size(), header.get(), 0), QX_OK);
      // The echo sends back the header it read, in dictionary modes.
      ASSERT_EQ(GWP_ChannelWrite(&b, nullptr, nullptr, buf.data(), n,
                                 dictionary ? header.get() : nullptr, 0),
                QX_OK);
    }
  });
  ASSERT_EQ(GWP_ChannelStart(&a, nullptr, 0), QX_OK);
  // The sender writes on a while the main thread reads on a, which only GWP_CHANNEL_LOCKED allows.
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      const std::string m = Numbered(i);
      qxpr::Buffer header;
      const std::string h = Item("n", std::to_string(i));
      QX_BufferAppend(header.get(), h.data(), h.size());
      ASSERT_EQ(GWP_ChannelWrite(&a, nullptr, nullptr, m.data(), m.size(),
                                 dictionary ? header.get() : nullptr, 0),
                QX_OK);
    }
  });
  std::vector<char> buf(4096);
  qxpr::Buffer header;
  for (int i = 0; i < kMessages; ++i) {
    std::size_t n = 0;
    ASSERT_EQ(GWP_ChannelRead(&a, nullptr, &n, buf.data(), buf.size(), header.get(), 0), QX_OK);
    // Echoes must come back complete and in order.
    EXPECT_EQ(std::string(buf.data(), n), Numbered(i));
    if (dictionary) {
      EXPECT_EQ(Text(header), Item("n", std::to_string(i)));
    }
  }
  sender.join();
  echo.join();
  if (GetParam().secure) {
    EXPECT_STREQ(GWP_ChannelCurrentProtocol(&a), "XOR");
  }
  // Each frame written is read by the other side, handshake frames included.
  EXPECT_EQ(a.write_count, b.read_count);
  EXPECT_EQ(b.write_count, a.read_count);
  GWP_ChannelFree(&a);
  GWP_ChannelFree(&b);
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChannelSocketPair,
                         ::testing::Values(Exchange{"Binary", GWP_MODE_BINARY, false},
                                           Exchange{"Dictionary", GWP_MODE_DICTIONARY, false},
                                           Exchange{"Protected", GWP_MODE_DICTIONARY, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
