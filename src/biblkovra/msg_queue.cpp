// The queue handle: a datagram socket and the piece rules of its format.
//
// Reading: each datagram is received into the handle with its sender's address and handed to
// the reassembler, which answers "read on" until a message is whole; the message is then
// copied out. Writing: the message is cut into units and sent straight from the caller's
// bytes, because the piece size may shrink while a message is being sent.
#include "biblkovra/msg_queue.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "biblkovra/msg_queue_address.h"
#include "biblkovra/msg_queue_pieces.h"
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

constexpr std::size_t kSenderSlot = sizeof(sockaddr_un{}.sun_path);
static_assert(kSenderSlot <= biblkovra::Reassembler::kMaxSender);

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
  std::mutex lock;  // one read or one write at a time: a split message's units stay together
  int wait_state = kWaitFirst;
  std::size_t piece_size = biblkovra::kQueueUnit;
  std::optional<biblkovra::Reassembler> reassembler;  // readers only
  std::array<std::uint8_t, biblkovra::kQueueUnit> unit{};  // readers: the unit last received
  bool broken = false;  // a message went out in part: no further writes
  std::atomic<bool> shut{false};  // readers: QX_MsgQueueShutdown was called
  // Readers made by QX_MsgQueueCreateEx: who may send, and what was refused. The counters are
  // written by the reading thread only and read by anyone.
  bool check_senders = false;
  QX_MSGQUEUE_SENDERS senders{};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint32_t> refused_uid{0};
  std::atomic<std::uint32_t> refused_gid{0};
  std::atomic<std::int32_t> refused_pid{0};

  QX_MSGQUEUE() = default;
  QX_MSGQUEUE(const QX_MSGQUEUE&) = delete;
  QX_MSGQUEUE& operator=(const QX_MSGQUEUE&) = delete;
  ~QX_MSGQUEUE() { marker = 0; }
};

namespace {

bool Valid(const QX_MSGQUEUE* q) { return q != nullptr && q->marker == kMarker; }

// ---- Reading -----------------------------------------------------------------------------

// Switches the socket between the first read's bounded wait and waiting without limit.
QX_RESULT SetReadWait(int fd, suseconds_t us) {
  const timeval tv{0, us};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Fail("setsockopt");
  return QX_OK;
}

// One received unit: its bytes (in the handle), the sender's address, and whether the platform
// cut it (a unit longer than kQueueUnit keeps its first bytes only).
struct Unit {
  sockaddr_un from;
  std::size_t sender_length;
  std::size_t length;
  bool oversize;

  Bytes sender() const {
    return {reinterpret_cast<const std::uint8_t*>(from.sun_path), sender_length};
  }
};

// Room for the sender's credentials and nothing else: descriptors a sender passes along are
// then never installed in this process (the platform discards what does not fit).
union CredentialsBuffer {
  cmsghdr align;
  std::uint8_t bytes[CMSG_SPACE(sizeof(ucred))];
};

// Copies the credentials the platform attached to the datagram `msg` received into `*out` and
// returns `out`; null (and `*out` untouched) when there are none.
const ucred* CredentialsOf(msghdr& msg, ucred* out) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      std::memcpy(out, CMSG_DATA(c), sizeof *out);
      return out;
    }
  }
  return nullptr;
}

// True when `ids` holds `id`.
bool Holds(const std::uint32_t* ids, std::size_t count, std::uint32_t id) {
  return std::find(ids, ids + count, id) != ids + count;
}

// Whether the reader takes the datagram `msg` received: always without a sender check;
// otherwise only with credentials of an allowed user or group. A refusal is counted.
bool Admitted(QX_MSGQUEUE& q, msghdr& msg) {
  if (!q.check_senders) return true;
  ucred cred{};
  const ucred* c = CredentialsOf(msg, &cred);
  const QX_MSGQUEUE_SENDERS& s = q.senders;
  if (c != nullptr &&
      (Holds(s.uids, s.uid_count, c->uid) || Holds(s.gids, s.gid_count, c->gid))) {
    return true;
  }
  q.refused_uid.store(c != nullptr ? c->uid : UINT32_MAX, std::memory_order_relaxed);
  q.refused_gid.store(c != nullptr ? c->gid : UINT32_MAX, std::memory_order_relaxed);
  q.refused_pid.store(c != nullptr ? c->pid : -1, std::memory_order_relaxed);
  q.refused.fetch_add(1, std::memory_order_release);
  return false;
}

// Receives one unit into the handle. The credentials, when the reader checks them, come with
// the same call. QX_EACCES for a unit of a sender the reader does not take (dropped unread).
QX_RESULT ReceiveUnit(QX_MSGQUEUE& q, Unit* u) {
  iovec iov{q.unit.data(), q.unit.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  CredentialsBuffer control;
  ssize_t n = -1;
  for (;;) {
    if (q.wait_state == kWaitExpired) {
      if (const QX_RESULT rc = SetReadWait(q.fd.get(), 0); rc != QX_OK) return rc;
      q.wait_state = kWaitUnbounded;
    }
    msg.msg_name = &u->from;
    msg.msg_namelen = sizeof u->from;
    if (q.check_senders) {
      msg.msg_control = control.bytes;
      msg.msg_controllen = sizeof control.bytes;
    }
    n = ::recvmsg(q.fd.get(), &msg, MSG_TRUNC);
    // A socket shut for reading answers nothing, without a sender, once its queue is empty.
    if (n == 0 && msg.msg_namelen == 0 && q.shut.load(std::memory_order_acquire)) {
      return QX_ESHUTDOWN;
    }
    if (n >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK) && q.wait_state == kWaitFirst) {
      q.wait_state = kWaitExpired;  // the first read's time-out: read again, without limit
      continue;
    }
    return SocketFailure("recvmsg", err);
  }
  if (!Admitted(q, msg)) return QX_EACCES;
  const auto received = static_cast<std::size_t>(n);
  constexpr std::size_t name_offset = offsetof(sockaddr_un, sun_path);
  u->sender_length = msg.msg_namelen > name_offset
                         ? std::min<std::size_t>(msg.msg_namelen - name_offset, kSenderSlot)
                         : 0;
  u->length = std::min(received, q.unit.size());
  u->oversize = received > q.unit.size();
  return QX_OK;
}

// Receives units until a message is whole (or dropped); a control message of kind 2 is
// consumed on the way. `*d` refers to the handle until the next read.
QX_RESULT NextMessage(QX_MSGQUEUE& q, biblkovra::Delivery* d) {
  for (;;) {
    Unit u;
    if (const QX_RESULT rc = ReceiveUnit(q, &u); rc != QX_OK) return rc;
    *d = q.reassembler->Take(u.sender(), Bytes(q.unit.data(), u.length), u.oversize);
    if (d->result == QX_CONTINUE) continue;
    if (d->result == QX_OK && d->kind == QX_MSGQUEUE_CONTROL2) continue;
    return d->result;
  }
}

// ---- Writing -----------------------------------------------------------------------------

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

// Sends one message of `kind`. A message that went out in part leaves the handle broken: the
// reader holds the start of a message this writer can never finish.
QX_RESULT Send(QX_MSGQUEUE* q, std::uint32_t kind, const void* message, std::size_t length) {
  const std::lock_guard<std::mutex> hold(q->lock);
  if (q->broken) return QX_ECONNRESET;
  int fd = q->fd.get();
  bool partial = false;
  const QX_RESULT rc =
      biblkovra::SendPieces(q->rules, &q->piece_size, kind,
                            Bytes(static_cast<const std::uint8_t*>(message), length),
                            {SendUnit, &fd}, &partial);
  if (partial) q->broken = true;
  return rc;
}

// ---- Handles -----------------------------------------------------------------------------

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

// Binds the reader's name. A sender check asks for credentials before the name exists, so
// that every datagram the reader ever gets carries them.
QX_RESULT BindReader(int fd, const biblkovra::QueueAddress& address, bool credentials) {
  const int on = 1;
  if (credentials && ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return Fail("setsockopt");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    return Fail("bind");
  }
  return SetReadWait(fd, kFirstReadWaitUs);
}

QX_RESULT OpenSide(int role, QX_MSGQUEUE** queue, const char* name, std::uint32_t flags,
                   const QX_MSGQUEUE_SENDERS* senders = nullptr) {
  if (queue == nullptr) return QX_EINVAL;
  *queue = nullptr;
  if (senders != nullptr && (senders->uid_count > QX_MSGQUEUE_MAX_IDS ||
                             senders->gid_count > QX_MSGQUEUE_MAX_IDS)) {
    return QX_EINVAL;
  }
  std::unique_ptr<QX_MSGQUEUE> q;
  biblkovra::QueueAddress address{};
  if (QX_RESULT rc = NewQueue(role, name, flags, &q, &address); rc != QX_OK) return rc;
  if (senders != nullptr) {
    q->check_senders = true;
    q->senders = *senders;
  }
  const QX_RESULT rc = role == kReader ? BindReader(q->fd.get(), address, q->check_senders)
                                       : ConnectWriter(q->fd.get(), address);
  if (rc != QX_OK) return rc;
  q->marker = kMarker;
  *queue = q.release();  // the caller's until QX_MsgQueueClose
  return QX_OK;
}

}  // namespace

QX_RESULT QX_MsgQueueCreate(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags) {
  return OpenSide(kReader, queue, name, flags);
}

QX_RESULT QX_MsgQueueCreateEx(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags,
                              const QX_MSGQUEUE_SENDERS* senders) {
  return OpenSide(kReader, queue, name, flags, senders);
}

QX_RESULT QX_MsgQueueRefusals(QX_MSGQUEUE* queue, QX_MSGQUEUE_REFUSALS* out) {
  if (!Valid(queue) || out == nullptr) return QX_EINVAL;
  if (queue->role != kReader) return QX_EOPNOTSUPP;
  out->count = queue->refused.load(std::memory_order_acquire);
  out->uid = queue->refused_uid.load(std::memory_order_relaxed);
  out->gid = queue->refused_gid.load(std::memory_order_relaxed);
  out->pid = queue->refused_pid.load(std::memory_order_relaxed);
  return QX_OK;
}

QX_RESULT QX_MsgQueueOpen(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags) {
  return OpenSide(kWriter, queue, name, flags);
}

QX_RESULT QX_MsgQueueRead(QX_MSGQUEUE* queue, void* buf, std::size_t size, std::size_t* length) {
  if (!Valid(queue) || length == nullptr || (buf == nullptr && size > 0)) return QX_EINVAL;
  *length = 0;
  if (queue->role != kReader) return QX_EOPNOTSUPP;
  const std::lock_guard<std::mutex> hold(queue->lock);
  biblkovra::Delivery d{};
  if (const QX_RESULT rc = NextMessage(*queue, &d); rc != QX_OK) return rc;
  if (d.kind == QX_MSGQUEUE_CONTROL1) return QX_NEGREQUEST;
  const std::size_t n = std::min(d.message.size(), size);
  if (n > 0) std::memcpy(buf, d.message.data(), n);
  *length = n;
  return n == d.message.size() ? QX_OK : QX_EMSGSIZE;  // the rest of a long message is lost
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

QX_RESULT QX_MsgQueueShutdown(QX_MSGQUEUE* queue) {
  if (!Valid(queue)) return QX_EINVAL;
  if (queue->role != kReader) return QX_EOPNOTSUPP;
  // No lock: a read holds it while it waits. The flag is set before the call that wakes the
  // reader; a read may end as soon as the flag is set (an empty unit from a writer without an
  // address counts as the end then), so the caller must not close the handle until this
  // returns (msg_queue.h).
  queue->shut.store(true, std::memory_order_release);
  const int fd = queue->fd.get();
  if (::shutdown(fd, SHUT_RD) != 0) return Fail("shutdown");
  return QX_OK;
}

QX_RESULT QX_MsgQueueClose(QX_MSGQUEUE* queue) {
  if (!Valid(queue)) return QX_EINVAL;
  const std::unique_ptr<QX_MSGQUEUE> owned(queue);
  owned->marker = 0;
  return owned->fd.Close();
}
