// Arbitrary datagrams to a queue reader, in both wire formats.
//
// Input: a control byte (bits 0-1: format, 0 and 3 new, 1 old joining, 2 old whole; bit 2: read
// with a 7-byte buffer; bit 3: also cut the rest of the input as one message), then units,
// each a header byte (bits 0-1: which of three senders; bit 2: pad the unit past the largest
// unit), a length byte and that many bytes.
//
// Every unit is sent from its sender's socket to a real reader queue and also handed to a bare
// reassembler, the model: the queue must give exactly the model's results (same codes, same
// bytes), never block and never touch memory outside its buffers (the sanitizers watch that).
// At the end of an input each sender ends whatever it left open, so every input starts from
// the same state. The cut message must come back whole from the model.
//
// A reader's socket holds only a few datagrams, and units that complete nothing stay there
// until a read; so before too many are in flight, the harness ends a sender's message (in the
// queue and in the model alike), as a well-behaved writer soon would.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "biblkovra/msg_queue.h"
#include "biblkovra/msg_queue_address.h"
#include "biblkovra/msg_queue_pieces.h"
#include "qxpr/environment.h"

namespace {

using biblkovra::Bytes;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kSenders = 3;
constexpr std::size_t kSmallBuffer = 7;
constexpr int kMaxInFlight = 8;  // below the platform's default queue length of 10

struct Format {
  const char* name;
  std::uint32_t flags;
  biblkovra::PieceRules rules;
};

constexpr Format kFormats[] = {
    {"fuzz/new", QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_PIECES, {true, true}},
    {"fuzz/joined", QX_MSGQUEUE_MAILSLOT | QX_MSGQUEUE_JOIN, {false, true}},
    {"fuzz/whole", QX_MSGQUEUE_MAILSLOT, {false, false}},
};

// One reader queue per format and three bound sender sockets, for the life of the process.
struct Rig {
  QX_MSGQUEUE* reader = nullptr;
  std::array<int, kSenders> senders{};
  biblkovra::Reassembler model;
  int in_flight = 0;  // units sent since the reader last returned

  explicit Rig(const Format& f) : model(f.rules) {
    Check(QX_MsgQueueCreate(&reader, f.name, f.flags) == QX_OK);
    biblkovra::PlatformName platform{};
    biblkovra::QueueAddress address{};
    Check(biblkovra::QueueAddressFor(f.name, &platform, &address) == QX_OK);
    for (int& fd : senders) {
      fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const sockaddr_un autobind{AF_UNIX, {}};
      Check(::bind(fd, reinterpret_cast<const sockaddr*>(&autobind), sizeof(sa_family_t)) == 0);
      Check(::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) ==
            0);
    }
  }
};

Rig& RigFor(int format) {
  static const bool named = [] {
    const std::string ns = "fz" + std::to_string(::getpid());
    return QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()) == QX_OK;
  }();
  Check(named);
  static Rig rigs[] = {Rig(kFormats[0]), Rig(kFormats[1]), Rig(kFormats[2])};
  return rigs[format];
}

std::vector<std::uint8_t>& ReadBuffer() {
  static std::vector<std::uint8_t> buf(biblkovra::kQueueMaxMessage + 1);
  return buf;
}

// Sends `unit` from sender `s` and checks that the queue gives what the model gives.
void Deliver(Rig& rig, int s, Bytes unit, bool small) {
  Check(::send(rig.senders[s], unit.data(), unit.size(), 0) == static_cast<ssize_t>(unit.size()));
  ++rig.in_flight;
  // The model sees what the reader keeps of the unit: an oversize unit is cut.
  const bool oversize = unit.size() > biblkovra::kQueueUnit;
  std::vector<std::uint8_t> sender_key;  // the model only needs senders to differ
  sender_key.push_back(static_cast<std::uint8_t>(s));
  const biblkovra::Delivery d = rig.model.Take(
      sender_key, unit.first(std::min(unit.size(), biblkovra::kQueueUnit)), oversize);
  if (d.result == QX_CONTINUE) return;
  if (d.result == QX_OK && d.kind == biblkovra::kKindControl2) return;  // consumed by the reader
  rig.in_flight = 0;

  std::vector<std::uint8_t>& buf = ReadBuffer();
  const std::size_t size = small ? kSmallBuffer : buf.size();
  std::size_t length = 12345;
  const QX_RESULT rc = QX_MsgQueueRead(rig.reader, buf.data(), size, &length);
  Check(length <= size);
  if (d.result != QX_OK) {
    Check(rc == d.result && length == 0);
  } else if (d.kind == biblkovra::kKindControl1) {
    Check(rc == QX_NEGREQUEST && length == 0);
  } else if (d.message.size() > size) {
    Check(rc == QX_EMSGSIZE && length == size);
    Check(std::memcmp(buf.data(), d.message.data(), size) == 0);
  } else {
    Check(rc == QX_OK && length == d.message.size());
    Check(length == 0 || std::memcmp(buf.data(), d.message.data(), length) == 0);
  }
}

// A unit that ends a message in format `f` (and so always gives the reader a result).
Bytes EndUnit(const Format& f) {
  static constexpr std::uint8_t kLast[] = {0xFE, 0xFF, 0xFD, 0xFA};
  static constexpr std::uint8_t kWhole[] = {0, 0};
  return f.rules.headers ? Bytes(kLast) : Bytes(kWhole);
}

// Ends every sender's open message, so that the next input starts from nothing pending.
void Settle(Rig& rig, const Format& f, bool small) {
  for (int s = 0; s < kSenders; ++s) Deliver(rig, s, EndUnit(f), small);
  Check(rig.model.pending() == 0 && rig.in_flight == 0);
}

QX_RESULT Collect(void* context, Bytes head, Bytes body) {
  auto& units = *static_cast<std::vector<std::vector<std::uint8_t>>*>(context);
  std::vector<std::uint8_t> u(head.begin(), head.end());
  u.insert(u.end(), body.begin(), body.end());
  units.push_back(std::move(u));
  return QX_OK;
}

// Whatever a writer cuts, a reader of the same format joins back to the same message.
void CheckRoundTrip(const Format& f, Bytes message, std::size_t piece) {
  std::vector<std::vector<std::uint8_t>> units;
  bool partial = false;
  const QX_RESULT rc = biblkovra::SendPieces(f.rules, &piece, biblkovra::kKindData, message,
                                             {Collect, &units}, &partial);
  if (rc != QX_OK) {
    Check(!f.rules.headers && units.empty());  // the old format refuses some messages
    return;
  }
  biblkovra::Reassembler join(f.rules);
  biblkovra::Delivery d{};
  for (const auto& u : units) {
    Check(u.size() <= piece);
    d = join.Take({}, u, false);
  }
  Check(d.result == QX_OK && std::ranges::equal(d.message, message));
  Check(join.pending() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int format = (data[0] & 0x03) == 3 ? 0 : data[0] & 0x03;
  const Format& f = kFormats[format];
  const bool small = (data[0] & 0x04) != 0;
  Bytes in(data + 1, size - 1);
  if ((data[0] & 0x08) != 0 && !in.empty()) {
    CheckRoundTrip(f, in.subspan(1), biblkovra::kSmallestPiece + in[0] * 61u);
  }

  Rig& rig = RigFor(format);
  std::vector<std::uint8_t> padded;
  while (in.size() >= 2) {
    const std::uint8_t header = in[0];
    const std::size_t n = std::min<std::size_t>(in[1], in.size() - 2);
    Bytes unit = in.subspan(2, n);
    in = in.subspan(2 + n);
    if ((header & 0x04) != 0) {
      padded.assign(unit.begin(), unit.end());
      padded.resize(biblkovra::kQueueUnit + 1 + n, 0xA5);
      unit = padded;
    }
    const int s = (header & 0x03) % kSenders;
    if (rig.in_flight >= kMaxInFlight) Deliver(rig, s, EndUnit(f), small);
    Deliver(rig, s, unit, small);
  }
  Settle(rig, f, small);
  return 0;
}
