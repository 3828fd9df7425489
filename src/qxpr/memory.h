// The runtime's allocator.
//
// All memory of the runtime comes from here, because the program handles card and key data:
// a block can be wiped when it is freed or moved, a failed request is reported through the
// trace ("QX_TRACEMSG_ALLOC", category "qxpr/memory") instead of silently, and a request of
// zero bytes yields a valid pointer so that callers never special-case empty results.
//
// Every block carries a small size header in front of it, so that free and resize know how
// many bytes to wipe. Blocks from this allocator must therefore be released with QX_MemFree
// (or resized with QX_MemRealloc), never with free(); and free() memory must never reach
// QX_MemFree. C++ callers use the owners at the end of this file instead of manual frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qxpr/result.h"

// Bits of the flags word passed with every request.
enum : std::uint32_t {
  QX_MEM_ZERO = 0x00000001,     // zero-fill the new memory
  QX_MEM_WIPE = 0x00000002,     // fill the block with zeros when it is freed or moved by a resize
  QX_MEM_NOWIPE = 0x00000004,   // never wipe, even if QX_MEM_WIPE is given
  QX_MEM_FATAL = 0x20000000,    // end the process (after the trace record) if the request fails
  QX_MEM_NOALLOC = 0x40000000,  // do not allocate: the request fails without touching the heap

  // Flags words in use. The runtime's own bookkeeping is never secret; everything handed out
  // through the general entry points is wiped unless the caller clears the bit.
  QX_MEM_INTERNAL = 0x01000004,
  QX_MEM_DEFAULT = 10,       // wipe
  QX_MEM_DEFAULT_ZERO = 11,  // wipe and zero-fill
};

// Largest request the allocator accepts, in bytes.
inline constexpr std::size_t QX_MEM_MAX_SIZE = 0xFFFF8000u;

// Builds a flags word for the general entry points from bits to set and bits to clear, so
// that wiping stays on unless the caller clears it explicitly.
constexpr std::uint32_t QX_MemFlags(std::uint32_t set, std::uint32_t clear) {
  return (set | QX_MEM_DEFAULT) & ~clear;
}

// Allocates `size` bytes with `flags`. Returns the block, or null when the request fails (size
// above QX_MEM_MAX_SIZE, no memory, or QX_MEM_NOALLOC); a failure emits a QX_TRACEMSG_ALLOC
// record naming `file`/`line` and, with QX_MEM_FATAL, then ends the process. A size of 0 returns
// the shared zero-size marker (never null, must not be written). The caller owns the block and
// releases it with QX_MemFree. The block is aligned for any fundamental type.
void* QX_MemAlloc(std::size_t size, std::uint32_t flags, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE());

// Resizes `block` (null or the zero-size marker count as no block) to `size` bytes and returns
// the block to use from now on; the old pointer is invalid unless it is the one returned.
// With wiping (QX_MEM_WIPE without QX_MEM_NOWIPE) the size is rounded up to a multiple of 4 and,
// when that differs from the block's size, the content moves to a new block and the old one is
// wiped and freed; otherwise the platform's resize is used. With QX_MEM_ZERO the bytes beyond
// the old size are zero-filled. A size of 0 frees the block and returns the zero-size marker.
// On failure returns null, leaves `block` untouched and still owned by the caller, and traces
// (and ends the process with QX_MEM_FATAL) as QX_MemAlloc does.
void* QX_MemRealloc(void* block, std::size_t size, std::uint32_t flags,
                    const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Frees `block`, wiping it first when `flags` ask for it. Null and the zero-size marker are
// accepted and ignored.
void QX_MemFree(void* block, std::uint32_t flags);

// Returns the usable size of a block of this allocator; 0 for null and the zero-size marker.
std::size_t QX_MemSize(const void* block);

// Fills `size` bytes at `p` with zeros in a way the optimiser cannot drop, for secrets held in
// memory that is about to be released or reused (stack buffers included).
void QX_MemWipe(void* p, std::size_t size);

// General entry points: flags built as QX_MemFlags(set, clear) from the default wiping words.
void* QX_MemMallocEx(std::size_t size, std::uint32_t set, std::uint32_t clear,
                     const char* file = __builtin_FILE(), int line = __builtin_LINE());
void* QX_MemCallocEx(std::size_t size, std::uint32_t set, std::uint32_t clear,
                     const char* file = __builtin_FILE(), int line = __builtin_LINE());
void* QX_MemReallocEx(void* block, std::size_t size, std::uint32_t set, std::uint32_t clear,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE());
void QX_MemFreeEx(void* block, std::uint32_t set, std::uint32_t clear);

// Short forms with the default wiping flags and the call site of the macro's user.
#define QX_MALLOC(size) QX_MemAlloc((size), QX_MEM_DEFAULT, __FILE__, __LINE__)
#define QX_CALLOC(size) QX_MemAlloc((size), QX_MEM_DEFAULT_ZERO, __FILE__, __LINE__)
#define QX_REALLOC(block, size) QX_MemRealloc((block), (size), QX_MEM_DEFAULT, __FILE__, __LINE__)
#define QX_FREE(block) QX_MemFree((block), QX_MEM_DEFAULT)

namespace qxpr {

// Deleter for std::unique_ptr over blocks of this allocator, freeing with `Flags`.
template <std::uint32_t Flags = QX_MEM_DEFAULT>
struct MemDeleter {
  void operator()(void* block) const noexcept { QX_MemFree(block, Flags); }
};

// Owner of a block that is wiped when released (the common case for anything a caller
// receives from the runtime), and of a text from QX_StrDup.
template <typename T = std::uint8_t>
using MemPtr = std::unique_ptr<T, MemDeleter<QX_MEM_DEFAULT>>;
using MemText = std::unique_ptr<char, MemDeleter<QX_MEM_DEFAULT>>;

// Allocates `size` bytes with `flags` into an owner; empty (null) when the request failed.
// The owner frees with the default wiping flags, which also suits blocks allocated without
// wiping: wiping on release is always safe, merely slower.
inline MemPtr<> MemAllocOwned(std::size_t size, std::uint32_t flags = QX_MEM_DEFAULT,
                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return MemPtr<>(static_cast<std::uint8_t*>(QX_MemAlloc(size, flags, file, line)));
}

}  // namespace qxpr
