// The queue handle: a datagram socket and a framing channel whose steps are the queue's own.
//
// Reading: the transport step receives one datagram per call and hands it to the channel as a
// record (unit length, oversize flag, the sender's address, the unit); the extractor gives
// each record to the reassembler, which answers "read on" until a message is whole. Writing:
// the frame step records the message with its kind; the transport step cuts it into units and
// sends them, because the piece size may shrink while a message is being sent.
#include "biblkovra/msg_queue.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "biblkovra/msg_queue_address.h"
#include "biblkovra/msg_queue_pieces.h"
#include "gwp/channel.h"
#include "qxpr/byte_order.h"
#include "qxpr/trace.h"

namespace {

using biblkovra::Bytes;

constexpr std::uint32_t kMarker = 0x5153474D;  // "MGSQ"
constexpr int kWriter = 1;
constexpr int kReader = 2;
constexpr std::uint32_t kKnownFlags =
    QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_JOIN | QX_MSGQUEUE_SPLIT | QX_MSGQUEUE_PIECES;

// The first read after creation waits at most this long; later reads wait without limit.
constexpr suseconds_t kFirstReadWaitUs = 200'000;
// A writer gives up on a reader whose queue stays full this long.
constexpr time_t kWriteWaitSeconds = 5;

// Time-out state of a reader.
enum : int { kWaitUnbounded = 0, kWaitFirst = 1, kWaitExpired = 2 };

// A message the reassembler dropped travels to QX_MsgQueueRead as this kind; the reason is in
// the handle.
constexpr std::uint32_t kKindDropped = 0x80000000u;

// A received unit as the channel buffers it: unit length (big-endian), flags, sender address
// length, the address (a fixed slot), then the unit.
constexpr std::size_t kRecordLength = 0;
constexpr std::size_t kRecordFlags = 4;
constexpr std::size_t kRecordSenderLength = 5;
constexpr std::size_t kRecordSender = 6;
constexpr std::size_t kSenderSlot = sizeof(sockaddr_un{}.sun_path);
constexpr std::size_t kRecordHead = kRecordSender + kSenderSlot;
constexpr std::size_t kRecordMax = kRecordHead + biblkovra::kQueueUnit;
constexpr std::uint8_t kRecordOversize = 0x01;
static_assert(kSenderSlot <= biblkovra::Reassembler::kMaxSender && kSenderSlot < 256);

// A message to send as the channel buffers it: length and kind (big-endian), the message.
constexpr std::size_t kOutLength = 0;
constexpr std::size_t kOutKind = 4;
constexpr std::size_t kOutHead = 8;

// Traces the failed call and converts `err`. The runtime's conversion folds the socket errors
// into QX_ERROR_GENERIC, but the callers of the queues tell them apart (no reader, reader gone,
// unit too long), and codes 1..122 are the errno numbers themselves.
QX_RESULT SocketFailure(const char* call, int err) {
  const QX_RESULT rc = QX_TRACE_ERRNO(QX_MSGQUEUE_TRACE_CATEGORY, call, err);
  return rc == QX_ERROR_GENERIC && err >= 1 && err <= QX_EDQUOT ? err : rc;
}

QX_RESULT Fail(const char* call) { return SocketFailure(call, errno); }

// Owner of a descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  ~UniqueFd() { Close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Closes the descriptor. The descriptor is gone after close() whatever it says, so EINTR
  // is not retried.
  QX_RESULT Close() {
    if (fd_ < 0) return QX_OK;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0 || errno == EINTR) return QX_OK;
    return Fail("close");
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct QX_MSGQUEUE {
  std::uint32_t marker = 0;
  int role = 0;
  std::uint32_t flags = 0;
  biblkovra::PieceRules rules{};
  biblkovra::PlatformName platform{};
  UniqueFd fd;
  GWP_CHANNEL channel{};
  int wait_state = kWaitFirst;
  std::size_t piece_size = biblkovra::kQueueUnit;
  std::optional<biblkovra::Reassembler> reassembler;  // readers only
  QX_RESULT write_result = QX_OK;  // the outcome of the message the transport step sent
  QX_RESULT dropped = QX_OK;       // why the reassembler dropped the message being read
  bool broken = false;             // a message went out in part: no further writes

  QX_MSGQUEUE() = default;
  QX_MSGQUEUE(const QX_MSGQUEUE&) = delete;
  QX_MSGQUEUE& operator=(const QX_MSGQUEUE&) = delete;
  ~QX_MSGQUEUE() {
    if (channel.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&channel);
    marker = 0;
  }
};

namespace {

QX_MSGQUEUE& QueueOf(GWP_CHANNEL* ch) { return *static_cast<QX_MSGQUEUE*>(ch->transport); }

bool Valid(const QX_MSGQUEUE* q) { return q != nullptr && q->marker == kMarker; }

// ---- Read steps --------------------------------------------------------------------------

// Switches the socket between the first read's bounded wait and waiting without limit.
QX_RESULT SetReadWait(int fd, suseconds_t us) {
  const timeval tv{0, us};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Fail("setsockopt");
  return QX_OK;
}

// Receives one unit as a record. A unit longer than kQueueUnit is cut by the platform; its
// first bytes stay, marked oversize.
QX_RESULT ReadUnit(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  QX_MSGQUEUE& q = QueueOf(ch);
  if (size < kRecordMax) return QX_ENOBUFS;  // the finder always asks for a whole record
  sockaddr_un from{};
  iovec iov{buf + kRecordHead, biblkovra::kQueueUnit};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n = -1;
  for (;;) {
    if (q.wait_state == kWaitExpired) {
      if (const QX_RESULT rc = SetReadWait(q.fd.get(), 0); rc != QX_OK) return rc;
      q.wait_state = kWaitUnbounded;
    }
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    n = ::recvmsg(q.fd.get(), &msg, MSG_TRUNC);
    if (n >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK) && q.wait_state == kWaitFirst) {
      q.wait_state = kWaitExpired;  // the first read's time-out: read again, without limit
      continue;
    }
    return SocketFailure("recvmsg", err);
  }
  const auto received = static_cast<std::size_t>(n);
  const std::size_t kept = std::min(received, biblkovra::kQueueUnit);
  const std::size_t name_offset = offsetof(sockaddr_un, sun_path);
  const std::size_t sender = msg.msg_namelen > name_offset
                                 ? std::min<std::size_t>(msg.msg_namelen - name_offset, kSenderSlot)
                                 : 0;
  const std::span<std::uint8_t> head(buf, kRecordHead);
  qxpr::StoreBE32(head, kRecordLength, static_cast<std::uint32_t>(kept));
  head[kRecordFlags] = received > biblkovra::kQueueUnit ? kRecordOversize : 0;
  head[kRecordSenderLength] = static_cast<std::uint8_t>(sender);
  std::memcpy(buf + kRecordSender, from.sun_path, sender);
  *count = kRecordHead + kept;
  return QX_OK;
}

// Records are whole after one transport read; the finder only asks for the room of one.
QX_RESULT FindRecord(GWP_CHANNEL*, const std::uint8_t* bytes, std::size_t length,
                     GWP_FRAME* frame) {
  if (length < kRecordHead) {
    frame->size = kRecordMax;
    return QX_EAGAIN;
  }
  const std::size_t unit = qxpr::LoadBE32({bytes, length}, kRecordLength);
  if (unit > biblkovra::kQueueUnit) return QX_EBADMSG;
  if (length < kRecordHead + unit) {
    frame->size = kRecordHead + unit;
    return QX_EAGAIN;
  }
  *frame = GWP_FRAME{0, kRecordHead + unit, 0, kRecordHead + unit};
  return QX_OK;
}

QX_RESULT ExtractMessage(GWP_CHANNEL* ch, GWP_MSGINFO* info, const std::uint8_t* body,
                         std::size_t length, GWP_MESSAGE* message) {
  QX_MSGQUEUE& q = QueueOf(ch);
  if (length < kRecordHead) return QX_EBADMSG;
  const Bytes record(body, length);
  const Bytes sender = record.subspan(kRecordSender, record[kRecordSenderLength]);
  const Bytes unit = record.subspan(kRecordHead);
  const bool oversize = (record[kRecordFlags] & kRecordOversize) != 0;

  const biblkovra::Delivery d = q.reassembler->Take(sender, unit, oversize);
  if (d.result == QX_CONTINUE) return QX_CONTINUE;
  if (d.result == QX_OK && d.kind == QX_MSGQUEUE_CONTROL2) return QX_CONTINUE;  // consumed here
  *message = GWP_MESSAGE{nullptr, 0, nullptr, 0};
  if (d.result != QX_OK) {
    q.dropped = d.result;
    info->kind = kKindDropped;
    return QX_OK;  // delivered (empty) so that the channel consumes the record
  }
  info->kind = d.kind;
  message->data = d.message.data();
  message->length = d.message.size();
  return QX_OK;
}

// ---- Write steps -------------------------------------------------------------------------

QX_RESULT WriteRecord(GWP_CHANNEL*, GWP_MSGINFO* info, QX_BUFFER* out, const std::uint8_t* body,
                      std::size_t length) {
  if (QX_RESULT rc = QX_BufferReserve(out, 0, kOutHead + length); rc != QX_OK) return rc;
  const std::span<std::uint8_t> room = qxpr::BufferRoom(*out);
  qxpr::StoreBE32(room, kOutLength, static_cast<std::uint32_t>(length));
  qxpr::StoreBE32(room, kOutKind, info->kind);
  if (length > 0) std::memcpy(room.data() + kOutHead, body, length);
  return QX_BufferCommit(out, kOutHead + length);
}

// One datagram of `head` and `body`.
QX_RESULT SendUnit(void* context, Bytes head, Bytes body) {
  const int fd = *static_cast<const int*>(context);
  iovec iov[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                  {const_cast<std::uint8_t*>(body.data()), body.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<std::size_t>(n) == head.size() + body.size() ? QX_OK : QX_ECONNRESET;
    }
    const int err = errno;
    if (err == EINTR) continue;
    const QX_RESULT rc = SocketFailure("sendmsg", err);
    return err == EAGAIN || err == EWOULDBLOCK ? QX_ETIMEDOUT : rc;
  }
}

// Takes the recorded message whole, sent or not: the outcome waits in the handle, so that a
// failed message never stays behind in the channel to go out with the next write.
QX_RESULT SendRecord(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                     std::size_t size) {
  QX_MSGQUEUE& q = QueueOf(ch);
  const Bytes record(bytes, size);
  if (size < kOutHead) return QX_EINVAL;
  const std::size_t length = qxpr::LoadBE32(record, kOutLength);
  if (length > size - kOutHead) return QX_EINVAL;
  int fd = q.fd.get();
  bool partial = false;
  q.write_result =
      biblkovra::SendPieces(q.rules, &q.piece_size, qxpr::LoadBE32(record, kOutKind),
                            record.subspan(kOutHead, length), {SendUnit, &fd}, &partial);
  if (partial) q.broken = true;
  *count = kOutHead + length;
  return QX_OK;
}

// ---- Handles -----------------------------------------------------------------------------

QX_RESULT SetupChannel(QX_MSGQUEUE& q) {
  GWP_CHANNEL& ch = q.channel;
  ch.transport = &q;
  ch.max_message = biblkovra::kQueueMaxMessage;
  if (q.role == kReader) {
    ch.transport_read = ReadUnit;
    ch.find_frame = FindRecord;
    ch.extract_message = ExtractMessage;
  } else {
    ch.transport_write = SendRecord;
    ch.write_frame = WriteRecord;
  }
  QX_RESULT rc = GWP_ChannelInit(&ch, GWP_MODE_BINARY, 0);
  if (rc == QX_OK) rc = GWP_ChannelStart(&ch, nullptr, 0);
  return rc;
}

// The handle of either side, up to the socket; `address` receives the queue's address.
QX_RESULT NewQueue(int role, const char* name, std::uint32_t flags,
                   std::unique_ptr<QX_MSGQUEUE>* out, biblkovra::QueueAddress* address) {
  if ((flags & ~kKnownFlags) != 0 || (flags & QX_MSGQUEUE_MAILSLOT) == 0) return QX_EINVAL;
  std::unique_ptr<QX_MSGQUEUE> q;
  try {
    q = std::make_unique<QX_MSGQUEUE>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  q->role = role;
  q->flags = flags;
  const bool headers = (flags & QX_MSGQUEUE_PIECES) != 0;
  const std::uint32_t split = role == kReader ? QX_MSGQUEUE_JOIN : QX_MSGQUEUE_SPLIT;
  q->rules = {headers, headers || (flags & split) != 0};
  if (role == kReader) q->reassembler.emplace(q->rules);
  if (QX_RESULT rc = biblkovra::QueueAddressFor(name, &q->platform, address); rc != QX_OK) {
    return rc;
  }
  if (QX_RESULT rc = SetupChannel(*q); rc != QX_OK) return rc;
  q->fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (q->fd.get() < 0) return Fail("socket");
  *out = std::move(q);
  return QX_OK;
}

// A writer binds to an address the kernel picks, so that the reader can keep the pieces of
// concurrent writers apart.
QX_RESULT ConnectWriter(int fd, const biblkovra::QueueAddress& address) {
  const sockaddr_un autobind{AF_UNIX, {}};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&autobind), sizeof(sa_family_t)) != 0) {
    return Fail("bind");
  }
  const timeval wait{kWriteWaitSeconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
    return Fail("setsockopt");
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    const int err = errno;
    const QX_RESULT rc = SocketFailure("connect", err);
    return err == ECONNREFUSED ? QX_ENOENT : rc;  // nobody has bound the name: no reader
  }
  return QX_OK;
}

QX_RESULT BindReader(int fd, const biblkovra::QueueAddress& address) {
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    return Fail("bind");
  }
  return SetReadWait(fd, kFirstReadWaitUs);
}

QX_RESULT OpenSide(int role, QX_MSGQUEUE** queue, const char* name, std::uint32_t flags) {
  if (queue == nullptr) return QX_EINVAL;
  *queue = nullptr;
  std::unique_ptr<QX_MSGQUEUE> q;
  biblkovra::QueueAddress address{};
  if (QX_RESULT rc = NewQueue(role, name, flags, &q, &address); rc != QX_OK) return rc;
  const QX_RESULT rc =
      role == kReader ? BindReader(q->fd.get(), address) : ConnectWriter(q->fd.get(), address);
  if (rc != QX_OK) return rc;
  q->marker = kMarker;
  *queue = q.release();  // the caller's until QX_MsgQueueClose
  return QX_OK;
}

QX_RESULT Send(QX_MSGQUEUE* queue, std::uint32_t kind, const void* message, std::size_t length) {
  if (queue->broken) return QX_ECONNRESET;
  queue->write_result = QX_OK;
  GWP_MSGINFO info{kind, nullptr};
  const QX_RESULT rc =
      GWP_ChannelWrite(&queue->channel, &info, nullptr, message, length, nullptr, 0);
  return rc != QX_OK ? rc : queue->write_result;
}

}  // namespace

QX_RESULT QX_MsgQueueCreate(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags) {
  return OpenSide(kReader, queue, name, flags);
}

QX_RESULT QX_MsgQueueOpen(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags) {
  return OpenSide(kWriter, queue, name, flags);
}

QX_RESULT QX_MsgQueueRead(QX_MSGQUEUE* queue, void* buf, std::size_t size, std::size_t* length) {
  if (!Valid(queue) || length == nullptr || (buf == nullptr && size > 0)) return QX_EINVAL;
  *length = 0;
  if (queue->role != kReader) return QX_EOPNOTSUPP;
  GWP_MSGINFO info{};
  std::size_t got = 0;
  const QX_RESULT rc = GWP_ChannelRead(&queue->channel, &info, &got, buf, size, nullptr, 0);
  if (rc == GWP_TRUNCATED) {
    *length = got;
    return QX_EMSGSIZE;
  }
  if (rc != QX_OK) return rc;
  if (info.kind == kKindDropped) return queue->dropped;
  if (info.kind == QX_MSGQUEUE_CONTROL1) return QX_NEGREQUEST;
  *length = got;
  return QX_OK;
}

QX_RESULT QX_MsgQueueWrite(QX_MSGQUEUE* queue, const void* message, std::size_t length) {
  if (!Valid(queue) || (message == nullptr && length > 0)) return QX_EINVAL;
  if (queue->role != kWriter) return QX_EOPNOTSUPP;
  return Send(queue, biblkovra::kKindData, message, length);
}

QX_RESULT QX_MsgQueueWriteControl(QX_MSGQUEUE* queue, std::uint32_t kind) {
  if (!Valid(queue)) return QX_EINVAL;
  if (queue->role != kWriter) return QX_EOPNOTSUPP;
  if (kind != QX_MSGQUEUE_CONTROL1 && kind != QX_MSGQUEUE_CONTROL2) return QX_EINVAL;
  if (!queue->rules.headers) return QX_ENOSYS;
  return Send(queue, kind, nullptr, 0);
}

QX_RESULT QX_MsgQueueClose(QX_MSGQUEUE* queue) {
  if (!Valid(queue)) return QX_EINVAL;
  const std::unique_ptr<QX_MSGQUEUE> owned(queue);
  owned->marker = 0;
  QX_RESULT rc = owned->fd.Close();
  const QX_RESULT freed = GWP_ChannelFree(&owned->channel);
  if (rc == QX_OK) rc = freed;
  return rc;
}
