/*
 * Drives SendPieces and Reassembler directly on bytes, with no sockets. A Recorder plays the
 * transport: it collects each unit a writer hands over, and it can refuse units by size or fail
 * them from a given count on. The tests then check the exact layout of the units, their reassembly
 * per sender, and how the reader reports broken, oversize and pushed-out messages. SendAll starts
 * every call at a fresh kQueueUnit piece size unless a test passes its own, so a halving seen in
 * one send does not carry into the next.
 */
#include "biblkovra/msg_queue_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace biblkovra {
namespace {

using Unit = std::vector<std::uint8_t>;

// These are the three sides a test can take: the new format (which always splits), the old format
// that splits and joins, and the old format that only sends and takes whole units.
constexpr PieceRules kNew{true, true};
constexpr PieceRules kOldSplit{false, true};
constexpr PieceRules kOldWhole{false, false};

// Collects the units a writer sends; refuses units longer than `limit` with QX_EMSGSIZE and
// fails every unit from number `fail_at` on with QX_ECONNREFUSED.
struct Recorder {
  // Each accepted unit is stored with its header and body joined into one vector. Refused units
  // are not stored, so units.size() counts successful sends only.
  std::vector<Unit> units;
  std::size_t limit = kQueueUnit;
  std::size_t fail_at = SIZE_MAX;

  static QX_RESULT Send(void* context, Bytes head, Bytes body) {
    auto& r = *static_cast<Recorder*>(context);
    // The size check comes first, so a too-long unit is refused with QX_EMSGSIZE even past
    // fail_at; that refusal is what makes a writer halve its piece size. fail_at is compared with
    // the number of units already accepted, so fail_at = 1 lets exactly one unit through.
    if (head.size() + body.size() > r.limit) return QX_EMSGSIZE;
    if (r.units.size() >= r.fail_at) return QX_ECONNREFUSED;
    Unit u(head.begin(), head.end());
    u.insert(u.end(), body.begin(), body.end());
    r.units.push_back(std::move(u));
    return QX_OK;
  }
  UnitSender sender() { return {Send, this}; }
};

// A message whose bytes differ from one position to the next (and never start with FF FF).
Unit Pattern(std::size_t n, std::uint8_t seed = 0) {
  Unit m(n);
  // Each byte is (i*7+seed) mod 251, so no byte is ever 0xFF and a message cannot open with the
  // continuation mark. With seed 0 the bytes run 0, 7, 14, and so on.
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return m;
}

Unit Cat(std::initializer_list<Bytes> parts) {
  Unit u;
  for (const Bytes p : parts) u.insert(u.end(), p.begin(), p.end());
  return u;
}

QX_RESULT SendAll(PieceRules rules, Recorder* r, std::uint32_t kind, const Unit& message,
                  std::size_t* piece_size = nullptr, bool* partial = nullptr) {
  // The piece size is a fresh kQueueUnit unless the caller passes a pointer to its own, which is
  // then updated by halving.
  std::size_t size = kQueueUnit;
  bool part = false;
  return SendPieces(rules, piece_size != nullptr ? piece_size : &size, kind, message, r->sender(),
                    partial != nullptr ? partial : &part);
}

TEST(MsgQueuePieces, NewFormatCutsAtTheLargestPart) {
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::uint8_t, std::size_t>> pieces;  // type, part length
  };
  // 16380 is kQueueUnit less the 4-byte header, the largest part one piece can carry, and 40000 =
  // 16380 + 16380 + 7240. An empty message still goes out as one FA piece with no part.
  const Case cases[] = {
      {0, {{kPieceLast, 0}}},
      {16380, {{kPieceLast, 16380}}},
      {16381, {{kPieceMore, 16380}, {kPieceLast, 1}}},
      {32760, {{kPieceMore, 16380}, {kPieceLast, 16380}}},
      {40000, {{kPieceMore, 16380}, {kPieceMore, 16380}, {kPieceLast, 7240}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Recorder r;
    const Unit message = Pattern(c.length);
    ASSERT_EQ(SendAll(kNew, &r, kKindData, message), QX_OK);
    ASSERT_EQ(r.units.size(), c.pieces.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < r.units.size(); ++i) {
      const Unit& u = r.units[i];
      ASSERT_EQ(u.size(), kPieceHeader + c.pieces[i].second);
      // Each unit must open with the magic FE FF FD and the expected type byte, then carry the
      // next c.pieces[i].second bytes of the message, starting at offset.
      EXPECT_EQ(Unit(u.begin(), u.begin() + 4), (Unit{0xFE, 0xFF, 0xFD, c.pieces[i].first}));
      EXPECT_TRUE(std::equal(u.begin() + 4, u.end(), message.begin() + offset));
      offset += c.pieces[i].second;
    }
  }
}

TEST(MsgQueuePieces, ControlMessagesAreOneEmptyPiece) {
  for (const auto& [kind, type] :
       {std::pair{kKindControl1, kPieceControl1}, std::pair{kKindControl2, kPieceControl2}}) {
    Recorder r;
    ASSERT_EQ(SendAll(kNew, &r, kind, {}), QX_OK);
    // A control message is a bare 4-byte header whose type byte alone gives its kind.
    ASSERT_EQ(r.units, (std::vector<Unit>{{0xFE, 0xFF, 0xFD, type}}));
  }
  Recorder r;
  // Both refusals happen before any unit is sent, so the recorder stays empty: the old format has
  // no control pieces, and 4097 is neither data nor a known control kind.
  EXPECT_EQ(SendAll(kOldSplit, &r, kKindControl1, {}), QX_ENOSYS);
  EXPECT_EQ(SendAll(kNew, &r, 4097, {}), QX_EINVAL);
  EXPECT_TRUE(r.units.empty());
}

TEST(MsgQueuePieces, OldFormatContinuationsCarryTheFirstTwoBytesLast) {
  Recorder r;
  // 16384 bytes fit in one old-format unit, which then holds the message unchanged.
  const Unit exact = Pattern(16384);
  ASSERT_EQ(SendAll(kOldSplit, &r, kKindData, exact), QX_OK);
  ASSERT_EQ(r.units, std::vector<Unit>{exact});

  r.units.clear();
  const Unit m = Pattern(16385);
  ASSERT_EQ(SendAll(kOldSplit, &r, kKindData, m), QX_OK);
  ASSERT_EQ(r.units.size(), 2u);
  // For 16385 bytes, the continuation is FF FF plus bytes 2 to 16383 (16382 bytes, 16384 in all).
  // The last unit is bytes 0 and 1 plus the one remaining byte, 16384.
  EXPECT_EQ(r.units[0], Cat({kContinuation, Bytes(m).subspan(2, 16382)}));
  EXPECT_EQ(r.units[1], (Unit{m[0], m[1], m[16384]}));

  r.units.clear();
  // 2 + 2*16382 + 5 = 32771 bytes gives two full continuations, then a last unit of bytes 0 and 1
  // followed by the 5 trailing bytes.
  const Unit three = Pattern(2 + 2 * 16382 + 5);
  ASSERT_EQ(SendAll(kOldSplit, &r, kKindData, three), QX_OK);
  ASSERT_EQ(r.units.size(), 3u);
  EXPECT_EQ(r.units[2], Cat({Bytes(three).first(2), Bytes(three).subspan(2 + 2 * 16382)}));
}

TEST(MsgQueuePieces, OldFormatRefusals) {
  Recorder r;
  // Without split, a message longer than one piece is refused. With split, a message opening FF FF
  // is refused. Anything above kQueueMaxMessage is refused in every format.
  EXPECT_EQ(SendAll(kOldWhole, &r, kKindData, Pattern(16385)), QX_EMSGSIZE);
  EXPECT_EQ(SendAll(kOldWhole, &r, kKindData, Unit{0xFF, 0xFF, 1}), QX_OK);  // nobody joins
  EXPECT_EQ(SendAll(kOldSplit, &r, kKindData, Unit{0xFF, 0xFF, 1}), QX_EINVAL);
  EXPECT_EQ(SendAll(kNew, &r, kKindData, Pattern(kQueueMaxMessage + 1)), QX_EMSGSIZE);
  // Only the old-whole FF FF 1 message went out; the three refused sends recorded nothing.
  EXPECT_EQ(r.units.size(), 1u);
}

TEST(MsgQueuePieces, RefusedUnitsHalveThePieceSize) {
  for (const PieceRules rules : {kNew, kOldSplit}) {
    Recorder r;
    r.limit = 5000;  // the platform takes 4096-byte units, not 8192
    std::size_t piece = kQueueUnit;
    bool partial = true;
    const Unit m = Pattern(20000);
    ASSERT_EQ(SendAll(rules, &r, kKindData, m, &piece, &partial), QX_OK);
    // 16384 and 8192 are refused by the 5000-byte limit and 4096 passes. Each refusal hit the
    // first unit, so nothing was recorded before the successful resend and partial stays false.
    EXPECT_EQ(piece, 4096u);
    EXPECT_FALSE(partial);
    Reassembler join(rules);
    Delivery d{};
    // Feeding the recorded units in order rebuilds the original message; only the Delivery from
    // the last Take is checked.
    for (const Unit& u : r.units) d = join.Take({}, u, false);
    ASSERT_EQ(d.result, QX_OK);
    EXPECT_EQ(Unit(d.message.begin(), d.message.end()), m);
  }
  Recorder r;
  r.limit = 100;  // below the smallest piece: refused in the end
  std::size_t piece = kQueueUnit;
  // Every size from 16384 down to 256 is above the 100-byte limit, so the writer stops at
  // kSmallestPiece, reports QX_EMSGSIZE, and leaves the piece size at that floor.
  EXPECT_EQ(SendAll(kNew, &r, kKindData, Pattern(300), &piece), QX_EMSGSIZE);
  EXPECT_EQ(piece, kSmallestPiece);
}

TEST(MsgQueuePieces, AFailureAfterTheFirstUnitIsReportedAsPartial) {
  Recorder r;
  r.fail_at = 1;
  bool partial = false;
  // With fail_at = 1, the first of the three pieces goes out and the second fails, so the reader
  // would hold a started message.
  EXPECT_EQ(SendAll(kNew, &r, kKindData, Pattern(40000), nullptr, &partial), QX_ECONNREFUSED);
  EXPECT_TRUE(partial);
  r.units.clear();
  r.fail_at = 0;
  EXPECT_EQ(SendAll(kNew, &r, kKindData, Pattern(40000), nullptr, &partial), QX_ECONNREFUSED);
  // fail_at = 0 fails the very first unit. partial was true from the call above, so this also
  // shows the flag is rewritten on failure.
  EXPECT_FALSE(partial);
}

// Every length round-trips through both formats, with the units of two senders interleaved.
TEST(MsgQueuePieces, InterleavedSendersAreJoinedApart) {
  for (const PieceRules rules : {kNew, kOldSplit}) {
    for (const std::size_t n : {0u, 1u, 2u, 3u, 16380u, 16381u, 16382u, 16384u, 16385u, 50000u}) {
      SCOPED_TRACE(testing::Message() << rules.headers << " " << n);
      Recorder a, b;
      // The second message is 17 bytes longer, so for some lengths the two senders need different
      // unit counts.
      const Unit ma = Pattern(n, 1), mb = Pattern(n + 17, 2);
      ASSERT_EQ(SendAll(rules, &a, kKindData, ma), QX_OK);
      ASSERT_EQ(SendAll(rules, &b, kKindData, mb), QX_OK);
      Reassembler join(rules);
      const Unit sa{'a'}, sb{'b'};
      std::vector<Unit> got;
      // Units are fed round-robin (unit i of a, then unit i of b), so pieces of the two messages
      // arrive interleaved. Every Take must give either a whole message or QX_CONTINUE.
      for (std::size_t i = 0; i < std::max(a.units.size(), b.units.size()); ++i) {
        for (const auto& [sender, units] : {std::pair{&sa, &a.units}, std::pair{&sb, &b.units}}) {
          if (i >= units->size()) continue;
          const Delivery d = join.Take(*sender, (*units)[i], false);
          if (d.result == QX_OK)
            got.emplace_back(d.message.begin(), d.message.end());
          else
            ASSERT_EQ(d.result, QX_CONTINUE);
        }
      }
      ASSERT_EQ(got.size(), 2u);
      EXPECT_TRUE((got[0] == ma && got[1] == mb) || (got[0] == mb && got[1] == ma));
      EXPECT_EQ(join.pending(), 0u);
    }
  }
}

TEST(MsgQueuePieces, MalformedUnitsDropTheSendersMessage) {
  const Unit more{0xFE, 0xFF, 0xFD, kPieceMore, 'x'};
  const Unit last{0xFE, 0xFF, 0xFD, kPieceLast, 'y'};
  // These units break the new format: an empty unit, a header cut short, a wrong magic byte, the
  // unknown types F9 and FE, and a unit with no header at all.
  const std::vector<Unit> bad = {
      {},
      {0xFE, 0xFF, 0xFD},
      {0xFE, 0xFF, 0xFC, kPieceLast},
      {0xFE, 0xFF, 0xFD, 0xF9},
      {0xFE, 0xFF, 0xFD, 0xFE, 'z'},
      {'h', 'e', 'l', 'l', 'o'},
  };
  for (const Unit& u : bad) {
    Reassembler join(kNew);
    // The two FB pieces leave an unfinished "xx" for the bad unit to throw away.
    EXPECT_EQ(join.Take({}, more, false).result, QX_CONTINUE);
    EXPECT_EQ(join.Take({}, more, false).result, QX_CONTINUE);
    EXPECT_EQ(join.Take({}, u, false).result, QX_EBADMSG);
    // Nothing of the broken message survives into the next one.
    const Delivery d = join.Take({}, last, false);
    ASSERT_EQ(d.result, QX_OK);
    EXPECT_EQ(Unit(d.message.begin(), d.message.end()), Unit{'y'});
  }
  Reassembler old(kOldSplit);
  // In the old format, a unit starting FF FF is taken as a continuation and held.
  EXPECT_EQ(old.Take({}, Unit{0xFF, 0xFF, 1}, false).result, QX_CONTINUE);
  EXPECT_EQ(old.Take({}, Unit{7}, false).result, QX_EBADMSG);  // no room for bytes 0 and 1
}

TEST(MsgQueuePieces, ControlPiecesEndAMessage) {
  const Unit more{0xFE, 0xFF, 0xFD, kPieceMore, 'x'};
  Reassembler join(kNew);
  EXPECT_EQ(join.Take({}, more, false).result, QX_CONTINUE);
  // A control piece ends the message the 'x' piece started, but the delivery carries only the
  // control kind and no bytes.
  Delivery d = join.Take({}, Unit{0xFE, 0xFF, 0xFD, kPieceControl1}, false);
  EXPECT_EQ(d.result, QX_OK);
  EXPECT_EQ(d.kind, kKindControl1);
  EXPECT_TRUE(d.message.empty());
  // Bytes after a control header ('q') are not handed out either. A lone control piece leaves no
  // sender entry behind.
  d = join.Take({}, Unit{0xFE, 0xFF, 0xFD, kPieceControl2, 'q'}, false);
  EXPECT_EQ(d.kind, kKindControl2);
  EXPECT_TRUE(d.message.empty());
  EXPECT_EQ(join.pending(), 0u);
}

TEST(MsgQueuePieces, OversizeUnitsAndMessagesAreDroppedWhole) {
  const Unit more{0xFE, 0xFF, 0xFD, kPieceMore, 'x'};
  const Unit last{0xFE, 0xFF, 0xFD, kPieceLast, 'y'};
  Reassembler join(kNew);
  // An oversize piece in the middle: the message is reported once, at its end.
  EXPECT_EQ(join.Take({}, more, false).result, QX_CONTINUE);
  // The oversize middle piece marks the message as dropping, and its later pieces are swallowed
  // until the message ends.
  EXPECT_EQ(join.Take({}, more, true).result, QX_CONTINUE);
  EXPECT_EQ(join.Take({}, more, false).result, QX_CONTINUE);
  // The drop is reported once, at the FA piece. The next FA arrives oversize itself and is refused
  // on its own, and the one after is a clean one-piece message.
  EXPECT_EQ(join.Take({}, last, false).result, QX_EMSGSIZE);
  EXPECT_EQ(join.Take({}, last, true).result, QX_EMSGSIZE);
  EXPECT_EQ(join.Take({}, last, false).result, QX_OK);

  Reassembler whole(kOldWhole);
  // In the old format an oversize unit is a whole message, so it is reported at once.
  EXPECT_EQ(whole.Take({}, Unit{1, 2}, true).result, QX_EMSGSIZE);

  // A message growing past the largest one is dropped, not buffered on.
  Recorder r;
  // 1 << 20 bytes go out as 64 pieces of 16380 and a last piece of 256. The extra 'x' piece placed
  // before the last makes the message one byte over kQueueMaxMessage.
  ASSERT_EQ(SendAll(kNew, &r, kKindData, Pattern(kQueueMaxMessage)), QX_OK);
  r.units.insert(r.units.end() - 1, more);
  Delivery d{};
  for (const Unit& u : r.units) d = join.Take({}, u, false);
  EXPECT_EQ(d.result, QX_EMSGSIZE);
  EXPECT_EQ(join.pending(), 0u);
}

TEST(MsgQueuePieces, TheSendersTableStaysBounded) {
  const Unit more{0xFE, 0xFF, 0xFD, kPieceMore, 'x'};
  const Unit last{0xFE, 0xFF, 0xFD, kPieceLast, 'y'};
  Reassembler join(kNew);
  // 64 + 256 + 50 = 370 senders each start a message, more than the table can hold.
  const std::size_t senders = Reassembler::kMaxCollecting + Reassembler::kMaxDropping + 50;
  for (std::size_t i = 0; i < senders; ++i) {
    const std::string name = "s" + std::to_string(i);
    const Bytes sender(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    ASSERT_EQ(join.Take(sender, more, false).result, QX_CONTINUE);
  }
  EXPECT_LE(join.pending(), Reassembler::kMaxCollecting + Reassembler::kMaxDropping);
  // The newest senders still finish their messages; a pushed-out one is reported, not halved.
  const std::string newest = "s" + std::to_string(senders - 1);
  EXPECT_EQ(
      join.Take({reinterpret_cast<const std::uint8_t*>(newest.data()), newest.size()}, last, false)
          .result,
      QX_OK);
  // Index 301 is the 69th most recent sender: past the 64 still collecting, but within the 256
  // remembered as dropping. Its end therefore yields QX_EMSGSIZE rather than a message missing its
  // start.
  const std::string pushed = "s" + std::to_string(senders - Reassembler::kMaxCollecting - 5);
  EXPECT_EQ(
      join.Take({reinterpret_cast<const std::uint8_t*>(pushed.data()), pushed.size()}, last, false)
          .result,
      QX_EMSGSIZE);
}

}  // namespace
}  // namespace biblkovra
