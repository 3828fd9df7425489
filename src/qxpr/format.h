// printf-style formatting into bounded buffers.
//
// Formatted append is made for chains: each call takes the position the previous one
// returned, and once one text does not fit every later call returns the same overflow mark,
// so a chain of appends needs a single check at its end.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "qxpr/buffer.h"
#include "qxpr/result.h"

// Position returned by QX_StrAppendf once a text did not fit (0x2AAAAAAA). Buffers for
// appends are therefore limited to this many bytes; a larger size is used only up to it.
inline constexpr std::size_t QX_APPEND_OVERFLOW = 715827882;

// Largest size QX_StrPrintf suggests.
inline constexpr int QX_PRINTF_MAX_SUGGESTION = 2147483647;

// Formats into `buf` (`size` bytes): at most size - 1 characters and a NUL. Returns the
// length of the text when it fit; otherwise the text is cut (still NUL-terminated when size
// > 0) and the result is a suggested larger size, size + size/3 + 1 (at most 2147483647),
// which is always >= `size` and so tells both cases apart. Negative for a null format, a null
// `buf` with a non-zero size, or an output error of the formatter.
int QX_StrPrintf(char* buf, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int QX_StrVPrintf(char* buf, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Formats at `pos` of `buf` (`size` bytes) and returns the position of the new NUL, from
// which the next append goes on. Returns QX_APPEND_OVERFLOW when the text does not fit (it is
// cut and NUL-terminated), when `pos` is QX_APPEND_OVERFLOW already or outside the buffer, or
// for a null `buf` or `format`.
std::size_t QX_StrAppendf(char* buf, std::size_t size, std::size_t pos, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
std::size_t QX_StrVAppendf(char* buf, std::size_t size, std::size_t pos, const char* format,
                           va_list args) __attribute__((format(printf, 4, 0)));

// Appends the formatted text to the used part of `b`, growing it as QX_BufferAppend does. The
// byte after the used part is a NUL (not counted as used), so the content reads as a C text.
// QX_EINVAL for null arguments or a formatter error, QX_ENOBUFS/QX_ENOMEM as for reserve.
QX_RESULT QX_BufferAppendf(QX_BUFFER* b, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
