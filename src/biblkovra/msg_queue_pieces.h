// The two wire formats of the local message queues: how a message is cut into units (one
// datagram each, at most 16 384 bytes) and how a reader puts the units together again.
//
// New format (every unit carries a 4-byte piece header):
//   FE FF FD, then the piece type: FA last (or only) piece of a data message, FB a piece that
//   more pieces follow, FC control message of kind 1, FD control message of kind 2; then the
//   piece's part of the message (at most the piece size less 4 bytes). A message is zero or
//   more FB pieces and one FA, FC or FD piece; its kind is that of the last piece.
// Old format (no headers): a message of up to one piece size is one unit holding exactly the
//   message. A longer one (writers that may split) goes out as continuation units "FF FF" +
//   the next bytes from offset 2 on, and a last unit made of message bytes 0 and 1 followed by
//   the bytes after the continuations. A reader that joins takes every unit of at least 2
//   bytes beginning with FF FF as a continuation.
//
// A reader keeps the unfinished message of each sender apart (senders are told apart by the
// address their socket is bound to), so concurrent writers that split never mix their pieces.
// Pure byte work: no sockets here, so the fuzz target and the tests drive it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace biblkovra {

using Bytes = std::span<const std::uint8_t>;

// The largest unit (datagram), which is also the piece size a writer starts with.
inline constexpr std::size_t kQueueUnit = 16384;
// A writer halves its piece size when the platform refuses a unit as too long, down to this.
inline constexpr std::size_t kSmallestPiece = 256;
// The largest message a queue carries, split or not; longer ones are refused on both sides.
inline constexpr std::size_t kQueueMaxMessage = std::size_t{1} << 20;

inline constexpr std::array<std::uint8_t, 3> kPieceMagic = {0xFE, 0xFF, 0xFD};
inline constexpr std::size_t kPieceHeader = 4;
inline constexpr std::array<std::uint8_t, 2> kContinuation = {0xFF, 0xFF};

enum : std::uint8_t {
  kPieceLast = 0xFA,
  kPieceMore = 0xFB,
  kPieceControl1 = 0xFC,
  kPieceControl2 = 0xFD,
};

// Message kinds: a data message and the two control messages (the numbers callers pass to
// QX_MsgQueueWriteControl).
enum : std::uint32_t {
  kKindData = 0,
  kKindControl1 = 4096,
  kKindControl2 = 8192,
};

// Which format a side speaks. `split`: a writer may split an old-format message longer than
// its piece size; a reader joins old-format continuations. The new format always splits.
struct PieceRules {
  bool headers;
  bool split;
};

// Hands one unit, `head` followed by `body`, to the transport: QX_OK or its failure.
struct UnitSender {
  QX_RESULT (*send)(void* context, Bytes head, Bytes body);
  void* context;
};

// Sends `message` of `kind` as units of at most `*piece_size` bytes. When the first unit is
// refused with QX_EMSGSIZE, the piece size is halved (not below kSmallestPiece) and the whole
// message is sent again; the smaller size stays for later messages. `*partial` tells, on
// failure, whether some units went out (the reader then holds the start of a message this
// sender will never finish).
//   QX_EMSGSIZE  longer than kQueueMaxMessage, or an old-format message longer than a piece
//                without `split`, or still refused at the smallest piece size
//   QX_ENOSYS    a control message in the old format
//   QX_EINVAL    an unknown kind; an old-format message that begins with FF FF when the
//                writer splits (a joining reader would take it for a continuation)
//   otherwise the transport's failure
QX_RESULT SendPieces(PieceRules rules, std::size_t* piece_size, std::uint32_t kind, Bytes message,
                     UnitSender sender, bool* partial);

// What a unit taken in by a Reassembler gave.
struct Delivery {
  // QX_OK: a whole message of `kind` is in `message`. QX_CONTINUE: nothing to hand out yet.
  // QX_EBADMSG: a unit broke the format; the sender's unfinished message is dropped.
  // QX_EMSGSIZE: a message ended that was dropped for its size (a unit above kQueueUnit, a
  // message above kQueueMaxMessage) or because its sender was pushed out of the table.
  QX_RESULT result;
  std::uint32_t kind;
  Bytes message;  // valid until the next Take
};

// Puts units together into messages, per sender.
class Reassembler {
 public:
  // At most this many senders may have a message under way (and this many more may be
  // remembered as dropping one); the sender heard from least recently gives way.
  static constexpr std::size_t kMaxCollecting = 64;
  static constexpr std::size_t kMaxDropping = 256;
  static constexpr std::size_t kMaxSender = 108;

  explicit Reassembler(PieceRules rules) noexcept;
  ~Reassembler();
  Reassembler(const Reassembler&) = delete;
  Reassembler& operator=(const Reassembler&) = delete;

  // Takes the unit `unit` from `sender` (the sender's bound address; empty when it has none:
  // all such senders count as one). `oversize` marks a unit that was longer than kQueueUnit,
  // of which `unit` holds the first bytes only.
  Delivery Take(Bytes sender, Bytes unit, bool oversize);

  // Senders with a message under way or being dropped.
  std::size_t pending() const noexcept { return partials_.size(); }

 private:
  struct Partial;
  enum class Piece { kMore, kFinal, kMalformed };

  Piece Classify(Bytes unit, std::uint32_t* kind, Bytes* part) const;
  Partial* Find(Bytes sender);
  Partial* Start(Bytes sender);
  void Drop(Partial* p);
  void MakeRoom();
  Delivery More(Bytes sender, Bytes part, bool oversize);
  Delivery Final(Bytes sender, Bytes unit, std::uint32_t kind, Bytes part, bool oversize);
  Delivery Joined(Partial* p, Bytes unit, Bytes part, std::uint32_t kind);

  PieceRules rules_;
  std::vector<std::unique_ptr<Partial>> partials_;
  qxpr::Buffer joined_;  // the last message put together from several units
  std::uint64_t clock_ = 0;
};

}  // namespace biblkovra
