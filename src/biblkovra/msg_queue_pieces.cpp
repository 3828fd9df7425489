#include "biblkovra/msg_queue_pieces.h"

#include <algorithm>
#include <new>

namespace biblkovra {

namespace {

using Header = std::array<std::uint8_t, kPieceHeader>;

constexpr Header PieceHeader(std::uint8_t type) {
  return {kPieceMagic[0], kPieceMagic[1], kPieceMagic[2], type};
}

bool StartsWith(Bytes bytes, Bytes prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Hands one unit to the transport and counts it.
QX_RESULT SendUnit(const UnitSender& s, Bytes head, Bytes body, std::size_t* sent) {
  const QX_RESULT rc = s.send(s.context, head, body);
  if (rc == QX_OK) ++*sent;
  return rc;
}

QX_RESULT SendNewFormat(std::size_t piece, std::uint32_t kind, Bytes message, const UnitSender& s,
                        std::size_t* sent) {
  if (kind != kKindData) {
    const Header h = PieceHeader(kind == kKindControl1 ? kPieceControl1 : kPieceControl2);
    return SendUnit(s, h, {}, sent);
  }
  const std::size_t part = piece - kPieceHeader;
  for (;;) {  // an empty message still goes out, as one empty last piece
    const std::size_t n = std::min(part, message.size());
    const bool last = n == message.size();
    const Header h = PieceHeader(last ? kPieceLast : kPieceMore);
    if (const QX_RESULT rc = SendUnit(s, h, message.first(n), sent); rc != QX_OK) return rc;
    if (last) return QX_OK;
    message = message.subspan(n);
  }
}

// Old format: the caller has made sure that a message longer than `piece` may be split.
QX_RESULT SendOldFormat(std::size_t piece, Bytes message, const UnitSender& s, std::size_t* sent) {
  if (message.size() <= piece) return SendUnit(s, {}, message, sent);
  const std::size_t c = piece - kContinuation.size();
  std::size_t offset = 2;  // bytes 0 and 1 travel in the last unit
  while (message.size() - offset > c) {
    if (const QX_RESULT rc = SendUnit(s, kContinuation, message.subspan(offset, c), sent);
        rc != QX_OK) {
      return rc;
    }
    offset += c;
  }
  // Bytes 0 and 1 with the tail: two spans of one unit, so the tail is not copied.
  std::array<std::uint8_t, 2> first = {message[0], message[1]};
  return SendUnit(s, first, message.subspan(offset), sent);
}

bool KnownKind(std::uint32_t kind) {
  return kind == kKindData || kind == kKindControl1 || kind == kKindControl2;
}

}  // namespace

QX_RESULT SendPieces(PieceRules rules, std::size_t* piece_size, std::uint32_t kind, Bytes message,
                     UnitSender sender, bool* partial) {
  if (piece_size == nullptr || partial == nullptr || sender.send == nullptr ||
      *piece_size < kSmallestPiece || *piece_size > kQueueUnit || !KnownKind(kind)) {
    return QX_EINVAL;
  }
  *partial = false;
  if (!rules.headers && kind != kKindData) return QX_ENOSYS;
  if (message.size() > kQueueMaxMessage) return QX_EMSGSIZE;
  if (!rules.headers && rules.split && StartsWith(message, kContinuation)) return QX_EINVAL;
  for (;;) {
    if (!rules.headers && !rules.split && message.size() > *piece_size) return QX_EMSGSIZE;
    std::size_t sent = 0;
    const QX_RESULT rc = rules.headers ? SendNewFormat(*piece_size, kind, message, sender, &sent)
                                       : SendOldFormat(*piece_size, message, sender, &sent);
    if (rc != QX_EMSGSIZE || sent > 0 || *piece_size / 2 < kSmallestPiece) {
      *partial = rc != QX_OK && sent > 0;
      return rc;
    }
    *piece_size /= 2;  // the platform takes smaller units only: try again with half the size
  }
}

// ---- Reassembly ---------------------------------------------------------------------------

struct Reassembler::Partial {
  std::array<std::uint8_t, kMaxSender> sender{};
  std::size_t sender_length = 0;
  qxpr::Buffer data;           // the parts so far; wiped when released
  std::size_t total = 0;       // their length
  QX_RESULT dropping = QX_OK;  // once the message is dropped: what to report at its end
  std::uint64_t touched = 0;   // when the sender was last heard from

  Bytes key() const { return {sender.data(), sender_length}; }
  bool collecting() const { return dropping == QX_OK; }

  void StartDropping(QX_RESULT why) {
    dropping = why;
    QX_BufferRelease(data.get());
  }
};

Reassembler::Reassembler(PieceRules rules) noexcept : rules_(rules) {}

Reassembler::~Reassembler() = default;

Reassembler::Piece Reassembler::Classify(Bytes unit, std::uint32_t* kind, Bytes* part) const {
  *kind = kKindData;
  if (!rules_.headers) {  // old format, joining
    if (unit.size() >= kContinuation.size() && StartsWith(unit, kContinuation)) {
      *part = unit.subspan(kContinuation.size());
      return Piece::kMore;
    }
    *part = unit;
    return Piece::kFinal;
  }
  if (unit.size() < kPieceHeader || !StartsWith(unit, kPieceMagic)) return Piece::kMalformed;
  *part = unit.subspan(kPieceHeader);
  switch (unit[3]) {
    case kPieceMore:
      return Piece::kMore;
    case kPieceLast:
      return Piece::kFinal;
    case kPieceControl1:
      *kind = kKindControl1;
      return Piece::kFinal;
    case kPieceControl2:
      *kind = kKindControl2;
      return Piece::kFinal;
    default:
      return Piece::kMalformed;
  }
}

Reassembler::Partial* Reassembler::Find(Bytes sender) {
  for (const auto& p : partials_) {
    if (std::ranges::equal(p->key(), sender)) return p.get();
  }
  return nullptr;
}

void Reassembler::Drop(Partial* p) {
  const auto it = std::ranges::find_if(partials_, [p](const auto& q) { return q.get() == p; });
  if (it == partials_.end()) return;
  std::swap(*it, partials_.back());
  partials_.pop_back();  // releases (and wipes) its data
}

// Keeps the table within its bounds before a sender is added: the collecting sender heard from
// least recently starts dropping its message, and the dropping sender heard from least
// recently is forgotten.
void Reassembler::MakeRoom() {
  const auto count = [this](bool collecting) {
    return static_cast<std::size_t>(std::ranges::count_if(
        partials_, [collecting](const auto& p) { return p->collecting() == collecting; }));
  };
  const auto oldest = [this](bool collecting) {
    Partial* found = nullptr;
    for (const auto& p : partials_) {
      if (p->collecting() == collecting && (found == nullptr || p->touched < found->touched)) {
        found = p.get();
      }
    }
    return found;
  };
  if (count(true) >= kMaxCollecting) oldest(true)->StartDropping(QX_EMSGSIZE);
  if (count(false) > kMaxDropping) Drop(oldest(false));
}

Reassembler::Partial* Reassembler::Start(Bytes sender) {
  MakeRoom();
  try {
    auto p = std::make_unique<Partial>();
    std::ranges::copy(sender, p->sender.begin());
    p->sender_length = sender.size();
    partials_.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return partials_.back().get();
}

Delivery Reassembler::More(Bytes sender, Bytes part, bool oversize) {
  Partial* p = Find(sender);
  if (p == nullptr) p = Start(sender);
  if (p == nullptr) return {QX_EMSGSIZE, kKindData, {}};  // no memory to follow the message
  p->touched = clock_;
  if (!p->collecting()) return {QX_CONTINUE, kKindData, {}};
  if (oversize || part.size() > kQueueMaxMessage - p->total ||
      QX_BufferAppend(p->data.get(), part.data(), part.size()) != QX_OK) {
    p->StartDropping(QX_EMSGSIZE);
    return {QX_CONTINUE, kKindData, {}};
  }
  p->total += part.size();
  return {QX_CONTINUE, kKindData, {}};
}

Delivery Reassembler::Final(Bytes sender, Bytes unit, std::uint32_t kind, Bytes part,
                            bool oversize) {
  Partial* p = Find(sender);
  if (p != nullptr && !p->collecting()) {
    const QX_RESULT why = p->dropping;
    Drop(p);
    return {why, kKindData, {}};
  }
  if (oversize) {
    if (p != nullptr) Drop(p);
    return {QX_EMSGSIZE, kKindData, {}};
  }
  if (p == nullptr) return {QX_OK, kind, kind == kKindData ? part : Bytes{}};
  return Joined(p, unit, part, kind);
}

// The end of a message that began with earlier units of the same sender.
Delivery Reassembler::Joined(Partial* p, Bytes unit, Bytes part, std::uint32_t kind) {
  if (kind != kKindData) {  // a control message: the parts before it carry nothing
    Drop(p);
    return {QX_OK, kind, {}};
  }
  const bool old = !rules_.headers;
  if (old && unit.size() < kContinuation.size()) {  // the last unit must bring bytes 0 and 1
    Drop(p);
    return {QX_EBADMSG, kKindData, {}};
  }
  const Bytes head = old ? unit.first(2) : Bytes{};
  const Bytes tail = old ? unit.subspan(2) : part;
  QX_BUFFER* data = p->data.get();
  QX_RESULT rc = tail.size() + head.size() > kQueueMaxMessage - p->total ? QX_EMSGSIZE : QX_OK;
  if (rc == QX_OK) rc = QX_BufferAppend(data, tail.data(), tail.size());
  if (rc == QX_OK && !head.empty()) rc = QX_BufferPrepend(data, head.data(), head.size());
  if (rc == QX_OK) rc = QX_BufferSwap(data, joined_.get());
  Drop(p);
  if (rc != QX_OK) return {QX_EMSGSIZE, kKindData, {}};
  return {QX_OK, kKindData, joined_.used()};
}

Delivery Reassembler::Take(Bytes sender, Bytes unit, bool oversize) {
  QX_BufferRelease(joined_.get());  // the previous message is no longer handed out
  ++clock_;
  sender = sender.first(std::min(sender.size(), kMaxSender));
  if (!rules_.headers && !rules_.split) {  // every unit is a whole message
    if (oversize) return {QX_EMSGSIZE, kKindData, {}};
    return {QX_OK, kKindData, unit};
  }
  std::uint32_t kind = kKindData;
  Bytes part;
  switch (Classify(unit, &kind, &part)) {
    case Piece::kMore:
      return More(sender, part, oversize);
    case Piece::kFinal:
      return Final(sender, unit, kind, part, oversize);
    case Piece::kMalformed:
      break;
  }
  if (Partial* p = Find(sender); p != nullptr) Drop(p);
  return {oversize ? QX_EMSGSIZE : QX_EBADMSG, kKindData, {}};
}

}  // namespace biblkovra
