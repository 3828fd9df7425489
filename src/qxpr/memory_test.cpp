/*
 * Exercises the allocator through its C entry points and its owner type: the shared zero-size
 * marker, alignment and zero-filling, both resize paths, wiping on free, and the trace records of
 * failed requests. Failed requests are observed through CapturingSink, which copies each record's
 * allocation part into a vector that the test then inspects. Two death tests check that a fatal
 * failure ends the process, and that a pointer not from QX_MemAlloc does too.
 */
#include "qxpr/memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxpr/trace.h"

namespace {

// Keeps copies of the allocation records emitted while it is registered.
struct AllocRecord {
  std::string category;
  std::string file;
  int line;
  int level;
  std::string part_kind;
  std::size_t size;
  const void* previous;
  std::uint32_t flags;
};

// While alive, this object is the registered trace sink. Its destructor registers null in its
// place, so its lifetime bounds which records are captured.
class CapturingSink : public QX_TRACESINK {
 public:
  CapturingSink() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~CapturingSink() { QX_TraceRegisterSink(nullptr); }
  std::vector<AllocRecord> records;

 private:
  // Treats the first attachment as the allocation part without checking its kind. The kind string
  // is copied so that the test can assert it was QX_TRACEMSG_ALLOC.
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    auto* self = static_cast<CapturingSink*>(sink);
    const auto* part = reinterpret_cast<const QX_TRACEMSG_ALLOC*>(record->attachments);
    self->records.push_back({record->category, record->file, record->line, record->level,
                             part->part.kind, part->size, part->previous, part->flags});
    return QX_OK;
  }
};

// Returns true when n is 0, since no byte can differ.
bool AllEqual(const void* p, std::size_t n, std::uint8_t value) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// With nothing set or cleared the word is QX_MEM_DEFAULT itself; setting QX_MEM_ZERO (1) turns 10
// into 11.
static_assert(QX_MemFlags(0, 0) == 10);
static_assert(QX_MemFlags(QX_MEM_ZERO, 0) == QX_MEM_DEFAULT_ZERO);
// (QX_MEM_FATAL | 10) & ~2 leaves the fatal bit and 0x8. Clearing wiping does not clear the other
// default bit.
static_assert(QX_MemFlags(QX_MEM_FATAL, QX_MEM_WIPE) == (QX_MEM_FATAL | 0x8));

TEST(MemoryTest, ZeroSizeRequestsShareOneMarkerThatFreeAndResizeRecognise) {
  void* a = QX_MemAlloc(0, QX_MEM_DEFAULT);
  // Both requests return the same marker, whatever their flags.
  void* b = QX_MemAlloc(0, QX_MEM_INTERNAL);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(QX_MemSize(a), 0u);
  QX_MemFree(a, QX_MEM_DEFAULT);
  QX_MemFree(b, QX_MEM_DEFAULT);  // freeing the marker again is harmless

  // Resizing the marker counts as resizing no block, so this allocates fresh memory distinct from
  // the marker.
  void* grown = QX_MemRealloc(a, 24, QX_MEM_DEFAULT);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, a);
  EXPECT_GE(QX_MemSize(grown), 24u);
  // Resizing to 0 frees the block and hands back the same marker as before.
  EXPECT_EQ(QX_MemRealloc(grown, 0, QX_MEM_DEFAULT), a);
}

TEST(MemoryTest, BlocksAreAlignedAndZeroFilledOnRequest) {
  for (std::size_t size : {1u, 3u, 17u, 4096u}) {
    qxpr::MemPtr<> block = qxpr::MemAllocOwned(size, QX_MEM_DEFAULT_ZERO);
    ASSERT_NE(block, nullptr);
    // Checked against std::max_align_t, the alignment of any fundamental type, including for sizes
    // such as 1, 3 and 17 that are not multiples of it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignof(std::max_align_t), 0u);
    // The reported size is the exact request, not rounded.
    EXPECT_EQ(QX_MemSize(block.get()), size);
    EXPECT_TRUE(AllEqual(block.get(), size, 0));
  }
}

// Both resize paths keep the content and zero-fill what they add when asked.
TEST(MemoryTest, ResizeKeepsContentAndZeroFillsGrowth) {
  // QX_MEM_DEFAULT_ZERO keeps wiping on, so these resizes take the move path. QX_MEM_INTERNAL
  // carries QX_MEM_NOWIPE, so the second pass uses the platform resize.
  for (std::uint32_t flags : {std::uint32_t{QX_MEM_DEFAULT_ZERO}, QX_MEM_INTERNAL | QX_MEM_ZERO}) {
    SCOPED_TRACE(flags);
    auto* block = static_cast<std::uint8_t*>(QX_MemAlloc(10, flags));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 10);
    block = static_cast<std::uint8_t*>(QX_MemRealloc(block, 100, flags));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllEqual(block, 10, 0x5A));
    EXPECT_TRUE(AllEqual(block + 10, 90, 0));
    // Shrinking from 100 to 4 keeps only the first 4 of the 0x5A bytes.
    block = static_cast<std::uint8_t*>(QX_MemRealloc(block, 4, flags));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllEqual(block, 4, 0x5A));
    QX_MemFree(block, flags);
  }
}

TEST(MemoryTest, WipingResizeRoundsToFourAndKeepsABlockOfTheSameSize) {
  void* block = QX_MemAlloc(5, QX_MEM_DEFAULT);
  ASSERT_NE(block, nullptr);
  // 7 rounds up to 8, which differs from the block's 5 bytes, so the content moves to a new 8-byte
  // block.
  void* moved = QX_MemRealloc(block, 7, QX_MEM_DEFAULT);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(QX_MemSize(moved), 8u);
  EXPECT_EQ(QX_MemRealloc(moved, 6, QX_MEM_DEFAULT), moved);  // 6 rounds to 8 too

  void* plain = QX_MemRealloc(moved, 7, QX_MEM_INTERNAL);  // no wiping: exact size
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(QX_MemSize(plain), 7u);
  QX_MemFree(plain, QX_MEM_INTERNAL);
}

// Whether a freed block was wiped can only be seen when the heap hands the same memory out
// again; glibc does so for the next request of the same size. Under a sanitizer's allocator
// it does not, and the test has nothing to observe.
TEST(MemoryTest, FreeWipesUnlessNoWipeWins) {
  struct Case {
    std::uint32_t flags;
    bool wiped;
  };
  for (const Case& c : {Case{QX_MEM_DEFAULT, true}, Case{QX_MEM_WIPE | QX_MEM_NOWIPE, false}}) {
    constexpr std::size_t kSize = 200;
    // Allocated without zero-filling, so a reused block shows exactly what the preceding free left
    // behind.
    void* block = QX_MemAlloc(kSize, QX_MEM_INTERNAL);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, kSize);
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // The first case wipes the block. In the second, QX_MEM_NOWIPE overrides QX_MEM_WIPE and the
    // 0xAB bytes stay.
    QX_MemFree(block, c.flags);
    void* again = QX_MemAlloc(kSize, QX_MEM_INTERNAL);
    // GTEST_SKIP returns from the test, so a miss in the first case also skips the second.
    if (reinterpret_cast<std::uintptr_t>(again) != address) {
      QX_MemFree(again, QX_MEM_INTERNAL);
      GTEST_SKIP() << "the heap did not reuse the freed block";
    }
    EXPECT_EQ(AllEqual(again, kSize, 0), c.wiped) << c.flags;
    EXPECT_EQ(AllEqual(again, kSize, 0xAB), !c.wiped) << c.flags;
    QX_MemFree(again, QX_MEM_INTERNAL);
  }
}

TEST(MemoryTest, FailedRequestsAreTracedWithCallSiteAndReturnNull) {
  CapturingSink sink;
  // The expected line is the next one, where the call with an explicit file and line is written.
  const int line = __LINE__ + 1;
  EXPECT_EQ(QX_MemAlloc(QX_MEM_MAX_SIZE + 1, QX_MEM_DEFAULT, "caller.cpp", line), nullptr);
  // QX_MEM_NOALLOC fails without touching the heap, yet it still yields a record.
  EXPECT_EQ(QX_MemAlloc(16, QX_MEM_NOALLOC), nullptr);

  auto* block = static_cast<char*>(QX_MemAlloc(8, QX_MEM_DEFAULT));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "1234567", 8);
  EXPECT_EQ(QX_MemRealloc(block, QX_MEM_MAX_SIZE + 1, QX_MEM_DEFAULT), nullptr);
  EXPECT_STREQ(block, "1234567");  // the old block survives a failed resize
  QX_MemFree(block, QX_MEM_DEFAULT);

  // There is one record per failed request, in call order: oversize allocation, QX_MEM_NOALLOC,
  // oversize resize. The successful 8-byte allocation adds none.
  ASSERT_EQ(sink.records.size(), 3u);
  const AllocRecord& first = sink.records[0];
  EXPECT_EQ(first.category, "qxpr/memory");
  EXPECT_EQ(first.level, 20);
  EXPECT_EQ(first.part_kind, "QX_TRACEMSG_ALLOC");
  EXPECT_EQ(first.file, "caller.cpp");
  EXPECT_EQ(first.line, line);
  EXPECT_EQ(first.size, QX_MEM_MAX_SIZE + 1);
  // A fresh allocation has no previous block, whereas the resize record checked last names the
  // block it tried to resize.
  EXPECT_EQ(first.previous, nullptr);
  EXPECT_EQ(first.flags, static_cast<std::uint32_t>(QX_MEM_DEFAULT));
  EXPECT_EQ(sink.records[1].file, __FILE__);  // default arguments name the caller
  EXPECT_EQ(sink.records[1].flags, static_cast<std::uint32_t>(QX_MEM_NOALLOC));
  EXPECT_EQ(sink.records[2].previous, block);
}

// EXPECT_DEATH runs the call in a child process and matches the child's standard error against the
// pattern.
TEST(MemoryDeathTest, FatalFlagEndsTheProcessAfterAFailure) {
  EXPECT_DEATH(QX_MemAlloc(QX_MEM_MAX_SIZE + 1, QX_MEM_DEFAULT | QX_MEM_FATAL),
               "memory request failed");
}

TEST(MemoryDeathTest, ForeignPointerIsRefused) {
  // The pointer lies 32 bytes into a zeroed, maximally aligned array. The bytes in front of it,
  // where a size header would sit, belong to the array but were never written by QX_MemAlloc.
  alignas(std::max_align_t) std::array<std::uint8_t, 64> foreign{};
  EXPECT_DEATH(QX_MemFree(foreign.data() + 32, QX_MEM_DEFAULT), "not from QX_MemAlloc");
}

}  // namespace
