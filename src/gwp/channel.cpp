#include "gwp/channel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gwp/dictionary.h"
#include "qxpr/condition.h"
#include "qxpr/mutex.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxMessageLimit = std::size_t{1} << 30;
// The least room offered to a transport read, so that a stream transport brings several small
// frames per call instead of one hinted piece at a time.
constexpr std::size_t kReadRoom = 4096;
constexpr std::uint32_t kReadFlags = GWP_READ_PEEK | GWP_READ_KEEP | GWP_READ_HANDSHAKE;

// Header entries of the handshake.
constexpr std::string_view kHandshakeTag = "handshake";
constexpr std::string_view kHandshakeValue = "0";
constexpr std::string_view kProtoTag = "proto";
constexpr std::string_view kOffersTag = "msgcripto";
constexpr std::string_view kFramingItem = "GWP";
constexpr std::string_view kLegacyItem = "mimfalalegado";

struct Protocol {
  std::string name;    // the lookups use this copy; table.name may point anywhere
  GWP_PROTOCOL table;  // state and hooks
  bool started = false;
};

}  // namespace

struct GWP_CHANNEL_CORE {
  qxpr::Buffer input;                  // bytes read and not yet consumed
  qxpr::Buffer output;                 // frames built and not yet written
  qxpr::Buffer built;                  // the content of the frame being built (dictionary message)
  qxpr::Buffer sealed;                 // its protected form
  qxpr::Buffer opened;                 // the unprotected content of the frame being read
  std::vector<Protocol> protocols;     // in registration order
  std::optional<std::size_t> current;  // the protocol the handshake chose
  bool handshake_sent = false;         // the initiator's opening header is queued
  bool handshake_done = false;         // a protocol is current, or the peer is legacy
  bool locked = false;
  QX_MUTEX mutex{};
  QX_COND cond{};
  bool reading = false;  // a reader has the read path (locked channels only)
  bool writing = false;  // a writer has the write path
};

namespace {

using Core = GWP_CHANNEL_CORE;

Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Empties `b`, wiping what it held.
void Empty(QX_BUFFER* b) { QX_BufferTruncate(b, b->end - b->start); }

Core* CoreOf(const GWP_CHANNEL* ch) {
  return ch != nullptr && ch->marker == GWP_CHANNEL_MARKER ? ch->core : nullptr;
}

bool HasDictionaries(char mode) {
  return mode == GWP_MODE_DICTIONARY || mode == GWP_MODE_SECURE_ON_REQUEST ||
         mode == GWP_MODE_SECURE_FALLBACK || mode == GWP_MODE_DECLINE;
}

bool AcceptsLegacy(char mode) {
  return mode == GWP_MODE_SECURE_ON_REQUEST || mode == GWP_MODE_SECURE_FALLBACK;
}

bool NeedsHandshake(const GWP_CHANNEL& ch, std::uint32_t start_flags) {
  if (ch.role == GWP_ROLE_NONE) return false;
  if (ch.mode == GWP_MODE_DICTIONARY || ch.mode == GWP_MODE_SECURE_FALLBACK) return true;
  return ch.mode == GWP_MODE_SECURE_ON_REQUEST && (start_flags & GWP_START_HANDSHAKE) != 0;
}

// ---- Default steps ----------------------------------------------------------------------

QX_RESULT FindFramed(GWP_CHANNEL* ch, const std::uint8_t* bytes, std::size_t length,
                     GWP_FRAME* frame) {
  return GWP_FrameFind(bytes, length, ch->max_message, frame);
}

// Raw mode: whatever is buffered is the "frame".
QX_RESULT FindRaw(GWP_CHANNEL*, const std::uint8_t*, std::size_t length, GWP_FRAME* frame) {
  *frame = GWP_FRAME{0, length > 0 ? length : 1, 0, length};
  return length > 0 ? QX_OK : QX_EAGAIN;
}

QX_RESULT WriteFramed(GWP_CHANNEL*, GWP_MSGINFO*, QX_BUFFER* out, const std::uint8_t* body,
                      std::size_t length) {
  return GWP_FrameAppend(out, body, length);
}

QX_RESULT WriteRaw(GWP_CHANNEL*, GWP_MSGINFO*, QX_BUFFER* out, const std::uint8_t* body,
                   std::size_t length) {
  return QX_BufferAppend(out, body, length);
}

QX_RESULT ExtractPlain(GWP_CHANNEL*, GWP_MSGINFO* info, const std::uint8_t* body,
                       std::size_t length, GWP_MESSAGE* message) {
  info->kind = 0;
  *message = GWP_MESSAGE{body, length, nullptr, 0};
  return QX_OK;
}

QX_RESULT ExtractDictionary(GWP_CHANNEL*, GWP_MSGINFO* info, const std::uint8_t* body,
                            std::size_t length, GWP_MESSAGE* message) {
  GWP_DICT_MESSAGE parts{};
  if (const QX_RESULT rc = GWP_DictMessageParse(body, length, &parts, nullptr); rc != QX_OK) {
    return rc;
  }
  info->kind = 0;
  *message = GWP_MESSAGE{parts.message, parts.message_length, parts.header, parts.header_length};
  return QX_OK;
}

QX_RESULT BuildPlain(GWP_CHANNEL*, GWP_MSGINFO*, const GWP_MESSAGE* message, QX_BUFFER*,
                     const std::uint8_t** body, std::size_t* length) {
  *body = message->data;
  *length = message->length;
  return QX_OK;
}

QX_RESULT BuildDictionary(GWP_CHANNEL*, GWP_MSGINFO*, const GWP_MESSAGE* message,
                          QX_BUFFER* scratch, const std::uint8_t** body, std::size_t* length) {
  const QX_RESULT rc = GWP_DictMessageBuild(scratch, message->data, message->length,
                                            message->header, message->header_length, nullptr, 0);
  if (rc != QX_OK) return rc;
  *body = scratch->data + scratch->start;
  *length = scratch->end - scratch->start;
  return QX_OK;
}

struct ModeSteps {
  GWP_FIND_FN find;
  GWP_FRAMER_FN frame;
  GWP_EXTRACT_FN extract;
  GWP_BUILD_FN build;
};

std::optional<ModeSteps> DefaultSteps(char mode) {
  if (mode == GWP_MODE_RAW) return ModeSteps{FindRaw, WriteRaw, ExtractPlain, BuildPlain};
  if (mode == GWP_MODE_BINARY) return ModeSteps{FindFramed, WriteFramed, ExtractPlain, BuildPlain};
  if (HasDictionaries(mode)) {
    return ModeSteps{FindFramed, WriteFramed, ExtractDictionary, BuildDictionary};
  }
  return std::nullopt;
}

// ---- Lock -------------------------------------------------------------------------------

// Holds the channel's mutex (when it has one) for one public operation.
class Guard {
 public:
  explicit Guard(Core& core) noexcept
      : core_(core), rc_(core.locked ? QX_MutexLock(&core.mutex) : QX_OK) {}
  ~Guard() {
    if (core_.locked && rc_ == QX_OK) QX_MutexUnlock(&core_.mutex);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  QX_RESULT result() const noexcept { return rc_; }

  // Runs a transport call with the mutex released, so that the other path and the callers of
  // small operations are not held up by a transport that blocks.
  template <typename Call>
  QX_RESULT Unlocked(Call&& call) {
    if (!core_.locked) return call();
    QX_MutexUnlock(&core_.mutex);
    const QX_RESULT rc = call();
    QX_MutexLock(&core_.mutex);
    return rc;
  }

 private:
  Core& core_;
  QX_RESULT rc_;
};

// The read path or the write path for as long as it lives: a second reader (writer) waits
// until the first has finished, also while the first is inside a transport call.
class Turn {
 public:
  Turn(Core& core, bool Core::*side) noexcept : core_(core), side_(side) {
    if (!core.locked) return;
    while (core.*side) {
      rc_ = QX_CondWait(&core.cond, &core.mutex);
      if (rc_ != QX_OK) return;
    }
    core.*side = true;
    held_ = true;
  }
  ~Turn() {
    if (!held_) return;
    core_.*side_ = false;
    QX_CondBroadcast(&core_.cond);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  QX_RESULT result() const noexcept { return rc_; }

 private:
  Core& core_;
  bool Core::*side_;
  QX_RESULT rc_ = QX_OK;
  bool held_ = false;
};

// ---- Traces -----------------------------------------------------------------------------

void TraceFrame(const GWP_CHANNEL& ch, const GWP_MSGINFO* info, int direction, Bytes frame) {
  GWP_TRACEMSG_FRAME part{
      {GWP_TRACE_FRAME, nullptr}, &ch, info, direction, frame.data(), frame.size()};
  QX_TRACEMSG record{"QX_TRACEMSG",      &part.part,
                     GWP_TRACE_CATEGORY, direction == 0 ? "frame read" : "frame written",
                     __FILE__,           __LINE__,
                     QX_TRACE_PASSO};
  QX_TraceEmit(&record);
}

void TraceReadFailure(const GWP_CHANNEL& ch, const GWP_MSGINFO* info, QX_RESULT error,
                      Bytes buffered, std::size_t requested) {
  GWP_TRACEMSG_READCALLBACK part{{GWP_TRACE_READCALLBACK, nullptr},
                                 &ch,
                                 info,
                                 error,
                                 buffered.data(),
                                 buffered.size(),
                                 requested};
  QX_TRACEMSG record{"QX_TRACEMSG", &part.part, GWP_TRACE_CATEGORY, "transport read failed",
                     __FILE__,      __LINE__,   QX_TRACE_FAILURE};
  QX_TraceEmit(&record);
}

// ---- Write path -------------------------------------------------------------------------

// Builds, protects (when `may_protect` and a protocol is current) and frames `message` into
// the output buffer, and counts the frame. Needs the write turn.
QX_RESULT QueueFrame(GWP_CHANNEL& ch, GWP_MSGINFO* info, const GWP_MESSAGE& message,
                     bool may_protect) {
  Core& c = *ch.core;
  Empty(c.built.get());
  const std::uint8_t* body = nullptr;
  std::size_t length = 0;
  QX_RESULT rc = ch.build_message(&ch, info, &message, c.built.get(), &body, &length);
  if (rc == QX_OK && body == nullptr && length > 0) rc = QX_EINVAL;
  if (rc == QX_OK && may_protect && c.current) {
    const GWP_PROTOCOL& p = c.protocols[*c.current].table;
    Empty(c.sealed.get());
    rc = p.protect(p.state, c.sealed.get(), body, length, ch.write_count);
    body = c.sealed.used().data();
    length = c.sealed.used().size();
  }
  if (rc == QX_OK && ch.mode != GWP_MODE_RAW && length > ch.max_message) rc = QX_EMSGSIZE;
  QX_BUFFER* out = c.output.get();
  const std::size_t before = out->end - out->start;
  if (rc == QX_OK) rc = ch.write_frame(&ch, info, out, body, length);
  if (rc == QX_OK && out->end - out->start < before) rc = QX_EINVAL;  // the step ate output
  if (rc == QX_OK) {
    TraceFrame(ch, info, 1, c.output.used().subspan(before));
    ++ch.write_count;
  }
  Empty(c.built.get());  // no plain copy lingers once the frame is built
  Empty(c.sealed.get());
  return rc;
}

// Writes the output buffer until it is empty. QX_EAGAIN when the transport takes nothing
// now (the rest stays). Needs the write turn.
QX_RESULT Drain(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info) {
  QX_BUFFER* out = ch.core->output.get();
  while (out->end > out->start) {
    const GWP_WRITE_FN write = ch.transport_write;
    if (write == nullptr) return QX_ENOSYS;
    const Bytes pending = qxpr::BufferUsed(*out);
    std::size_t count = 0;
    QX_RESULT rc =
        g.Unlocked([&] { return write(&ch, info, &count, pending.data(), pending.size()); });
    if (rc == QX_OK && count > pending.size()) rc = QX_EINVAL;  // a step that overstates
    if (rc == QX_OK && count == 0) rc = QX_EAGAIN;
    if (rc != QX_OK) return rc;
    QX_BufferConsume(out, count);
  }
  return QX_OK;
}

QX_RESULT Flush(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info) {
  Turn turn(*ch.core, &Core::writing);
  if (turn.result() != QX_OK) return turn.result();
  return Drain(ch, g, info);
}

// ---- Read path --------------------------------------------------------------------------

// Reads from the transport into the input buffer, offering room for at least `needed` bytes
// in all. Needs the read turn.
QX_RESULT Fill(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, std::size_t needed) {
  const GWP_READ_FN read = ch.transport_read;
  if (read == nullptr) return QX_ENOSYS;
  QX_BUFFER* in = ch.core->input.get();
  const std::size_t used = in->end - in->start;
  const std::size_t want = std::max(needed > used ? needed - used : 1, kReadRoom);
  if (const QX_RESULT rc = QX_BufferReserve(in, 0, want); rc != QX_OK) return rc;
  const std::span<std::uint8_t> room = qxpr::BufferRoom(*in);
  std::size_t count = 0;
  QX_RESULT rc = g.Unlocked([&] { return read(&ch, info, &count, room.data(), room.size()); });
  if (rc == QX_OK && count > room.size()) rc = QX_EINVAL;  // a step that overstates
  if (rc == QX_OK && count == 0) rc = QX_EAGAIN;
  if (rc != QX_OK) {
    if (rc != QX_EAGAIN) TraceReadFailure(ch, info, rc, qxpr::BufferUsed(*in), room.size());
    return rc;
  }
  return QX_BufferCommit(in, count);
}

bool FrameInside(const GWP_FRAME& f, std::size_t length) {
  return f.size > 0 && f.start <= length && f.size <= length - f.start &&
         f.message_offset <= f.size && f.message_length <= f.size - f.message_offset;
}

// Runs the frame finder, reading more while it asks for more, until a whole frame is buffered.
QX_RESULT FindFrame(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, GWP_FRAME* frame) {
  for (;;) {
    const Bytes buffered = ch.core->input.used();
    *frame = GWP_FRAME{};
    QX_RESULT rc = ch.find_frame(&ch, buffered.data(), buffered.size(), frame);
    if (rc == QX_OK) return FrameInside(*frame, buffered.size()) ? QX_OK : QX_EINVAL;
    if (rc != QX_EAGAIN) return rc;
    if (rc = Fill(ch, g, info, frame->size); rc != QX_OK) return rc;
  }
}

// Drops a frame from the input buffer; `count` it as a message consumed.
void Consume(GWP_CHANNEL& ch, const GWP_FRAME& frame, bool count = true) {
  QX_BufferConsume(ch.core->input.get(), frame.start + frame.size);
  if (count) ++ch.read_count;
}

// Removes the current protocol's protection from a frame's content `*body`; `*sealed` tells
// whether it was protected at all.
QX_RESULT Unseal(GWP_CHANNEL& ch, Bytes* body, bool* sealed) {
  Core& c = *ch.core;
  *sealed = false;
  if (!c.current) return QX_OK;
  const GWP_PROTOCOL& p = c.protocols[*c.current].table;
  Empty(c.opened.get());
  const QX_RESULT rc =
      p.unprotect(p.state, c.opened.get(), body->data(), body->size(), ch.read_count);
  if (rc == GWP_NOPROTECTION) return QX_OK;
  if (rc != QX_OK) return rc;
  *body = c.opened.used();
  *sealed = true;
  return QX_OK;
}

// ---- Handshake --------------------------------------------------------------------------

bool Has(Bytes dict, std::string_view tag) {
  return GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), nullptr) == QX_OK;
}

// The value of the entry `tag`, empty when there is none.
Bytes Entry(Bytes dict, std::string_view tag) {
  GWP_DICT_ITEM item{};
  if (GWP_DictFind(dict.data(), dict.size(), tag.data(), tag.size(), &item) != QX_OK) return {};
  return {item.value, item.value_length};
}

bool IsHandshake(Bytes header) {
  if (header.empty()) return false;
  GWP_DICT_ITEM item{};
  if (GWP_DictFind(header.data(), header.size(), kHandshakeTag.data(), kHandshakeTag.size(),
                   &item) != QX_OK) {
    return false;
  }
  const Bytes value(item.value, item.value_length);
  return std::ranges::equal(value, AsBytes(kHandshakeValue));
}

QX_RESULT AddEmptyItem(QX_BUFFER* header, std::string_view outer, std::string_view item) {
  return GWP_DictSetNested(header, outer.data(), outer.size(), item.data(), item.size(), nullptr,
                           0);
}

// Starts a handshake header: "handshake" = "0" and "proto" with the framing item (when
// `framing`) and the legacy item (when `legacy`).
QX_RESULT BeginHeader(QX_BUFFER* header, bool framing, bool legacy) {
  QX_RESULT rc = GWP_DictAppend(header, kHandshakeTag.data(), kHandshakeTag.size(),
                                kHandshakeValue.data(), kHandshakeValue.size());
  if (rc == QX_OK && framing) rc = AddEmptyItem(header, kProtoTag, kFramingItem);
  if (rc == QX_OK && legacy) rc = AddEmptyItem(header, kProtoTag, kLegacyItem);
  return rc;
}

QX_RESULT StartProtocol(const GWP_CHANNEL& ch, Protocol& p) {
  if (p.started) return QX_OK;
  if (p.table.start != nullptr) {
    if (const QX_RESULT rc = p.table.start(p.table.state, &ch); rc != QX_OK) return rc;
  }
  p.started = true;
  return QX_OK;
}

// Queues a handshake header with an empty message, unprotected, and writes what the transport
// takes now; the rest goes out with the next write or flush.
QX_RESULT SendHeader(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, Bytes header) {
  Turn turn(*ch.core, &Core::writing);
  if (turn.result() != QX_OK) return turn.result();
  const GWP_MESSAGE message{nullptr, 0, header.data(), header.size()};
  QX_RESULT rc = QueueFrame(ch, info, message, false);
  if (rc == QX_OK) rc = Drain(ch, g, info);
  return rc == QX_EAGAIN ? QX_OK : rc;
}

// The initiator's opening: every registered protocol, in order, adds its first entries and is
// proposed when it did.
QX_RESULT SendOpening(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info) {
  Core& c = *ch.core;
  qxpr::Buffer header;
  QX_RESULT rc = BeginHeader(header.get(), true, ch.mode == GWP_MODE_SECURE_FALLBACK);
  for (Protocol& p : c.protocols) {
    if (rc == QX_OK) rc = StartProtocol(ch, p);
    if (rc == QX_OK) rc = p.table.step(p.table.state, nullptr, 0, header.get());
    if (rc == QX_EAGAIN) rc = AddEmptyItem(header.get(), kOffersTag, p.name);
  }
  if (rc == QX_OK) rc = SendHeader(ch, g, info, header.used());
  if (rc == QX_OK) c.handshake_sent = true;
  return rc;
}

std::optional<std::size_t> FirstOffered(const Core& c, Bytes offers) {
  for (std::size_t i = 0; i < c.protocols.size(); ++i) {
    if (Has(offers, c.protocols[i].name)) return i;
  }
  return std::nullopt;
}

// Processes a received handshake header.
QX_RESULT OnHandshake(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, Bytes received) {
  Core& c = *ch.core;
  const Bytes proto = Entry(received, kProtoTag);
  const Bytes offers = Entry(received, kOffersTag);
  if (GWP_DictCheck(proto.data(), proto.size()) != QX_OK ||
      GWP_DictCheck(offers.data(), offers.size()) != QX_OK) {
    return QX_EBADMSG;
  }
  const bool framing = Has(proto, kFramingItem);

  if (ch.mode == GWP_MODE_DECLINE) {
    // Answers as a legacy peer; a legacy header gets no answer, or two declining sides would
    // echo each other for ever.
    if (!framing) return QX_OK;
    qxpr::Buffer answer;
    const QX_RESULT rc = BeginHeader(answer.get(), false, true);
    return rc == QX_OK ? SendHeader(ch, g, info, answer.used()) : rc;
  }
  if (c.handshake_done) return QX_OK;  // agreed already: a repeated header changes nothing
  if (!framing) {
    if (!Has(proto, kLegacyItem) || !AcceptsLegacy(ch.mode)) return GWP_NOPROTOCOL;
    c.handshake_done = true;  // a legacy peer: no protection
    return QX_OK;
  }

  const std::optional<std::size_t> chosen = FirstOffered(c, offers);
  if (!chosen) return GWP_NOPROTOCOL;
  Protocol& p = c.protocols[*chosen];
  qxpr::Buffer answer;
  QX_RESULT rc = StartProtocol(ch, p);
  if (rc == QX_OK) rc = BeginHeader(answer.get(), true, false);
  if (rc == QX_OK) rc = p.table.step(p.table.state, received.data(), received.size(), answer.get());
  if (rc != QX_OK && rc != QX_EAGAIN) return rc;
  const bool reply = rc == QX_EAGAIN;
  c.current = *chosen;
  c.handshake_done = true;
  if (!reply) return QX_OK;
  rc = AddEmptyItem(answer.get(), kOffersTag, p.name);
  return rc == QX_OK ? SendHeader(ch, g, info, answer.used()) : rc;
}

// ---- Messages ---------------------------------------------------------------------------

struct Found {
  GWP_FRAME frame;
  GWP_MESSAGE message;
};

enum class Until { kMessage, kHandshakeDone };

// Reads frames until one carries an application message (`kMessage`) or until the handshake
// has finished (`kHandshakeDone`: an application message first is QX_EBADMSG), processing and
// consuming the handshake messages met on the way. Needs the read turn.
QX_RESULT NextMessage(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, std::uint32_t flags,
                      Until until, Found* found) {
  Core& c = *ch.core;
  for (;;) {
    if (until == Until::kHandshakeDone && c.handshake_done) return QX_OK;
    GWP_FRAME frame{};
    QX_RESULT rc = FindFrame(ch, g, info, &frame);
    if (rc != QX_OK) return rc;
    const Bytes whole = c.input.used().subspan(frame.start, frame.size);
    TraceFrame(ch, info, 0, whole);

    Bytes body = whole.subspan(frame.message_offset, frame.message_length);
    bool sealed = false;
    if (rc = Unseal(ch, &body, &sealed); rc != QX_OK) {
      Consume(ch, frame);  // the sender counted it: stay in step for the next one
      return rc;
    }
    GWP_MESSAGE message{};
    rc = ch.extract_message(&ch, info, body.data(), body.size(), &message);
    if (rc == QX_CONTINUE) {
      Consume(ch, frame, false);
      continue;
    }
    if (rc != QX_OK) return rc;
    if ((message.data == nullptr && message.length > 0) ||
        (message.header == nullptr && message.header_length > 0)) {
      return QX_EINVAL;  // an extractor that broke its contract
    }

    if (IsHandshake({message.header, message.header_length})) {
      rc = OnHandshake(ch, g, info, {message.header, message.header_length});
      Consume(ch, frame);
      if (rc != QX_OK) return rc;
      if (until == Until::kMessage && (flags & GWP_READ_HANDSHAKE) != 0) {
        return GWP_HANDSHAKEONLY;
      }
      continue;
    }
    if (until == Until::kHandshakeDone) return QX_EBADMSG;
    if (c.current && !sealed) {
      // Once protection is agreed, a plain message can only be forged or replayed.
      Consume(ch, frame);
      return GWP_AUTHFAIL;
    }
    *found = Found{frame, message};
    return QX_OK;
  }
}

QX_RESULT Deliver(GWP_CHANNEL& ch, const Found& f, void* buf, std::size_t size, std::size_t* length,
                  QX_BUFFER* header, std::uint32_t flags) {
  const GWP_MESSAGE& m = f.message;
  if (header != nullptr) {
    Empty(header);
    if (const QX_RESULT rc = QX_BufferAppend(header, m.header, m.header_length); rc != QX_OK) {
      return rc;
    }
  }
  const bool fits = m.length <= size;
  if (!fits && (flags & GWP_READ_KEEP) != 0) {
    *length = m.length;
    return GWP_TOOLARGE;
  }
  const std::size_t n = std::min(m.length, size);
  if (n > 0) std::memcpy(buf, m.data, n);
  *length = n;
  if ((flags & GWP_READ_PEEK) == 0) Consume(ch, f.frame);
  return fits ? QX_OK : GWP_TRUNCATED;
}

// Raw mode: up to `size` of the bytes buffered (reading when there are none).
QX_RESULT ReadRaw(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info, void* buf, std::size_t size,
                  std::size_t* length, std::uint32_t flags) {
  GWP_FRAME frame{};
  if (const QX_RESULT rc = FindFrame(ch, g, info, &frame); rc != QX_OK) return rc;
  const Bytes bytes = ch.core->input.used().subspan(frame.start + frame.message_offset,
                                                    std::min(frame.message_length, size));
  TraceFrame(ch, info, 0, bytes);
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  *length = bytes.size();
  if ((flags & GWP_READ_PEEK) == 0) {
    QX_BufferConsume(ch.core->input.get(), frame.start + frame.message_offset + bytes.size());
    ++ch.read_count;
  }
  return QX_OK;
}

QX_RESULT Handshake(GWP_CHANNEL& ch, Guard& g, GWP_MSGINFO* info) {
  Core& c = *ch.core;
  if (ch.role == GWP_ROLE_INITIATOR && !c.handshake_sent) {
    if (const QX_RESULT rc = SendOpening(ch, g, info); rc != QX_OK) return rc;
  }
  if (!c.handshake_done) {
    // The opening must be out before this side waits for the answer.
    if (const QX_RESULT rc = Flush(ch, g, info); rc != QX_OK) return rc;
    Turn turn(c, &Core::reading);
    if (turn.result() != QX_OK) return turn.result();
    Found unused{};
    if (const QX_RESULT rc = NextMessage(ch, g, info, 0, Until::kHandshakeDone, &unused);
        rc != QX_OK) {
      return rc;
    }
  }
  return Flush(ch, g, info);  // this side's answer, when it sent one
}

// Replaces one step; null puts the mode's default back (`fallback`, when the step has one).
template <typename Fn>
QX_RESULT SetStep(GWP_CHANNEL* ch, Fn GWP_CHANNEL::*field, Fn fn, Fn ModeSteps::*fallback) {
  Core* core = CoreOf(ch);
  if (core == nullptr) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  if (fn == nullptr && fallback != nullptr) fn = (*DefaultSteps(ch->mode)).*fallback;
  ch->*field = fn;
  return QX_OK;
}

Protocol* FindByName(Core& c, std::string_view name, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < c.protocols.size(); ++i) {
    if (c.protocols[i].name == name) {
      if (index != nullptr) *index = i;
      return &c.protocols[i];
    }
  }
  return nullptr;
}

}  // namespace

QX_RESULT GWP_ChannelInit(GWP_CHANNEL* channel, char mode, std::uint32_t flags) {
  if (channel == nullptr || channel->marker == GWP_CHANNEL_MARKER) return QX_EINVAL;
  const std::optional<ModeSteps> defaults = DefaultSteps(mode);
  const std::uint32_t role = flags & GWP_ROLE_MASK;
  const std::uint32_t options = flags & ~GWP_ROLE_MASK;
  if (!defaults ||
      (role != GWP_ROLE_NONE && role != GWP_ROLE_INITIATOR && role != GWP_ROLE_ANSWERER) ||
      (options & ~GWP_CHANNEL_LOCKED) != 0 || channel->max_message > kMaxMessageLimit) {
    return QX_EINVAL;
  }
  std::unique_ptr<Core> core;
  try {
    core = std::make_unique<Core>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  if ((options & GWP_CHANNEL_LOCKED) != 0) {
    if (const QX_RESULT rc = QX_MutexCreate(&core->mutex, QX_MUTEX_RECURSIVE); rc != QX_OK) {
      return rc;
    }
    if (const QX_RESULT rc = QX_CondCreate(&core->cond, 0); rc != QX_OK) {
      QX_MutexDestroy(&core->mutex);
      return rc;
    }
    core->locked = true;
  }
  if (channel->find_frame == nullptr) channel->find_frame = defaults->find;
  if (channel->write_frame == nullptr) channel->write_frame = defaults->frame;
  if (channel->extract_message == nullptr) channel->extract_message = defaults->extract;
  if (channel->build_message == nullptr) channel->build_message = defaults->build;
  if (channel->max_message == 0) channel->max_message = GWP_MAX_MESSAGE;
  channel->mode = mode;
  channel->state = GWP_STATE_INIT;
  channel->role = role;
  channel->options = options;
  channel->read_count = 0;
  channel->write_count = 0;
  channel->core = core.release();  // the channel's until GWP_ChannelFree
  channel->marker = GWP_CHANNEL_MARKER;
  return QX_OK;
}

QX_RESULT GWP_ChannelSetTransportRead(GWP_CHANNEL* channel, GWP_READ_FN fn) {
  return SetStep<GWP_READ_FN>(channel, &GWP_CHANNEL::transport_read, fn, nullptr);
}

QX_RESULT GWP_ChannelSetTransportWrite(GWP_CHANNEL* channel, GWP_WRITE_FN fn) {
  return SetStep<GWP_WRITE_FN>(channel, &GWP_CHANNEL::transport_write, fn, nullptr);
}

QX_RESULT GWP_ChannelSetFrameFinder(GWP_CHANNEL* channel, GWP_FIND_FN fn) {
  return SetStep(channel, &GWP_CHANNEL::find_frame, fn, &ModeSteps::find);
}

QX_RESULT GWP_ChannelSetFrameWriter(GWP_CHANNEL* channel, GWP_FRAMER_FN fn) {
  return SetStep(channel, &GWP_CHANNEL::write_frame, fn, &ModeSteps::frame);
}

QX_RESULT GWP_ChannelSetMessageExtractor(GWP_CHANNEL* channel, GWP_EXTRACT_FN fn) {
  return SetStep(channel, &GWP_CHANNEL::extract_message, fn, &ModeSteps::extract);
}

QX_RESULT GWP_ChannelSetMessageBuilder(GWP_CHANNEL* channel, GWP_BUILD_FN fn) {
  return SetStep(channel, &GWP_CHANNEL::build_message, fn, &ModeSteps::build);
}

QX_RESULT GWP_ChannelSetMaxMessage(GWP_CHANNEL* channel, std::size_t max_message) {
  Core* core = CoreOf(channel);
  if (core == nullptr || max_message == 0 || max_message > kMaxMessageLimit) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  channel->max_message = max_message;
  return QX_OK;
}

QX_RESULT GWP_ChannelAddProtocol(GWP_CHANNEL* channel, const GWP_PROTOCOL* protocol) {
  Core* core = CoreOf(channel);
  if (core == nullptr || protocol == nullptr || protocol->name == nullptr ||
      protocol->name[0] == '\0' || protocol->step == nullptr || protocol->protect == nullptr ||
      protocol->unprotect == nullptr) {
    return QX_EINVAL;
  }
  if (!HasDictionaries(channel->mode)) return QX_EOPNOTSUPP;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  if (FindByName(*core, protocol->name) != nullptr) return QX_EEXIST;
  try {
    core->protocols.push_back(Protocol{protocol->name, *protocol});
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  return QX_OK;
}

QX_RESULT GWP_ChannelRemoveProtocol(GWP_CHANNEL* channel, const char* name) {
  Core* core = CoreOf(channel);
  if (core == nullptr || name == nullptr) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  std::size_t index = 0;
  const Protocol* p = FindByName(*core, name, &index);
  if (p == nullptr) return QX_ENOENT;
  if (core->current == index) return QX_EBUSY;
  if (p->table.free != nullptr) p->table.free(p->table.state);
  core->protocols.erase(core->protocols.begin() + static_cast<std::ptrdiff_t>(index));
  if (core->current && *core->current > index) --*core->current;
  return QX_OK;
}

QX_RESULT GWP_ChannelFindProtocol(GWP_CHANNEL* channel, const char* name, void** state) {
  Core* core = CoreOf(channel);
  if (core == nullptr || name == nullptr || state == nullptr) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  const Protocol* p = FindByName(*core, name);
  if (p == nullptr) return QX_ENOENT;
  *state = p->table.state;
  return QX_OK;
}

const char* GWP_ChannelCurrentProtocol(const GWP_CHANNEL* channel) {
  const Core* core = CoreOf(channel);
  if (core == nullptr || !core->current) return nullptr;
  return core->protocols[*core->current].name.c_str();
}

QX_RESULT GWP_ChannelStart(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::uint32_t flags) {
  Core* core = CoreOf(channel);
  if (core == nullptr || (flags & ~GWP_START_HANDSHAKE) != 0) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  if (channel->state == GWP_STATE_READY) return QX_OK;
  if (NeedsHandshake(*channel, flags)) {
    GWP_MSGINFO local{};
    if (const QX_RESULT rc = Handshake(*channel, g, info != nullptr ? info : &local); rc != QX_OK) {
      return rc;
    }
  }
  channel->state = GWP_STATE_READY;
  return QX_OK;
}

QX_RESULT GWP_ChannelRead(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* length, void* buf,
                          std::size_t size, QX_BUFFER* header, std::uint32_t flags) {
  Core* core = CoreOf(channel);
  if (core == nullptr || length == nullptr || (buf == nullptr && size > 0) ||
      (flags & ~kReadFlags) != 0) {
    return QX_EINVAL;
  }
  *length = 0;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  if (channel->state != GWP_STATE_READY) return QX_EINVAL;
  Turn turn(*core, &Core::reading);
  if (turn.result() != QX_OK) return turn.result();
  GWP_MSGINFO local{};
  if (info == nullptr) info = &local;
  if (channel->mode == GWP_MODE_RAW) return ReadRaw(*channel, g, info, buf, size, length, flags);
  Found found{};
  if (const QX_RESULT rc = NextMessage(*channel, g, info, flags, Until::kMessage, &found);
      rc != QX_OK) {
    return rc;
  }
  return Deliver(*channel, found, buf, size, length, header, flags);
}

QX_RESULT GWP_ChannelWrite(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* written,
                           const void* message, std::size_t length, const QX_BUFFER* header,
                           std::uint32_t flags) {
  Core* core = CoreOf(channel);
  if (core == nullptr || flags != 0 || (message == nullptr && length > 0)) return QX_EINVAL;
  if (written != nullptr) *written = 0;
  const Bytes head = header != nullptr ? qxpr::BufferUsed(*header) : Bytes{};
  if (!head.empty() && !HasDictionaries(channel->mode)) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  if (channel->state != GWP_STATE_READY) return QX_EINVAL;
  Turn turn(*core, &Core::writing);
  if (turn.result() != QX_OK) return turn.result();
  GWP_MSGINFO local{};
  if (info == nullptr) info = &local;
  const GWP_MESSAGE m{static_cast<const std::uint8_t*>(message), length, head.data(), head.size()};
  QX_RESULT rc = QueueFrame(*channel, info, m, true);
  if (rc == QX_OK) rc = Drain(*channel, g, info);
  if (rc != QX_OK && rc != QX_EAGAIN) return rc;
  if (written != nullptr) *written = length;
  return QX_OK;
}

QX_RESULT GWP_ChannelFlush(GWP_CHANNEL* channel, GWP_MSGINFO* info) {
  Core* core = CoreOf(channel);
  if (core == nullptr) return QX_EINVAL;
  Guard g(*core);
  if (g.result() != QX_OK) return g.result();
  GWP_MSGINFO local{};
  return Flush(*channel, g, info != nullptr ? info : &local);
}

QX_RESULT GWP_ChannelFree(GWP_CHANNEL* channel) {
  Core* core = CoreOf(channel);
  if (core == nullptr) return QX_EINVAL;
  const std::unique_ptr<Core> owned(core);
  for (const Protocol& p : owned->protocols) {
    if (p.table.free != nullptr) p.table.free(p.table.state);
  }
  if (owned->locked) {
    QX_CondDestroy(&owned->cond);
    QX_MutexDestroy(&owned->mutex);
  }
  *channel = GWP_CHANNEL{};
  return QX_OK;
}
