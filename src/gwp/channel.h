// The framing channel: whole messages over a byte transport.
//
// The caller supplies two transport steps (read some bytes, write some bytes); the channel
// finds frame boundaries in what it reads, keeps partial frames until they are whole, takes
// the message out of each frame and wraps outgoing messages into frames. Finding, writing,
// extracting and building are steps too, so a transport with a framing of its own (the local
// message queues) replaces them and keeps the rest.
//
// Modes (one character, chosen at GWP_ChannelInit):
//   'Z'   raw: no framing; a read returns whatever bytes there are, a write passes bytes on
//   '\'   binary frames (see "gwp/frame.h"); the frame's content is the message
//   '^'   dictionary frames: the frame's content is a dictionary message ("gwp/dictionary.h")
//         with the message in "m" and its header dictionary in "u"
//   '`'   secure, dictionary layout: runs the protocol handshake when GWP_ChannelStart asks for
//         it; accepts a legacy peer without protection
//   'b'   secure, dictionary layout: runs the handshake; offers and accepts a legacy peer
//   'd'   dictionary layout: answers every handshake as a legacy peer, never protects
// The handshake runs in modes '^' and 'b' when the channel has a role (initiator 0x3000 or
// answerer 0x5000), in mode '`' when GWP_ChannelStart is given GWP_START_HANDSHAKE.
//
// The channel is a record the caller owns, zero-initialised before GWP_ChannelInit (like
// QX_FILE): `GWP_CHANNEL channel{};`. While initialised it carries GWP_CHANNEL_MARKER and every
// operation checks it first, so a record that was never initialised or has been freed gives
// QX_EINVAL. The public fields may be read by the caller between operations; steps and the
// transport pointer may be set in the zeroed record before GWP_ChannelInit (which keeps them
// and installs the mode's defaults for the steps left null) or through the set-step calls.
// The channel's buffers, protocols and lock live behind `core` and belong to the channel
// until GWP_ChannelFree.
//
// Concurrency: without GWP_CHANNEL_LOCKED a channel belongs to one thread at a time. With it,
// each operation holds the channel's mutex except during transport calls; readers are
// serialised among themselves and writers among themselves (a condition variable hands the
// turn on), while one read and one write may run their transport calls at the same time (the
// two paths use separate buffers).
//
// Traces (category "GWP", see "qxpr/trace.h"): every frame read or written is reported with a
// GWP_TRACEMSG_FRAME part ("GWP_TraceMessage_Frame"), every failed transport read with a
// GWP_TRACEMSG_READCALLBACK part ("GWP_TraceMessage_ReadCallback").
#pragma once

#include <cstddef>
#include <cstdint>

#include "gwp/frame.h"
#include "gwp/protocol.h"
#include "qxpr/buffer.h"
#include "qxpr/result.h"
#include "qxpr/trace.h"

// The marker of an initialised channel.
inline constexpr std::uint32_t GWP_CHANNEL_MARKER = 0x31505747;  // "GWP1"

// Modes.
enum : char {
  GWP_MODE_RAW = 'Z',
  GWP_MODE_BINARY = '\\',
  GWP_MODE_DICTIONARY = '^',
  GWP_MODE_SECURE_ON_REQUEST = '`',
  GWP_MODE_SECURE_FALLBACK = 'b',
  GWP_MODE_DECLINE = 'd',
};

// States.
enum : std::uint32_t {
  GWP_STATE_NONE = 0,   // not initialised
  GWP_STATE_INIT = 1,   // initialised; reads and writes are refused
  GWP_STATE_READY = 2,  // started (the handshake, if any, is done)
};

// GWP_ChannelInit flags: the handshake role in 0xF000, options in 0x0FFF.
enum : std::uint32_t {
  GWP_ROLE_NONE = 0x0000,
  GWP_ROLE_INITIATOR = 0x3000,  // starts the handshake
  GWP_ROLE_ANSWERER = 0x5000,   // answers it
  GWP_ROLE_MASK = 0xF000,

  GWP_CHANNEL_LOCKED = 0x0001,  // give the channel a mutex and condition variable
};

// GWP_ChannelStart flags.
enum : std::uint32_t {
  GWP_START_HANDSHAKE = 0x1,  // mode '`': run the handshake (the other modes decide alone)
};

// GWP_ChannelRead flags.
enum : std::uint32_t {
  GWP_READ_PEEK = 0x1,       // leave the frame in the input buffer
  GWP_READ_KEEP = 0x2,       // a message that does not fit stays: GWP_TOOLARGE, not truncated
  GWP_READ_HANDSHAKE = 0x4,  // return GWP_HANDSHAKEONLY after a handshake message
};

// What travels with one message between the caller and the steps.
struct GWP_MSGINFO {
  std::uint32_t kind;  // 0: an application message; transports may define other kinds (the
                       // queue's control messages): set by the caller of a write, by the
                       // extractor on a read
  void* data;          // free for the caller and its steps
};

// A message and its header dictionary (dictionary modes), as steps hand them around. The
// pointers point into bytes the channel or the caller owns for the duration of the call.
struct GWP_MESSAGE {
  const std::uint8_t* data;
  std::size_t length;
  const std::uint8_t* header;
  std::size_t header_length;
};

// Transport read: reads up to `size` bytes into `buf` and stores their number in `*count`.
// QX_OK with at least one byte, QX_EAGAIN when no byte is available yet, QX_FINISHED at the end
// of the stream, or a failure. Runs without the channel's lock.
using GWP_READ_FN = QX_RESULT (*)(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* count,
                                  std::uint8_t* buf, std::size_t size);
// Transport write: writes up to `size` bytes of `bytes`, storing how many it took in `*count`
// (it may take fewer). QX_OK, QX_EAGAIN when it cannot take any now, or a failure. Runs
// without the channel's lock.
using GWP_WRITE_FN = QX_RESULT (*)(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* count,
                                   const std::uint8_t* bytes, std::size_t size);
// Frame finder: as GWP_FrameFind over the bytes buffered (QX_OK with a whole frame, QX_EAGAIN
// with the bytes needed in frame->size, or a failure that ends the read).
using GWP_FIND_FN = QX_RESULT (*)(GWP_CHANNEL* channel, const std::uint8_t* bytes,
                                  std::size_t length, GWP_FRAME* frame);
// Frame writer: appends the frame of `body` to `out` as one unit (whole or not at all).
using GWP_FRAMER_FN = QX_RESULT (*)(GWP_CHANNEL* channel, GWP_MSGINFO* info, QX_BUFFER* out,
                                    const std::uint8_t* body, std::size_t length);
// Message extractor: takes the message (and header) out of a frame's content `body`, setting
// info->kind. QX_OK; QX_CONTINUE when the frame was taken in but completes no message yet (the
// channel consumes it and reads on); a failure ends the read. `message` may point into `body`
// or into memory of the step's own that stays valid until its next call.
using GWP_EXTRACT_FN = QX_RESULT (*)(GWP_CHANNEL* channel, GWP_MSGINFO* info,
                                     const std::uint8_t* body, std::size_t length,
                                     GWP_MESSAGE* message);
// Message builder: makes a frame's content from `message`, either pointing `*body` at the
// message itself or building it in `scratch` (emptied by the channel before the call).
using GWP_BUILD_FN = QX_RESULT (*)(GWP_CHANNEL* channel, GWP_MSGINFO* info,
                                   const GWP_MESSAGE* message, QX_BUFFER* scratch,
                                   const std::uint8_t** body, std::size_t* body_length);

struct GWP_CHANNEL_CORE;  // buffers, protocols, lock: private to the channel unit

struct GWP_CHANNEL {
  std::uint32_t marker;     // GWP_CHANNEL_MARKER while initialised
  char mode;                // GWP_MODE_...
  std::uint32_t state;      // GWP_STATE_...
  std::uint32_t role;       // GWP_ROLE_...
  std::uint32_t options;    // GWP_CHANNEL_LOCKED
  std::size_t max_message;  // largest message length a frame may announce
  GWP_READ_FN transport_read;
  GWP_WRITE_FN transport_write;
  GWP_FIND_FN find_frame;
  GWP_FRAMER_FN write_frame;
  GWP_EXTRACT_FN extract_message;
  GWP_BUILD_FN build_message;
  void* transport;            // the caller's: its steps find their connection here
  std::uint64_t read_count;   // messages consumed, handshake messages included
  std::uint64_t write_count;  // frames written, handshake frames included
  GWP_CHANNEL_CORE* core;
};

// Trace part "GWP_TraceMessage_Frame": a frame read (direction 0) or written (direction 1).
struct GWP_TRACEMSG_FRAME {
  QX_TRACEPART part;
  const GWP_CHANNEL* channel;
  const GWP_MSGINFO* info;
  int direction;
  const std::uint8_t* frame;  // the frame's bytes, valid during the dispatch only
  std::size_t length;
};

// Trace part "GWP_TraceMessage_ReadCallback": a transport read that failed.
struct GWP_TRACEMSG_READCALLBACK {
  QX_TRACEPART part;
  const GWP_CHANNEL* channel;
  const GWP_MSGINFO* info;
  QX_RESULT error;
  const std::uint8_t* buffered;  // the bytes buffered when it failed
  std::size_t buffered_length;
  std::size_t requested;  // the room offered to the read
};

inline constexpr char GWP_TRACE_FRAME[] = "GWP_TraceMessage_Frame";
inline constexpr char GWP_TRACE_READCALLBACK[] = "GWP_TraceMessage_ReadCallback";
inline constexpr char GWP_TRACE_CATEGORY[] = "GWP";

// Initialises the zeroed record `channel` in `mode` with `flags` (a role | options): state 1,
// counters 0, maximum message GWP_MAX_MESSAGE unless the record already names one, and the
// mode's default steps where the record has none. QX_EINVAL for a null or already initialised
// channel, an unknown mode, role or option; QX_ENOMEM; the lock's creation failure.
QX_RESULT GWP_ChannelInit(GWP_CHANNEL* channel, char mode, std::uint32_t flags);

// Set-step operations: replace one step; null puts the mode's default back (for the transport
// steps, which have none, null leaves the channel without one: QX_ENOSYS when it is needed).
// QX_EINVAL for a channel that is not initialised.
QX_RESULT GWP_ChannelSetTransportRead(GWP_CHANNEL* channel, GWP_READ_FN fn);
QX_RESULT GWP_ChannelSetTransportWrite(GWP_CHANNEL* channel, GWP_WRITE_FN fn);
QX_RESULT GWP_ChannelSetFrameFinder(GWP_CHANNEL* channel, GWP_FIND_FN fn);
QX_RESULT GWP_ChannelSetFrameWriter(GWP_CHANNEL* channel, GWP_FRAMER_FN fn);
QX_RESULT GWP_ChannelSetMessageExtractor(GWP_CHANNEL* channel, GWP_EXTRACT_FN fn);
QX_RESULT GWP_ChannelSetMessageBuilder(GWP_CHANNEL* channel, GWP_BUILD_FN fn);

// Sets the largest message length a frame may announce (and a write may send): 1 .. 1 GiB.
// QX_EINVAL otherwise or for a channel that is not initialised.
QX_RESULT GWP_ChannelSetMaxMessage(GWP_CHANNEL* channel, std::size_t max_message);

// Registers `protocol` (see "gwp/protocol.h"), after the ones already there. The channel copies
// the table and takes over its state. QX_EEXIST when a protocol of that name is registered
// (the caller keeps its state then); QX_EOPNOTSUPP in modes without the dictionary layout;
// QX_EINVAL for a null or empty name, missing step, protect or unprotect hooks, or a channel
// that is not initialised; QX_ENOMEM.
QX_RESULT GWP_ChannelAddProtocol(GWP_CHANNEL* channel, const GWP_PROTOCOL* protocol);

// Removes the protocol `name`, handing its state to its free hook. QX_ENOENT when it is not
// registered, QX_EBUSY when it is the channel's current protocol.
QX_RESULT GWP_ChannelRemoveProtocol(GWP_CHANNEL* channel, const char* name);

// Finds the protocol `name` and stores its state in `*state`. QX_ENOENT when not registered.
QX_RESULT GWP_ChannelFindProtocol(GWP_CHANNEL* channel, const char* name, void** state);

// The name of the protocol the handshake chose, or null (none chosen, or no protection agreed).
// The text belongs to the channel and lives until the protocol is removed.
const char* GWP_ChannelCurrentProtocol(const GWP_CHANNEL* channel);

// Moves the channel from state 1 to 2, running the handshake first when the mode and role
// need one (see above): the initiator sends its header and reads until the answer has been
// processed; the answerer reads until it has processed the initiator's header and sent its
// answer. `info` (may be null) goes to the transport steps. QX_OK (also when already started);
// QX_EAGAIN while the handshake waits for the transport (call again; nothing is sent twice);
// QX_EBADMSG when an application message arrives before the handshake has finished;
// GWP_NOPROTOCOL when the peer proposes no protocol this side accepts; a protocol's failure; a
// transport failure. QX_EINVAL for a channel that is not initialised or unknown flags.
QX_RESULT GWP_ChannelStart(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::uint32_t flags);

// Reads the next message into `buf` (`size` bytes), storing its length in `*length` (the
// number of bytes copied; with GWP_TOOLARGE the length needed). `header`, when not null,
// receives the message's header dictionary (emptied when it has none). `info` (may be null)
// receives the kind. Handshake messages met on the way are processed and consumed.
//   QX_OK           the message
//   GWP_TRUNCATED   it did not fit: `buf` holds its first `size` bytes; the rest is dropped
//   GWP_TOOLARGE    it did not fit and GWP_READ_KEEP was given: nothing consumed
//   GWP_HANDSHAKEONLY  a handshake message was consumed and GWP_READ_HANDSHAKE given
//   QX_EAGAIN / QX_FINISHED / a failure of the transport read (traced, returned unchanged)
//   QX_EBADMSG      a malformed frame or message: the channel is unusable from there on
//   GWP_AUTHFAIL    a message failed authentication, or arrived unprotected on a channel
//                   that agreed on protection (the frame is consumed)
//   QX_EINVAL       not ready, null `length`, null `buf` with a size, unknown flags
// Unless GWP_READ_PEEK is given (or GWP_TOOLARGE returned) the message is consumed and the
// read counter counts it. In raw mode a read returns up to `size` of the bytes there are.
QX_RESULT GWP_ChannelRead(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* length, void* buf,
                          std::size_t size, QX_BUFFER* header, std::uint32_t flags);

// Frames the `length` bytes at `message` (with the header dictionary in `header`'s used part,
// when not null: dictionary modes only), protects it when a protocol is current, and writes
// it. `*written` (may be null) receives `length` on success. The frame is built whole before
// the transport sees it; when the transport answers QX_EAGAIN the rest waits in the output
// buffer for the next write or GWP_ChannelFlush, and the write still succeeds.
// QX_EINVAL for a channel that is not ready, flags other than 0, null bytes with a length, a
// header in a mode without dictionaries or one that is not whole items; QX_EMSGSIZE for a
// frame content above the maximum message; QX_ENOMEM; a step's or the transport's failure.
QX_RESULT GWP_ChannelWrite(GWP_CHANNEL* channel, GWP_MSGINFO* info, std::size_t* written,
                           const void* message, std::size_t length, const QX_BUFFER* header,
                           std::uint32_t flags);

// Writes what earlier writes left in the output buffer. QX_OK when it is empty, QX_EAGAIN
// when the transport still cannot take it all, or the transport's failure.
QX_RESULT GWP_ChannelFlush(GWP_CHANNEL* channel, GWP_MSGINFO* info);

// Frees the buffers (wiped), the protocols (through their free hooks) and the lock, and
// zeroes the record. No other thread may be using the channel. QX_EINVAL when the record is
// not initialised.
QX_RESULT GWP_ChannelFree(GWP_CHANNEL* channel);
