// Local message queues: named, one-directional, message-oriented queues between processes of
// one machine.
//
// A queue has one reader, which creates it and owns its name while the handle lives, and any
// number of writers, which open it by name. Every message written arrives whole at the reader;
// messages longer than a unit (16 384 bytes) are cut into pieces and put together again. The
// transport is a Unix-domain datagram socket in the abstract namespace, at the address
// described in "biblkovra/msg_queue_address.h"; the piece formats are those of
// "biblkovra/msg_queue_pieces.h". docs/queues.md has everything a peer needs.
//
// A handle is used by one thread at a time; callers that share a writer between threads hold
// their own lock around open, write and close. Failing platform calls are converted and traced
// with category "biblkovra/msgqueue".
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxpr/result.h"

struct QX_MSGQUEUE;  // one open side of a queue; the caller's until QX_MsgQueueClose

// Open flags.
enum : std::uint32_t {
  QX_MSGQUEUE_MAILSLOT = 0x01,  // the queue transport; every queue sets it
  QX_MSGQUEUE_JOIN = 0x02,      // old format: the reader puts split messages together
  QX_MSGQUEUE_SPLIT = 0x04,     // old format: the writer may split a message over a unit
  QX_MSGQUEUE_PIECES = 0x40,    // new format: every unit carries a piece header
};

// Control message kinds of QX_MsgQueueWriteControl.
enum : std::uint32_t {
  QX_MSGQUEUE_CONTROL1 = 4096,  // read as QX_NEGREQUEST
  QX_MSGQUEUE_CONTROL2 = 8192,  // consumed by the reader
};

// Who may send to a reader: a sender whose user id, as the platform vouches for it with each
// datagram, is one of `uids`, or whose group id is one of `gids`. Unused entries are ignored.
inline constexpr std::size_t QX_MSGQUEUE_MAX_IDS = 4;
struct QX_MSGQUEUE_SENDERS {
  std::uint32_t uids[QX_MSGQUEUE_MAX_IDS];
  std::size_t uid_count;
  std::uint32_t gids[QX_MSGQUEUE_MAX_IDS];
  std::size_t gid_count;
};

// What a reader with a sender check has refused since it was created: how many datagrams, and
// the ids and process of the last sender refused (all zero while none was).
struct QX_MSGQUEUE_REFUSALS {
  std::uint64_t count;
  std::uint32_t uid;
  std::uint32_t gid;
  std::int32_t pid;
};

// The category failing platform calls are traced with.
inline constexpr char QX_MSGQUEUE_TRACE_CATEGORY[] = "biblkovra/msgqueue";

// Creates the reader side of queue `name` with open `flags` (QX_MSGQUEUE_MAILSLOT and either
// QX_MSGQUEUE_PIECES or, for the old format, optionally QX_MSGQUEUE_JOIN) and stores the
// handle in `*queue` (null on failure). The first read after creation may wait 200 ms, then
// reads wait without limit.
//   QX_EINVAL        null arguments, unknown flags or no QX_MSGQUEUE_MAILSLOT, a bad name
//                    (empty, containing < > " : | ? *, or over 64 characters as a platform name)
//   QX_EADDRINUSE    another reader owns the queue
//   QX_ENAMETOOLONG  the address does not fit (KOVRA_MAILSLOT_NS too long)
//   QX_ENOMEM, or the converted failure of the platform
QX_RESULT QX_MsgQueueCreate(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags);

// QX_MsgQueueCreate for a reader that takes datagrams only from `senders` (copied; null: from
// anyone, as QX_MsgQueueCreate). The platform attaches the sender's credentials to every
// datagram from the moment the queue exists; a datagram of anyone else (or one that comes
// without credentials) is dropped before its bytes are looked at, counted, and answered by the
// read with QX_EACCES (no data); a sender's unfinished message is left as it was. Results as
// for create; QX_EINVAL also for more than QX_MSGQUEUE_MAX_IDS ids of a kind.
QX_RESULT QX_MsgQueueCreateEx(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags,
                              const QX_MSGQUEUE_SENDERS* senders);

// Copies what the reader `queue` has refused into `*out`. May be called from any thread, also
// while another one reads. QX_EINVAL for a null argument or a closed handle, QX_EOPNOTSUPP for
// a writer.
QX_RESULT QX_MsgQueueRefusals(QX_MSGQUEUE* queue, QX_MSGQUEUE_REFUSALS* out);

// Opens a writer side on the existing queue `name`; `flags` as for create, with
// QX_MSGQUEUE_SPLIT in place of QX_MSGQUEUE_JOIN for the old format.
//   QX_ENOENT while no reader has created the queue (callers retry); the other results as for
//   create.
QX_RESULT QX_MsgQueueOpen(QX_MSGQUEUE** queue, const char* name, std::uint32_t flags);

// Waits for the next whole message and copies it to `buf` (`size` bytes; the caller's), its
// length in `*length`.
//   QX_OK           the message
//   QX_EMSGSIZE     it was longer than `size`: `buf` holds its first `size` bytes, `*length`
//                   is `size`, the rest is dropped; also (with `*length` 0) for a message
//                   dropped on the way because a unit or the whole exceeded the limits
//   QX_NEGREQUEST   a control message of kind 1 arrived (no data, `*length` 0); control
//                   messages of kind 2 are consumed without returning
//   QX_EBADMSG      a unit broke the piece format; the sender's unfinished message is dropped
//   QX_EACCES       (QX_MsgQueueCreateEx) a datagram of a sender not allowed was dropped
//   QX_ESHUTDOWN    QX_MsgQueueShutdown stopped the queue and nothing queued is left
//   QX_EOPNOTSUPP   `queue` is a writer
//   QX_EINVAL       null `queue` or `length`, null `buf` with a size
//   otherwise the converted failure of the platform
QX_RESULT QX_MsgQueueRead(QX_MSGQUEUE* queue, void* buf, std::size_t size, std::size_t* length);

// Sends the `length` bytes at `message` (the caller keeps them) as one message.
//   QX_OK
//   QX_EMSGSIZE     over 1 MiB, or (old format without QX_MSGQUEUE_SPLIT) over one unit
//   QX_EINVAL       null `queue`, null `message` with a length; in the old format with
//                   splitting, a message beginning with FF FF (a joining reader would take it
//                   for a continuation)
//   QX_EOPNOTSUPP   `queue` is a reader
//   QX_ECONNRESET   the platform took part of a unit, or an earlier message went out in part
//                   on this handle: close it and open the queue again
//   QX_ECONNREFUSED / QX_ENOTCONN  the reader went away: close, open again, retry
//   QX_ETIMEDOUT    the reader took nothing for 5 seconds (its queue stayed full)
//   otherwise the converted failure of the platform
QX_RESULT QX_MsgQueueWrite(QX_MSGQUEUE* queue, const void* message, std::size_t length);

// Sends an empty control message of `kind` (QX_MSGQUEUE_CONTROL1 or QX_MSGQUEUE_CONTROL2).
// QX_EINVAL for another kind; QX_ENOSYS on an old-format queue (it has no control messages);
// otherwise as QX_MsgQueueWrite.
QX_RESULT QX_MsgQueueWriteControl(QX_MSGQUEUE* queue, std::uint32_t kind);

// Stops the reader `queue` taking messages, at once and for good: from now on every writer's
// send to it fails with QX_EPIPE (a writer's open still succeeds until the reader closes the
// handle, QX_ENOENT after that). Units already queued are still read; once they are taken,
// every read answers QX_ESHUTDOWN, also a read already waiting in another thread, which wakes.
// May be called from any thread while another reads; the handle stays the reader's to close,
// but not before this call has returned: a read may end (QX_ESHUTDOWN) while the call still
// uses the handle, so the caller orders the reader's close after it (basico::CanalFila holds
// one lock around both).
// (After the call an empty unit from a writer without an address counts as the end too.)
//   QX_OK; QX_EINVAL for a null or closed handle; QX_EOPNOTSUPP for a writer; otherwise the
//   converted failure of the platform.
QX_RESULT QX_MsgQueueShutdown(QX_MSGQUEUE* queue);

// Closes the socket, wipes and frees the handle (whatever the result, it is gone). Every step
// is done; the first failure is returned. QX_EINVAL for a null handle.
QX_RESULT QX_MsgQueueClose(QX_MSGQUEUE* queue);
