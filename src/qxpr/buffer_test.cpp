/*
 * Tests the buffer: growth sizes, sliding instead of growing, overwriting of given-up bytes,
 * ownership changes, appends of the buffer's own bytes, reads, flags, and the abort on counts that
 * would break the invariant. Several cases wrap a stack array so the bytes the buffer leaves
 * behind can be read after each call.
 */
#include "qxpr/buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qxpr/memory.h"

namespace {

// The parentheses are escaped because EXPECT_DEATH matches its text as a regular expression
// against the message the buffer prints before aborting.
constexpr char kInvariant[] = "\\(b\\)->start <= \\(b\\)->end && \\(b\\)->end <= \\(b\\)->size";

std::string Content(const QX_BUFFER& b) {
  const auto used = qxpr::BufferUsed(b);
  return std::string(reinterpret_cast<const char*>(used.data()), used.size());
}

QX_RESULT Append(QX_BUFFER* b, std::string_view text) {
  return QX_BufferAppend(b, text.data(), text.size());
}

std::string Bytes(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Fills a buffer to its capacity, then asks for `extra` more bytes.
TEST(BufferTest, GrowthTakesTheLargerOfNeededAndAnEighthMore) {
  struct Case {
    std::size_t capacity;
    std::size_t extra;
    std::size_t expected;
  };
  // 800+1 gives a step of 904. 16+1 gives 24. 8+20 needs 28, which rounds to 32. An empty buffer
  // needing 5 gets 8.
  for (const Case& c : {Case{800, 1, 904}, Case{16, 1, 24}, Case{8, 20, 32}, Case{0, 5, 8}}) {
    qxpr::Buffer buf;
    QX_BUFFER* b = buf.get();
    // Reserving only back room on an empty buffer allocates exactly the rounded need (800, 16, 8).
    // For 0 nothing is allocated, so data stays null and the memset is skipped.
    ASSERT_EQ(QX_BufferReserve(b, 0, c.capacity), QX_OK);
    ASSERT_EQ(b->size, c.capacity);
    if (c.capacity > 0) std::memset(b->data, 'a', c.capacity);
    ASSERT_EQ(QX_BufferCommit(b, c.capacity), QX_OK);
    ASSERT_EQ(Append(b, std::string(c.extra, 'b')), QX_OK);
    EXPECT_EQ(b->size, c.expected) << c.capacity << "+" << c.extra;
    EXPECT_EQ(Content(*b), std::string(c.capacity, 'a') + std::string(c.extra, 'b'));
    EXPECT_NE(b->flags & QX_BUFFER_OWNED, 0u);
  }
}

TEST(BufferTest, UsedPartMovesToTheFrontInsteadOfGrowing) {
  qxpr::Buffer buf;
  QX_BUFFER* b = buf.get();
  ASSERT_EQ(Append(b, "0123456789abcdef"), QX_OK);
  ASSERT_EQ(b->size, 16u);
  const std::uint8_t* memory = b->data;
  ASSERT_EQ(QX_BufferConsume(b, 10), QX_OK);
  ASSERT_EQ(Append(b, "ghijklmn"), QX_OK);

  EXPECT_EQ(b->data, memory);
  EXPECT_EQ(b->size, 16u);
  EXPECT_EQ(b->start, 0u);
  EXPECT_EQ(Content(*b), "abcdefghijklmn");
  // After consuming 10, the 6 bytes slide from 10..16 to 0..6 and the 8 new bytes fill 6..14, so
  // bytes 14 and 15 keep the vacated value.
  EXPECT_EQ(Bytes(b->data + 14, 2), "\xED\xED");  // left behind by the move
}

TEST(BufferTest, FixedBufferFailsOnlyWhenMovingCannotMakeRoom) {
  std::array<std::uint8_t, 8> memory{};
  QX_BUFFER b;
  ASSERT_EQ(QX_BufferWrap(&b, memory.data(), memory.size(), 0, QX_BUFFER_FIXED), QX_OK);
  ASSERT_EQ(Append(&b, "abcdefgh"), QX_OK);
  EXPECT_EQ(Append(&b, "i"), QX_ENOBUFS);
  // Headroom of 1 would need 1+8 bytes, more than the 8 a fixed buffer has.
  EXPECT_EQ(QX_BufferReserve(&b, 1, 0), QX_ENOBUFS);
  EXPECT_EQ(Content(b), "abcdefgh");
  EXPECT_EQ(b.data, memory.data());

  ASSERT_EQ(QX_BufferConsume(&b, 2), QX_OK);
  EXPECT_EQ(Append(&b, "ij"), QX_OK);
  EXPECT_EQ(Content(b), "cdefghij");
  EXPECT_EQ(b.data, memory.data());
  QX_BufferRelease(&b);
}

TEST(BufferTest, WrappedMemoryIsLeftOverwrittenWhenTheBufferGrowsAway) {
  std::array<std::uint8_t, 4> memory{'a', 'b', 'c', 'd'};
  QX_BUFFER b;
  ASSERT_EQ(QX_BufferWrap(&b, memory.data(), memory.size(), 4, 0), QX_OK);
  // The 4 wrapped bytes plus 1 need a new block of RoundUp8(5) = 8. The buffer then owns it and
  // overwrites its copy in the caller's array.
  ASSERT_EQ(Append(&b, "e"), QX_OK);
  EXPECT_NE(b.data, memory.data());
  EXPECT_NE(b.flags & QX_BUFFER_OWNED, 0u);
  EXPECT_EQ(Content(b), "abcde");
  EXPECT_EQ(Bytes(memory.data(), 4), "\xED\xED\xED\xED");
  QX_BufferRelease(&b);
}

// Removal at the front, the end and inside, with and without wiping; the buffer wraps an
// array so that the bytes it gives up can be inspected.
TEST(BufferTest, RemovedBytesAreOverwrittenUnlessNoWipe) {
  struct Case {
    std::uint32_t flags;
    std::string after_consume, after_truncate, after_remove;
  };
  // Consume vacates bytes 0..2, truncate vacates 6..8, and removing "de" from "cdef" shifts "f"
  // left and vacates 4..6. With NOWIPE the shifted "f" overwrites "d" and the stale "ef" stays.
  const Case cases[] = {
      {0, "\xED\xED" "cdefgh", "\xED\xED" "cdef\xED\xED", "\xED\xED" "cf\xED\xED\xED\xED"},
      {QX_BUFFER_NOWIPE, "abcdefgh", "abcdefgh", "abcfefgh"},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 8> memory{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    QX_BUFFER b;
    ASSERT_EQ(QX_BufferWrap(&b, memory.data(), memory.size(), 8, c.flags), QX_OK);
    ASSERT_EQ(QX_BufferConsume(&b, 2), QX_OK);
    EXPECT_EQ(Bytes(memory.data(), 8), c.after_consume);
    ASSERT_EQ(QX_BufferTruncate(&b, 2), QX_OK);
    EXPECT_EQ(Bytes(memory.data(), 8), c.after_truncate);
    ASSERT_EQ(QX_BufferRemove(&b, 1, 2), QX_OK);
    EXPECT_EQ(Content(b), "cf");
    EXPECT_EQ(Bytes(memory.data(), 8), c.after_remove);
  }
}

TEST(BufferTest, ReleaseOfWrappedMemoryZeroesTheUsedPartUnlessNoWipe) {
  for (std::uint32_t flags : {0u, static_cast<unsigned>(QX_BUFFER_NOWIPE)}) {
    std::array<std::uint8_t, 4> memory{'a', 'b', 'c', 'd'};
    QX_BUFFER b;
    ASSERT_EQ(QX_BufferWrap(&b, memory.data(), memory.size(), 3, flags), QX_OK);
    QX_BufferRelease(&b);
    // Only the 3 used bytes are zeroed; the fourth, outside the used part, is untouched.
    EXPECT_EQ(Bytes(memory.data(), 4), flags == 0 ? std::string("\0\0\0d", 4) : "abcd");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
  }
}

TEST(BufferTest, HeadroomTakesPrependedHeaders) {
  qxpr::Buffer buf;
  QX_BUFFER* b = buf.get();
  ASSERT_EQ(Append(b, "body"), QX_OK);
  // "body" sits in an 8-byte block, so 3 bytes of headroom come from sliding it to 3..7.
  ASSERT_EQ(QX_BufferReserve(b, 3, 0), QX_OK);
  EXPECT_EQ(b->start, 3u);
  const std::uint8_t* memory = b->data;
  ASSERT_EQ(QX_BufferPrepend(b, "hdr", 3), QX_OK);
  EXPECT_EQ(b->data, memory);
  // With start at 0 the content slides right by one inside the same 8 bytes, so nothing is
  // allocated.
  ASSERT_EQ(QX_BufferPrepend(b, "<", 1), QX_OK);  // no headroom left: reserved on demand
  EXPECT_EQ(Content(*b), "<hdrbody");
}

TEST(BufferTest, AppendingPartOfItselfSurvivesGrowth) {
  qxpr::Buffer buf;
  QX_BUFFER* b = buf.get();
  ASSERT_EQ(Append(b, "abcdefgh"), QX_OK);
  ASSERT_EQ(b->size, 8u);
  // The source offset 2 survives growth from 8 to 16 bytes. The prepend then slides the content
  // right by 2 and re-derives the source, which becomes "ab".
  ASSERT_EQ(QX_BufferAppend(b, b->data + b->start + 2, 4), QX_OK);
  ASSERT_EQ(QX_BufferPrepend(b, b->data + b->start, 2), QX_OK);
  EXPECT_EQ(Content(*b), "ababcdefghcdef");
}

TEST(BufferTest, PeekAndReadCopyOnlyWhatIsThere) {
  qxpr::Buffer buf;
  QX_BUFFER* b = buf.get();
  ASSERT_EQ(Append(b, "abcdef"), QX_OK);
  std::array<char, 4> out{};
  EXPECT_EQ(QX_BufferPeek(b, out.data(), out.size(), 7), QX_ENODATA);
  // An output of 2 bytes for a read of 3 gives QX_ERANGE, and nothing is consumed.
  EXPECT_EQ(QX_BufferRead(b, out.data(), 2, 3), QX_ERANGE);
  EXPECT_EQ(Content(*b), "abcdef");
  ASSERT_EQ(QX_BufferPeek(b, out.data(), out.size(), 2), QX_OK);
  EXPECT_EQ(std::string_view(out.data(), 2), "ab");
  ASSERT_EQ(QX_BufferRead(b, out.data(), out.size(), 4), QX_OK);
  EXPECT_EQ(std::string_view(out.data(), 4), "abcd");
  EXPECT_EQ(Content(*b), "ef");
}

TEST(BufferTest, DetachHandsOverTheMemoryWithTheContentAtItsStart) {
  QX_BUFFER b;
  ASSERT_EQ(QX_BufferInit(&b), QX_OK);
  ASSERT_EQ(Append(&b, "xxpayload"), QX_OK);
  ASSERT_EQ(QX_BufferConsume(&b, 2), QX_OK);
  std::uint8_t* data = nullptr;
  std::size_t used = 0;
  ASSERT_EQ(QX_BufferDetach(&b, &data, &used), QX_OK);
  qxpr::MemPtr<> owner(data);
  EXPECT_EQ(Bytes(data, used), "payload");
  EXPECT_EQ(b.data, nullptr);
  // After detaching, the buffer has no memory, so release frees nothing.
  QX_BufferRelease(&b);  // nothing left to free
}

TEST(BufferTest, SwapAndFlags) {
  qxpr::Buffer one;
  qxpr::Buffer two;
  ASSERT_EQ(Append(one.get(), "one"), QX_OK);
  ASSERT_EQ(QX_BufferSwap(one.get(), two.get()), QX_OK);
  EXPECT_EQ(Content(*two.get()), "one");
  EXPECT_EQ(Content(*one.get()), "");

  ASSERT_EQ(QX_BufferSetFlags(two.get(), QX_BUFFER_FIXED | QX_BUFFER_NOWIPE, QX_BUFFER_NOWIPE),
            QX_OK);
  // OWNED comes from the growth on append; NOWIPE was set and then cleared in the same call.
  EXPECT_EQ(two.get()->flags, static_cast<std::uint32_t>(QX_BUFFER_OWNED | QX_BUFFER_FIXED));
  EXPECT_EQ(QX_BufferSetFlags(two.get(), 0, QX_BUFFER_OWNED), QX_EINVAL);
  EXPECT_EQ(QX_BufferInit(one.get(), QX_BUFFER_FIXED), QX_EINVAL);
}

TEST(BufferDeathTest, CountsBeyondTheUsedPartStopTheProcess) {
  qxpr::Buffer buf;
  QX_BUFFER* b = buf.get();
  ASSERT_EQ(Append(b, "abc"), QX_OK);
  EXPECT_DEATH(QX_BufferConsume(b, 4), kInvariant);
  EXPECT_DEATH(QX_BufferTruncate(b, 4), kInvariant);
  EXPECT_DEATH(QX_BufferRemove(b, 2, 2), kInvariant);
  // Committing one byte beyond the room after `end` aborts, as does wrapping 3 used bytes in 2.
  EXPECT_DEATH(QX_BufferCommit(b, b->size - b->end + 1), kInvariant);
  std::array<std::uint8_t, 2> memory{};
  QX_BUFFER wrapped;
  EXPECT_DEATH(QX_BufferWrap(&wrapped, memory.data(), 2, 3, 0), kInvariant);
}

}  // namespace
