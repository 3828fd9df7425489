// The growable byte buffer that carries every variable-length result of the runtime (INI
// lists, framed messages, file reads).
//
// The used part is [start, end) of `size` bytes at `data`; free space before `start` is
// headroom for headers written in front, free space after `end` is room to append. The buffer
// either owns its memory (allocated through QX_MemAlloc, wiped when freed) or wraps memory of
// the caller. Bytes the buffer stops using (consumed, removed, or left behind by a move) are
// overwritten with 0xED unless the no-wipe flag is set, so card and key data do not linger.
//
// Invariant: start <= end <= size. A call whose counts would break it is a programming error:
// the process prints "(b)->start <= (b)->end && (b)->end <= (b)->size" with the source position
// to stderr and aborts.
//
// A buffer is not synchronised; one thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

// Buffer flags.
enum : std::uint32_t {
  QX_BUFFER_OWNED = 0x1,   // the buffer allocated `data` and frees it
  QX_BUFFER_FIXED = 0x2,   // the buffer never grows (it wraps caller memory of a fixed size)
  QX_BUFFER_NOWIPE = 0x4,  // leave freed and vacated memory as it is
};

// Byte that overwrites memory the buffer no longer uses.
inline constexpr std::uint8_t QX_BUFFER_VACATED = 0xED;

struct QX_BUFFER {
  std::uint8_t* data;
  std::size_t size;   // capacity of data
  std::size_t start;  // first used byte
  std::size_t end;    // one past the last used byte
  std::uint32_t flags;
};

// Makes `b` an empty owning buffer without memory; the first reserve or append allocates.
// `flags` may add QX_BUFFER_NOWIPE. QX_EINVAL for a null `b` or other flags.
QX_RESULT QX_BufferInit(QX_BUFFER* b, std::uint32_t flags = 0);

// Makes `b` use `size` bytes at `data`, of which the first `used` are content. `flags`
// combine QX_BUFFER_OWNED (data is a block of QX_MemAlloc that the buffer now frees),
// QX_BUFFER_FIXED (never grow past `size`) and QX_BUFFER_NOWIPE. Without OWNED the caller
// keeps the memory and keeps it alive until the buffer is released; a buffer that is not
// FIXED moves to memory of its own when it must grow, overwriting what it leaves behind in
// the caller's memory. QX_EINVAL for a null `b`, null `data` with a non-zero size, or unknown
// flags; `used` > `size` breaks the invariant.
QX_RESULT QX_BufferWrap(QX_BUFFER* b, void* data, std::size_t size, std::size_t used,
                        std::uint32_t flags);

// Ensures at least `front` bytes of headroom before the used part and `back` bytes of room
// after it, moving the used part to the front of the memory when that is enough and growing
// otherwise. QX_ENOBUFS when a fixed buffer lacks the room, QX_ENOMEM when growing fails
// (the buffer is unchanged then), QX_EINVAL for a null `b`.
QX_RESULT QX_BufferReserve(QX_BUFFER* b, std::size_t front, std::size_t back);

// Marks `n` bytes written into the room after the used part as used.
QX_RESULT QX_BufferCommit(QX_BUFFER* b, std::size_t n);

// Appends `n` bytes from `bytes` (growing as QX_BufferReserve does). Same results.
QX_RESULT QX_BufferAppend(QX_BUFFER* b, const void* bytes, std::size_t n);

// Puts `n` bytes from `bytes` in front of the used part, using headroom (reserved on demand).
// Same results as QX_BufferReserve.
QX_RESULT QX_BufferPrepend(QX_BUFFER* b, const void* bytes, std::size_t n);

// Removes `n` bytes at the front, at the end, or `n` bytes at `offset` inside the used part
// (offset counted from its first byte). Removing more than there is breaks the invariant.
QX_RESULT QX_BufferConsume(QX_BUFFER* b, std::size_t n);
QX_RESULT QX_BufferTruncate(QX_BUFFER* b, std::size_t n);
QX_RESULT QX_BufferRemove(QX_BUFFER* b, std::size_t offset, std::size_t n);

// Copies the first `n` used bytes to `out` (`out_size` bytes); Read also removes them.
// QX_ENODATA when fewer than `n` bytes are used, QX_ERANGE when `out_size` < `n`; nothing is
// copied or consumed then. QX_EINVAL for null pointers.
QX_RESULT QX_BufferPeek(const QX_BUFFER* b, void* out, std::size_t out_size, std::size_t n);
QX_RESULT QX_BufferRead(QX_BUFFER* b, void* out, std::size_t out_size, std::size_t n);

// Exchanges the whole state of two buffers.
QX_RESULT QX_BufferSwap(QX_BUFFER* a, QX_BUFFER* b);

// Sets, then clears, the flags QX_BUFFER_FIXED and QX_BUFFER_NOWIPE. Ownership cannot change
// here (QX_EINVAL): it is given by QX_BufferWrap and handed out by QX_BufferDetach.
QX_RESULT QX_BufferSetFlags(QX_BUFFER* b, std::uint32_t set, std::uint32_t clear);

// Ends the buffer's use of its memory: owned memory is wiped (unless no-wipe) and freed;
// wrapped memory stays the caller's and its used part is wiped with zeros (unless no-wipe).
// Leaves `b` empty as after QX_BufferInit with the same no-wipe flag. Null `b` is ignored.
void QX_BufferRelease(QX_BUFFER* b);

// Hands the memory to the caller instead of freeing it: the used part is moved to the start
// of the memory, `*data` receives the memory and `*used` the number of content bytes. If the
// buffer owned it, the caller now owns a QX_MemAlloc block and frees it with QX_MemFree
// (QX_MEM_DEFAULT wipes it); wrapped memory was the caller's all along. `*data` is null when
// the buffer never had memory. `b` is left empty as after QX_BufferRelease.
QX_RESULT QX_BufferDetach(QX_BUFFER* b, std::uint8_t** data, std::size_t* used);

namespace qxpr {

// The used part.
inline std::span<std::uint8_t> BufferUsed(const QX_BUFFER& b) {
  return {b.data + b.start, b.end - b.start};
}

// The room after the used part, to be filled and then committed.
inline std::span<std::uint8_t> BufferRoom(const QX_BUFFER& b) {
  return {b.data + b.end, b.size - b.end};
}

// Owner of a buffer for C++ callers: releases it when it goes out of scope.
class Buffer {
 public:
  explicit Buffer(std::uint32_t flags = 0) { QX_BufferInit(&b_, flags); }
  ~Buffer() { QX_BufferRelease(&b_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  QX_BUFFER* get() { return &b_; }
  const QX_BUFFER* get() const { return &b_; }
  std::span<std::uint8_t> used() const { return BufferUsed(b_); }

 private:
  QX_BUFFER b_{};
};

}  // namespace qxpr
