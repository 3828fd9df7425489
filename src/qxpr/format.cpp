/*
 * Formats printf-style text into caller buffers or a growable QX_BUFFER. QX_StrPrintf reports
 * either the length or a suggested larger size. QX_StrAppendf chains appends by position and keeps
 * an overflow mark once reached. QX_BufferAppendf formats into the buffer's free room and reserves
 * more, then formats again, only when the text did not fit.
 */
#include "qxpr/format.h"

#include <algorithm>
#include <cstdio>

namespace {

// Grows by a third plus one, for example 10 becomes 14. A size at or above the cap returns the
// cap, and min keeps the sum within int.
int SuggestedSize(std::size_t size) {
  const std::size_t cap = QX_PRINTF_MAX_SUGGESTION;
  if (size >= cap) return QX_PRINTF_MAX_SUGGESTION;
  return static_cast<int>(std::min(size + size / 3 + 1, cap));
}

// vsnprintf that takes its own copy of `args`, so the caller's list can be used again.
int FormatCopy(char* buf, std::size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, size, format, copy);
  va_end(copy);
  return n;
}

}  // namespace

int QX_StrVPrintf(char* buf, std::size_t size, const char* format, va_list args) {
  // A null buf with size 0 is allowed: vsnprintf then only measures, and the result is
  // SuggestedSize(0), which is 1.
  if (format == nullptr || (buf == nullptr && size > 0)) return -1;
  const int n = std::vsnprintf(buf, size, format, args);
  if (n < 0) return n;
  // The text fit only when n < size, which leaves room for the NUL: size 10 accepts 9 characters.
  return static_cast<std::size_t>(n) < size ? n : SuggestedSize(size);
}

int QX_StrPrintf(char* buf, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = QX_StrVPrintf(buf, size, format, args);
  va_end(args);
  return n;
}

std::size_t QX_StrVAppendf(char* buf, std::size_t size, std::size_t pos, const char* format,
                           va_list args) {
  const std::size_t limit = std::min(size, QX_APPEND_OVERFLOW);
  // Because limit never exceeds QX_APPEND_OVERFLOW, a pos equal to the mark fails here, so a chain
  // stays overflowed.
  if (buf == nullptr || format == nullptr || pos >= limit) return QX_APPEND_OVERFLOW;
  const int n = std::vsnprintf(buf + pos, limit - pos, format, args);
  // A text of length n needs n + 1 bytes, so n equal to the room means it was cut.
  if (n < 0 || static_cast<std::size_t>(n) >= limit - pos) return QX_APPEND_OVERFLOW;
  return pos + static_cast<std::size_t>(n);
}

std::size_t QX_StrAppendf(char* buf, std::size_t size, std::size_t pos, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t next = QX_StrVAppendf(buf, size, pos, format, args);
  va_end(args);
  return next;
}

QX_RESULT QX_BufferAppendf(QX_BUFFER* b, const char* format, ...) {
  if (b == nullptr || format == nullptr) return QX_EINVAL;
  // Zero extra bytes only validates the buffer before its room is written.
  QX_RESULT rc = QX_BufferReserve(b, 0, 0);  // checks the buffer's state
  if (rc != QX_OK) return rc;
  va_list args;
  va_start(args, format);
  // First try in the room there is; only a text that does not fit costs a second pass.
  int n = FormatCopy(reinterpret_cast<char*>(qxpr::BufferRoom(*b).data()),
                     qxpr::BufferRoom(*b).size(), format, args);
  if (n >= 0 && static_cast<std::size_t>(n) >= qxpr::BufferRoom(*b).size()) {
    // The extra byte is for the NUL that vsnprintf writes after the text.
    rc = QX_BufferReserve(b, 0, static_cast<std::size_t>(n) + 1);
    if (rc == QX_OK) {
      n = FormatCopy(reinterpret_cast<char*>(qxpr::BufferRoom(*b).data()),
                     qxpr::BufferRoom(*b).size(), format, args);
    }
  }
  va_end(args);
  if (rc != QX_OK) return rc;
  if (n < 0) return QX_EINVAL;
  // Only the text is committed, so the NUL stays just past the used part.
  return QX_BufferCommit(b, static_cast<std::size_t>(n));
}
