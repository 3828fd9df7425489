// Reading and writing fixed-width integers in byte ranges, little-endian (the order of every
// file and wire format of the program unless stated otherwise) and big-endian.
//
//   std::uint16_t length = qxpr::LoadLE16(message, kOffsetLength);
//   qxpr::StoreLE32(record, kOffsetNsu, nsu);
//
// The plain forms are for layouts whose length the caller has already checked: a field
// outside the range is a programming error and aborts with a message instead of reading or
// writing beyond it. The Try forms are for bytes whose length is not known to fit (anything
// straight from a file or queue): they return QX_ERANGE and leave everything untouched.
// All of them compile to single loads and stores and work in constant expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "qxpr/result.h"

namespace qxpr {

namespace byte_order_detail {

// True when `width` bytes at `offset` lie inside `size` bytes (overflow-proof).
constexpr bool Fits(std::size_t size, std::size_t offset, std::size_t width) {
  return offset <= size && width <= size - offset;
}

[[noreturn]] inline void OutOfRange(std::size_t size, std::size_t offset, std::size_t width) {
  std::fprintf(stderr, "byte order: %zu bytes at offset %zu outside a range of %zu bytes\n",
               width, offset, size);
  std::abort();
}

template <typename T, bool kBig>
constexpr T LoadUnchecked(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (kBig ? sizeof(T) - 1 - i : i);
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << shift);
  }
  return value;
}

template <typename T, bool kBig>
constexpr void StoreUnchecked(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (kBig ? sizeof(T) - 1 - i : i);
    bytes[offset + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

template <typename T, bool kBig>
constexpr T Load(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (!Fits(bytes.size(), offset, sizeof(T))) OutOfRange(bytes.size(), offset, sizeof(T));
  return LoadUnchecked<T, kBig>(bytes, offset);
}

template <typename T, bool kBig>
constexpr void Store(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  if (!Fits(bytes.size(), offset, sizeof(T))) OutOfRange(bytes.size(), offset, sizeof(T));
  StoreUnchecked<T, kBig>(bytes, offset, value);
}

template <typename T, bool kBig>
constexpr QX_RESULT TryLoad(std::span<const std::uint8_t> bytes, std::size_t offset, T* out) {
  if (out == nullptr) return QX_EINVAL;
  if (!Fits(bytes.size(), offset, sizeof(T))) return QX_ERANGE;
  *out = LoadUnchecked<T, kBig>(bytes, offset);
  return QX_OK;
}

template <typename T, bool kBig>
constexpr QX_RESULT TryStore(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  if (!Fits(bytes.size(), offset, sizeof(T))) return QX_ERANGE;
  StoreUnchecked<T, kBig>(bytes, offset, value);
  return QX_OK;
}

}  // namespace byte_order_detail

// The value of sizeof(T) bytes at `offset` of `bytes`; aborts when they are not all inside.
constexpr std::uint16_t LoadLE16(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint16_t, false>(b, offset);
}
constexpr std::uint32_t LoadLE32(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint32_t, false>(b, offset);
}
constexpr std::uint64_t LoadLE64(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint64_t, false>(b, offset);
}
constexpr std::uint16_t LoadBE16(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint16_t, true>(b, offset);
}
constexpr std::uint32_t LoadBE32(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint32_t, true>(b, offset);
}
constexpr std::uint64_t LoadBE64(std::span<const std::uint8_t> b, std::size_t offset) {
  return byte_order_detail::Load<std::uint64_t, true>(b, offset);
}

// Writes `value` as sizeof(value) bytes at `offset` of `bytes`; aborts when they do not fit.
constexpr void StoreLE16(std::span<std::uint8_t> b, std::size_t offset, std::uint16_t value) {
  byte_order_detail::Store<std::uint16_t, false>(b, offset, value);
}
constexpr void StoreLE32(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t value) {
  byte_order_detail::Store<std::uint32_t, false>(b, offset, value);
}
constexpr void StoreLE64(std::span<std::uint8_t> b, std::size_t offset, std::uint64_t value) {
  byte_order_detail::Store<std::uint64_t, false>(b, offset, value);
}
constexpr void StoreBE16(std::span<std::uint8_t> b, std::size_t offset, std::uint16_t value) {
  byte_order_detail::Store<std::uint16_t, true>(b, offset, value);
}
constexpr void StoreBE32(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t value) {
  byte_order_detail::Store<std::uint32_t, true>(b, offset, value);
}
constexpr void StoreBE64(std::span<std::uint8_t> b, std::size_t offset, std::uint64_t value) {
  byte_order_detail::Store<std::uint64_t, true>(b, offset, value);
}

// Checked forms: QX_ERANGE when the field is not inside `bytes` (nothing read or written),
// QX_EINVAL for a null `out`.
constexpr QX_RESULT TryLoadLE16(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint16_t* out) {
  return byte_order_detail::TryLoad<std::uint16_t, false>(b, offset, out);
}
constexpr QX_RESULT TryLoadLE32(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint32_t* out) {
  return byte_order_detail::TryLoad<std::uint32_t, false>(b, offset, out);
}
constexpr QX_RESULT TryLoadLE64(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint64_t* out) {
  return byte_order_detail::TryLoad<std::uint64_t, false>(b, offset, out);
}
constexpr QX_RESULT TryLoadBE16(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint16_t* out) {
  return byte_order_detail::TryLoad<std::uint16_t, true>(b, offset, out);
}
constexpr QX_RESULT TryLoadBE32(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint32_t* out) {
  return byte_order_detail::TryLoad<std::uint32_t, true>(b, offset, out);
}
constexpr QX_RESULT TryLoadBE64(std::span<const std::uint8_t> b, std::size_t offset,
                                std::uint64_t* out) {
  return byte_order_detail::TryLoad<std::uint64_t, true>(b, offset, out);
}
constexpr QX_RESULT TryStoreLE16(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint16_t value) {
  return byte_order_detail::TryStore<std::uint16_t, false>(b, offset, value);
}
constexpr QX_RESULT TryStoreLE32(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint32_t value) {
  return byte_order_detail::TryStore<std::uint32_t, false>(b, offset, value);
}
constexpr QX_RESULT TryStoreLE64(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint64_t value) {
  return byte_order_detail::TryStore<std::uint64_t, false>(b, offset, value);
}
constexpr QX_RESULT TryStoreBE16(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint16_t value) {
  return byte_order_detail::TryStore<std::uint16_t, true>(b, offset, value);
}
constexpr QX_RESULT TryStoreBE32(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint32_t value) {
  return byte_order_detail::TryStore<std::uint32_t, true>(b, offset, value);
}
constexpr QX_RESULT TryStoreBE64(std::span<std::uint8_t> b, std::size_t offset,
                                 std::uint64_t value) {
  return byte_order_detail::TryStore<std::uint64_t, true>(b, offset, value);
}

}  // namespace qxpr
