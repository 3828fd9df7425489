#include "qxpr/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qxpr/trace.h"

namespace {

// Sits in front of every block. Its size is a multiple of max_align_t's alignment, so the
// block behind it keeps malloc's alignment. The tag catches foreign pointers and double frees
// before they corrupt the heap silently.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
  std::uint64_t tag;
};
constexpr std::uint64_t kLiveTag = 0x4B4F56524D454D31ull;  // "KOVRMEM1"
constexpr std::uint64_t kFreedTag = 0x4B4F56524D454D30ull;

// Every zero-byte request gets this address. It lives in read-only storage, so a caller that
// writes through it faults at once instead of corrupting something.
alignas(std::max_align_t) const unsigned char kZeroMarker[sizeof(std::max_align_t)] = {};

void* ZeroMarker() { return const_cast<unsigned char*>(kZeroMarker); }

bool IsNoBlock(const void* block) { return block == nullptr || block == kZeroMarker; }

bool Wipes(std::uint32_t flags) {
  return (flags & QX_MEM_WIPE) != 0 && (flags & QX_MEM_NOWIPE) == 0;
}

std::size_t RoundUp4(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

[[noreturn]] void Die(const char* what, const char* file, int line, std::size_t size) {
  std::fprintf(stderr, "%s:%d: %s (%zu bytes)\n", file != nullptr ? file : "?", line, what, size);
  std::abort();
}

BlockHeader* HeaderOf(const void* block) {
  auto* header = reinterpret_cast<BlockHeader*>(
      static_cast<unsigned char*>(const_cast<void*>(block)) - sizeof(BlockHeader));
  if (header->tag != kLiveTag) {
    Die("memory block not from QX_MemAlloc or already freed", __FILE__, __LINE__, 0);
  }
  return header;
}

void* Payload(BlockHeader* header) { return header + 1; }

// Reports a failed request and, when the caller cannot go on without the memory, ends the
// process after the record is out.
void* Fail(std::size_t size, const void* previous, std::uint32_t flags, const char* file,
           int line) {
  QX_TRACEMSG_ALLOC part{{"QX_TRACEMSG_ALLOC", nullptr}, size, previous, flags};
  QX_TRACEMSG record{"QX_TRACEMSG", &part.part, "qxpr/memory",
                     previous != nullptr ? "resize failed" : "allocation failed",
                     file, line, QX_TRACE_NOTICE};
  QX_TraceEmit(&record);
  if ((flags & QX_MEM_FATAL) != 0) Die("memory request failed", file, line, size);
  return nullptr;
}

bool Refused(std::size_t size, std::uint32_t flags) {
  return size > QX_MEM_MAX_SIZE || (flags & QX_MEM_NOALLOC) != 0;
}

// A fresh block of `size` usable bytes, zero-filled on request; null when the heap is out.
void* NewBlock(std::size_t size, bool zero) {
  const std::size_t total = sizeof(BlockHeader) + size;
  void* raw = zero ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->tag = kLiveTag;
  return Payload(header);
}

void ZeroTail(void* block, std::size_t from, std::size_t to, std::uint32_t flags) {
  if ((flags & QX_MEM_ZERO) != 0 && to > from) {
    std::memset(static_cast<unsigned char*>(block) + from, 0, to - from);
  }
}

// Resize that never leaves the old bytes behind: a different size always means a new block.
void* MoveToNewBlock(void* block, std::size_t size, std::uint32_t flags, const char* file,
                     int line) {
  const std::size_t old_size = HeaderOf(block)->size;
  const std::size_t new_size = RoundUp4(size);
  if (new_size == old_size) return block;
  void* fresh = NewBlock(new_size, false);
  if (fresh == nullptr) return Fail(size, block, flags, file, line);
  std::memcpy(fresh, block, std::min(old_size, new_size));
  ZeroTail(fresh, old_size, new_size, flags);
  QX_MemFree(block, flags);
  return fresh;
}

void* ResizeInPlace(void* block, std::size_t size, std::uint32_t flags, const char* file,
                    int line) {
  BlockHeader* header = HeaderOf(block);
  const std::size_t old_size = header->size;
  void* raw = std::realloc(header, sizeof(BlockHeader) + size);
  if (raw == nullptr) return Fail(size, block, flags, file, line);
  header = static_cast<BlockHeader*>(raw);
  header->size = size;
  ZeroTail(Payload(header), old_size, size, flags);
  return Payload(header);
}

}  // namespace

void* QX_MemAlloc(std::size_t size, std::uint32_t flags, const char* file, int line) {
  if (Refused(size, flags)) return Fail(size, nullptr, flags, file, line);
  if (size == 0) return ZeroMarker();
  void* block = NewBlock(size, (flags & QX_MEM_ZERO) != 0);
  if (block == nullptr) return Fail(size, nullptr, flags, file, line);
  return block;
}

void* QX_MemRealloc(void* block, std::size_t size, std::uint32_t flags, const char* file,
                    int line) {
  if (IsNoBlock(block)) return QX_MemAlloc(size, flags, file, line);
  if (size == 0 && (flags & QX_MEM_NOALLOC) == 0) {
    QX_MemFree(block, flags);
    return ZeroMarker();
  }
  if (Refused(size, flags)) return Fail(size, block, flags, file, line);
  return Wipes(flags) ? MoveToNewBlock(block, size, flags, file, line)
                      : ResizeInPlace(block, size, flags, file, line);
}

void QX_MemFree(void* block, std::uint32_t flags) {
  if (IsNoBlock(block)) return;
  BlockHeader* header = HeaderOf(block);
  if (Wipes(flags)) QX_MemWipe(block, header->size);
  header->tag = kFreedTag;
  std::free(header);
}

std::size_t QX_MemSize(const void* block) {
  return IsNoBlock(block) ? 0 : HeaderOf(block)->size;
}

void QX_MemWipe(void* p, std::size_t size) {
  if (p != nullptr && size > 0) explicit_bzero(p, size);
}

void* QX_MemMallocEx(std::size_t size, std::uint32_t set, std::uint32_t clear, const char* file,
                     int line) {
  return QX_MemAlloc(size, QX_MemFlags(set, clear), file, line);
}

void* QX_MemCallocEx(std::size_t size, std::uint32_t set, std::uint32_t clear, const char* file,
                     int line) {
  return QX_MemAlloc(size, QX_MemFlags(set | QX_MEM_DEFAULT_ZERO, clear), file, line);
}

void* QX_MemReallocEx(void* block, std::size_t size, std::uint32_t set, std::uint32_t clear,
                      const char* file, int line) {
  return QX_MemRealloc(block, size, QX_MemFlags(set, clear), file, line);
}

void QX_MemFreeEx(void* block, std::uint32_t set, std::uint32_t clear) {
  QX_MemFree(block, QX_MemFlags(set, clear));
}
