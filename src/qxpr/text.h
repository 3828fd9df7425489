// Bounded text helpers: copies that report truncation instead of hiding it, duplicates from
// the runtime's allocator, compares, search, trim and wildcard match.
//
// Sizes of destination buffers include the terminating NUL. Case folding is ASCII only:
// 'A'..'Z' match 'a'..'z', and bytes above 0x7F follow the lower-case rule of the C locale,
// which leaves them unchanged. The result does not depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qxpr/memory.h"
#include "qxpr/result.h"

// Copies `src` into `dst` (`size` bytes): at most size - 1 bytes and a NUL. A null `src`
// copies an empty text. Returns QX_ERANGE when the text was cut (`dst` holds the cut,
// NUL-terminated text), QX_EINVAL for a null `dst` or a size of 0 (nothing written).
QX_RESULT QX_StrCopy(char* dst, std::size_t size, const char* src);

// As QX_StrCopy for the first `n` bytes of `src`, stopping early at a NUL; never reads past
// `n` bytes. Returns QX_ENODATA when a NUL came before `n` bytes (the shorter text is copied),
// QX_ERANGE when the copy was cut (this takes precedence), QX_EINVAL as QX_StrCopy.
QX_RESULT QX_StrCopyN(char* dst, std::size_t size, const char* src, std::size_t n);

// Returns a NUL-terminated copy of `text` (of at most its first `n` bytes for QX_StrDupN),
// allocated with QX_MemAlloc and QX_MEM_DEFAULT. The caller owns it and frees it with
// QX_MemFree(copy, QX_MEM_DEFAULT) (or holds it in a qxpr::MemText). Null for a null `text` or
// when the allocation fails (traced with the caller's position).
char* QX_StrDup(const char* text, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());
char* QX_StrDupN(const char* text, std::size_t n, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());

// Compares two texts with ASCII letters folded to lower case, bytes as unsigned values.
// Returns negative, 0 or positive; a null text counts as empty.
int QX_StrCaseCmp(const char* a, const char* b);

// Compares the byte ranges `a` (`a_len` bytes) and `b` (`b_len` bytes) byte by byte as unsigned
// values, then by length (the shorter one first). Returns -1, 0 or 1.
int QX_MemCompare(const void* a, std::size_t a_len, const void* b, std::size_t b_len);

// Returns the first occurrence of `needle` (`needle_len` bytes) in `haystack` (`haystack_len`
// bytes), or null. An empty needle is found at the start of the haystack.
const void* QX_MemFind(const void* haystack, std::size_t haystack_len, const void* needle,
                       std::size_t needle_len);

// Removes from `text`, in place, leading characters that appear in `leading` and trailing
// characters that appear in `trailing` (null sets remove nothing). QX_EINVAL for a null text.
QX_RESULT QX_StrTrim(char* text, const char* leading, const char* trailing);

// Flags of QX_StrMatch.
enum : std::uint32_t {
  QX_MATCH_EXACT = 0x1,  // compare letters with their case
};

// Returns true when `text` matches `pattern` as a whole: '*' stands for any run of bytes
// (also empty), '?' for any one byte, every other byte for itself (ASCII letters without case
// unless QX_MATCH_EXACT). Null counts as empty. Time is bounded by text length times pattern
// length, whatever the pattern.
bool QX_StrMatch(const char* text, const char* pattern, std::uint32_t flags);

namespace qxpr {

// ASCII lower-case folding as used by every case-insensitive helper here.
constexpr unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Case-insensitive compare of two byte ranges, then by length. Returns -1, 0 or 1.
int CaseCompare(std::string_view a, std::string_view b);

// `text` without its leading bytes from `leading` and trailing bytes from `trailing`.
std::string_view Trim(std::string_view text, std::string_view leading, std::string_view trailing);

// Wildcard match of QX_StrMatch over byte ranges.
bool Match(std::string_view text, std::string_view pattern, bool exact);

// A NUL-terminated copy of `text` (embedded NULs included) in an owner that wipes and frees
// it; empty when the allocation fails.
MemText StrDup(std::string_view text, const char* file = __builtin_FILE(),
               int line = __builtin_LINE());

}  // namespace qxpr
