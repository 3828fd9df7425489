/*
 * Implements the byte buffer. Every public call first checks its pointer arguments and the start
 * <= end <= size invariant, then changes the counts. Calls that need room go through MakeRoom,
 * which tries, in order, the room already there, sliding the used part inside the current memory,
 * and Grow to new memory (refused for FIXED buffers). Vacate overwrites every byte the buffer
 * gives up with QX_BUFFER_VACATED unless NOWIPE is set. RoomFor keeps appends of the buffer's own
 * bytes correct across a move. Release and Detach both end in Clear, which keeps only the no-wipe
 * flag.
 */
#include "qxpr/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "qxpr/memory.h"

namespace {

// kAllFlags are the flags Wrap accepts; kChangeableFlags are the only ones SetFlags may touch, so
// OWNED changes only through Wrap, Grow and Clear.
constexpr std::uint32_t kAllFlags = QX_BUFFER_OWNED | QX_BUFFER_FIXED | QX_BUFFER_NOWIPE;
constexpr std::uint32_t kChangeableFlags = QX_BUFFER_FIXED | QX_BUFFER_NOWIPE;

// The same invariant text is printed for every failed requirement, whether a count, a commit or a
// wrap was out of range, so a single death-test pattern matches all of them.
[[noreturn]] void InvariantBroken(const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `(b)->start <= (b)->end && (b)->end <= (b)->size' "
               "failed.\n", file, line, function);
  std::abort();
}

// Stops the process when `ok` is false: the caller asked for something the buffer's state
// cannot hold, which no result code could make right afterwards.
#define QX_BUFFER_REQUIRE(ok) \
  do { if (!(ok)) InvariantBroken(__FILE__, __LINE__, __func__); } while (false)

void CheckState(const QX_BUFFER* b) {
  QX_BUFFER_REQUIRE(b->start <= b->end && b->end <= b->size);
}

std::size_t Used(const QX_BUFFER* b) { return b->end - b->start; }
bool Wipes(const QX_BUFFER* b) { return (b->flags & QX_BUFFER_NOWIPE) == 0; }

// Whether allocated and freed memory is wiped follows the buffer's no-wipe flag as it stands at
// the time of the call.
std::uint32_t AllocFlags(const QX_BUFFER* b) {
  return Wipes(b) ? QX_MEM_DEFAULT : QX_MemFlags(QX_MEM_NOWIPE, QX_MEM_WIPE);
}

// Overwrites [from, to) of the memory, which the buffer no longer uses.
void Vacate(QX_BUFFER* b, std::size_t from, std::size_t to) {
  if (from < to && Wipes(b)) std::memset(b->data + from, QX_BUFFER_VACATED, to - from);
}

// Moves the used part to begin at `new_start` inside the current memory.
void MoveUsed(QX_BUFFER* b, std::size_t new_start) {
  const std::size_t used = Used(b);
  const std::size_t old_start = b->start;
  if (new_start == old_start) return;
  if (used > 0) std::memmove(b->data + new_start, b->data + old_start, used);
  // memmove is used because the old and new ranges may overlap, and only the old bytes the new
  // range does not cover are vacated. Moving 6 bytes from 10..16 to 0 vacates [max(6,10),16) =
  // [10,16). Moving 4 bytes from 0 to 3 vacates [0,min(3,4)) = [0,3).
  if (new_start < old_start) {
    Vacate(b, std::max(new_start + used, old_start), old_start + used);
  } else {
    Vacate(b, old_start, std::min(new_start, old_start + used));
  }
  b->start = new_start;
  b->end = new_start + used;
}

std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

std::size_t SaturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

// Moves the used part to new memory of at least `needed` bytes, at offset `front`. Grows by
// at least an eighth each time, so a run of appends costs amortised constant time.
QX_RESULT Grow(QX_BUFFER* b, std::size_t front, std::size_t needed) {
  if (needed > QX_MEM_MAX_SIZE) return QX_ENOMEM;
  // For a size of 800 the step is RoundUp8(900) = 904, and a need of 801 (RoundUp8 808) gets 904.
  // For size 8 needing 28 the step is 16 and the need 32 wins. An empty buffer needing 5 gets 8.
  const std::size_t step = std::min(RoundUp8(b->size + b->size / 8), QX_MEM_MAX_SIZE);
  const std::size_t capacity = std::max(RoundUp8(needed), step);
  auto* fresh = static_cast<std::uint8_t*>(QX_MemAlloc(capacity, AllocFlags(b)));
  // Nothing has changed yet on failure, so the buffer is left exactly as it was.
  if (fresh == nullptr) return QX_ENOMEM;
  const std::size_t used = Used(b);
  if (used > 0) std::memcpy(fresh + front, b->data + b->start, used);
  // A buffer that never had memory has no used bytes, so the vacate branch does nothing. Either
  // way the buffer owns its memory afterwards, even if it wrapped caller memory before.
  if ((b->flags & QX_BUFFER_OWNED) != 0) {
    QX_MemFree(b->data, AllocFlags(b));
  } else {
    Vacate(b, b->start, b->end);  // the caller's memory keeps nothing of ours
  }
  b->data = fresh;
  b->size = capacity;
  b->start = front;
  b->end = front + used;
  b->flags |= QX_BUFFER_OWNED;
  return QX_OK;
}

QX_RESULT MakeRoom(QX_BUFFER* b, std::size_t front, std::size_t back) {
  // The fast path changes nothing. Otherwise, if the total fits, the used part slides to start
  // exactly at `front`, which may move it right as well as left. The saturating sums keep an
  // overflowing request from wrapping to a small value that would pass the size check.
  if (b->start >= front && b->size - b->end >= back) return QX_OK;
  const std::size_t needed = SaturatingAdd(SaturatingAdd(front, Used(b)), back);
  if (needed <= b->size) {
    MoveUsed(b, front);
    return QX_OK;
  }
  // A fixed buffer fails only after sliding is ruled out, so consuming 2 of 8 bytes lets it take 2
  // more.
  if ((b->flags & QX_BUFFER_FIXED) != 0) return QX_ENOBUFS;
  return Grow(b, front, needed);
}

// Where `bytes` lies inside the buffer's used part, its offset from the start; -1 otherwise.
// Appending a piece of the buffer to itself must survive the memory moving underneath.
std::ptrdiff_t OffsetInUsed(const QX_BUFFER* b, const void* bytes) {
  const auto p = reinterpret_cast<std::uintptr_t>(bytes);
  const auto first = reinterpret_cast<std::uintptr_t>(b->data + b->start);
  // Only the first byte of `bytes` is tested against the used part. A buffer with no memory yields
  // -1.
  if (b->data == nullptr || p < first || p >= first + Used(b)) return -1;
  return static_cast<std::ptrdiff_t>(p - first);
}

// Makes room with MakeRoom and returns where `bytes` now is (it may have moved with the
// buffer's content).
QX_RESULT RoomFor(QX_BUFFER* b, const void*& bytes, std::size_t front, std::size_t back) {
  const std::ptrdiff_t offset = OffsetInUsed(b, bytes);
  const QX_RESULT rc = MakeRoom(b, front, back);
  // The pointer is re-derived only on success; on failure nothing moved, so the old pointer still
  // holds.
  if (rc == QX_OK && offset >= 0) bytes = b->data + b->start + offset;
  return rc;
}

QX_RESULT CheckedBytes(const QX_BUFFER* b, const void* bytes, std::size_t n) {
  // A null `bytes` is accepted when `n` is zero.
  if (b == nullptr || (bytes == nullptr && n > 0)) return QX_EINVAL;
  CheckState(b);
  return QX_OK;
}

void Clear(QX_BUFFER* b) {
  // Keeping NOWIPE means a released buffer wipes as before. Dropping OWNED and FIXED makes the
  // next growth allocate fresh memory.
  const std::uint32_t keep = b->flags & QX_BUFFER_NOWIPE;
  *b = QX_BUFFER{nullptr, 0, 0, 0, keep};
}

}  // namespace

QX_RESULT QX_BufferInit(QX_BUFFER* b, std::uint32_t flags) {
  // Only NOWIPE is accepted; OWNED is set later by the first Grow.
  if (b == nullptr || (flags & ~QX_BUFFER_NOWIPE) != 0) return QX_EINVAL;
  *b = QX_BUFFER{nullptr, 0, 0, 0, flags};
  return QX_OK;
}

QX_RESULT QX_BufferWrap(QX_BUFFER* b, void* data, std::size_t size, std::size_t used,
                        std::uint32_t flags) {
  if (b == nullptr || (data == nullptr && size > 0) || (flags & ~kAllFlags) != 0) {
    return QX_EINVAL;
  }
  // The invariant is checked after the argument checks, so bad pointers or flags return QX_EINVAL
  // before any abort. Content begins at offset 0.
  QX_BUFFER_REQUIRE(used <= size);
  *b = QX_BUFFER{static_cast<std::uint8_t*>(data), size, 0, used, flags};
  return QX_OK;
}

QX_RESULT QX_BufferReserve(QX_BUFFER* b, std::size_t front, std::size_t back) {
  if (b == nullptr) return QX_EINVAL;
  CheckState(b);
  return MakeRoom(b, front, back);
}

QX_RESULT QX_BufferCommit(QX_BUFFER* b, std::size_t n) {
  if (b == nullptr) return QX_EINVAL;
  CheckState(b);
  // Commit can only claim room already reserved after `end`; it never grows the buffer.
  QX_BUFFER_REQUIRE(n <= b->size - b->end);
  b->end += n;
  return QX_OK;
}

QX_RESULT QX_BufferAppend(QX_BUFFER* b, const void* bytes, std::size_t n) {
  QX_RESULT rc = CheckedBytes(b, bytes, n);
  if (rc == QX_OK) rc = RoomFor(b, bytes, 0, n);
  // A zero count still passes through the room check, which succeeds at once, and then copies
  // nothing.
  if (rc != QX_OK || n == 0) return rc;
  std::memcpy(b->data + b->end, bytes, n);
  b->end += n;
  return QX_OK;
}

QX_RESULT QX_BufferPrepend(QX_BUFFER* b, const void* bytes, std::size_t n) {
  QX_RESULT rc = CheckedBytes(b, bytes, n);
  if (rc == QX_OK) rc = RoomFor(b, bytes, n, 0);
  if (rc != QX_OK || n == 0) return rc;
  // The bytes land in the headroom just below `start`; memmove tolerates a source that overlaps
  // the destination.
  std::memmove(b->data + b->start - n, bytes, n);
  b->start -= n;
  return QX_OK;
}

QX_RESULT QX_BufferConsume(QX_BUFFER* b, std::size_t n) {
  if (b == nullptr) return QX_EINVAL;
  CheckState(b);
  QX_BUFFER_REQUIRE(n <= Used(b));
  Vacate(b, b->start, b->start + n);
  b->start += n;
  return QX_OK;
}

QX_RESULT QX_BufferTruncate(QX_BUFFER* b, std::size_t n) {
  if (b == nullptr) return QX_EINVAL;
  CheckState(b);
  QX_BUFFER_REQUIRE(n <= Used(b));
  Vacate(b, b->end - n, b->end);
  b->end -= n;
  return QX_OK;
}

QX_RESULT QX_BufferRemove(QX_BUFFER* b, std::size_t offset, std::size_t n) {
  if (b == nullptr) return QX_EINVAL;
  CheckState(b);
  // For used "cdef" at 2..6, removing 2 at offset 1 moves the tail "f" over "d" and then vacates
  // [4,6), which leaves "cf".
  QX_BUFFER_REQUIRE(offset <= Used(b) && n <= Used(b) - offset);
  std::uint8_t* hole = b->data + b->start + offset;
  const std::size_t tail = Used(b) - offset - n;
  if (n > 0 && tail > 0) std::memmove(hole, hole + n, tail);
  Vacate(b, b->end - n, b->end);
  b->end -= n;
  return QX_OK;
}

QX_RESULT QX_BufferPeek(const QX_BUFFER* b, void* out, std::size_t out_size, std::size_t n) {
  if (b == nullptr || (out == nullptr && n > 0)) return QX_EINVAL;
  CheckState(b);
  // ENODATA is checked before ERANGE, so a short buffer reports ENODATA even when `out` is also
  // too small.
  if (Used(b) < n) return QX_ENODATA;
  if (out_size < n) return QX_ERANGE;
  if (n > 0) std::memcpy(out, b->data + b->start, n);
  return QX_OK;
}

QX_RESULT QX_BufferRead(QX_BUFFER* b, void* out, std::size_t out_size, std::size_t n) {
  const QX_RESULT rc = QX_BufferPeek(b, out, out_size, n);
  // Bytes are consumed only after the peek has succeeded, so a failed read changes nothing.
  return rc == QX_OK ? QX_BufferConsume(b, n) : rc;
}

QX_RESULT QX_BufferSwap(QX_BUFFER* a, QX_BUFFER* b) {
  if (a == nullptr || b == nullptr) return QX_EINVAL;
  // There is no state check: the whole struct moves, including flags and ownership.
  std::swap(*a, *b);
  return QX_OK;
}

QX_RESULT QX_BufferSetFlags(QX_BUFFER* b, std::uint32_t set, std::uint32_t clear) {
  if (b == nullptr || ((set | clear) & ~kChangeableFlags) != 0) return QX_EINVAL;
  // Set is applied first, then clear, so a flag named in both ends up cleared.
  b->flags = (b->flags | set) & ~clear;
  return QX_OK;
}

void QX_BufferRelease(QX_BUFFER* b) {
  if (b == nullptr) return;
  CheckState(b);
  // Owned memory is freed through QX_MemFree. For wrapped memory only the used part goes through
  // QX_MemWipe, which the tests show leaves zeros rather than the 0xED of Vacate.
  if ((b->flags & QX_BUFFER_OWNED) != 0) {
    QX_MemFree(b->data, AllocFlags(b));
  } else if (Wipes(b) && Used(b) > 0) {
    QX_MemWipe(b->data + b->start, Used(b));
  }
  Clear(b);
}

QX_RESULT QX_BufferDetach(QX_BUFFER* b, std::uint8_t** data, std::size_t* used) {
  if (b == nullptr || data == nullptr || used == nullptr) return QX_EINVAL;
  CheckState(b);
  // The content slides to offset 0 so the caller receives it at the block's start. With no memory,
  // start is 0, MoveUsed returns at once and `*data` is null.
  MoveUsed(b, 0);
  *data = b->data;
  *used = Used(b);
  Clear(b);
  return QX_OK;
}
