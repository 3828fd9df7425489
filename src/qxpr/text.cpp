/*
 * Implements the C text entry points on a few qxpr helpers. Most of them turn a null text into an
 * empty view through ViewOf, then copy with CopyBounded, compare with CompareFolded, or trim and
 * match on views. CompareFolded uses an identity fold for raw bytes and FoldCase for
 * case-insensitive text. Duplicates come from QX_MemAlloc through qxpr::StrDup and are handed out
 * by releasing the owner.
 */
#include "qxpr/text.h"

#include <algorithm>
#include <cstring>

namespace {

std::string_view ViewOf(const char* text) { return text != nullptr ? text : std::string_view{}; }

// Copies `text` into `dst` as far as it fits and NUL-terminates it.
QX_RESULT CopyBounded(char* dst, std::size_t size, std::string_view text) {
  if (dst == nullptr || size == 0) return QX_EINVAL;
  // E.g. "abcdef" into size 4 gives count 3, so dst holds "abc" and the cut gives QX_ERANGE.
  const std::size_t count = std::min(text.size(), size - 1);
  if (count > 0) std::memcpy(dst, text.data(), count);
  dst[count] = '\0';
  return count < text.size() ? QX_ERANGE : QX_OK;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Compares bytes after `fold`, then lengths.
template <typename Fold>
int CompareFolded(std::string_view a, std::string_view b, Fold fold) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int ca = fold(static_cast<unsigned char>(a[i]));
    const int cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return Sign(ca - cb);
  }
  // Equal common bytes fall back to length: "ab" against "abc" gives -1.
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

bool SameByte(char a, char b, bool exact) {
  return exact ? a == b
               : qxpr::FoldCase(static_cast<unsigned char>(a)) ==
                     qxpr::FoldCase(static_cast<unsigned char>(b));
}

}  // namespace

QX_RESULT QX_StrCopy(char* dst, std::size_t size, const char* src) {
  return CopyBounded(dst, size, ViewOf(src));
}

QX_RESULT QX_StrCopyN(char* dst, std::size_t size, const char* src, std::size_t n) {
  // strnlen stops at n, so an unterminated source of exactly n bytes is never read past; a null
  // source becomes an empty view.
  const std::size_t length = src != nullptr ? strnlen(src, n) : 0;
  const QX_RESULT rc = CopyBounded(dst, size, std::string_view(src, length));
  if (rc != QX_OK) return rc;
  // A cut returns QX_ERANGE first, so QX_ENODATA only reports a short source that was copied
  // whole.
  return length < n ? QX_ENODATA : QX_OK;
}

char* QX_StrDup(const char* text, const char* file, int line) {
  if (text == nullptr) return nullptr;
  // release hands the allocation to the caller instead of letting MemText free it.
  return qxpr::StrDup(text, file, line).release();
}

char* QX_StrDupN(const char* text, std::size_t n, const char* file, int line) {
  if (text == nullptr) return nullptr;
  return qxpr::StrDup(std::string_view(text, strnlen(text, n)), file, line).release();
}

int QX_StrCaseCmp(const char* a, const char* b) {
  return qxpr::CaseCompare(ViewOf(a), ViewOf(b));
}

int QX_MemCompare(const void* a, std::size_t a_len, const void* b, std::size_t b_len) {
  // A missing range compares as empty.
  const std::string_view va(static_cast<const char*>(a), a != nullptr ? a_len : 0);
  const std::string_view vb(static_cast<const char*>(b), b != nullptr ? b_len : 0);
  return CompareFolded(va, vb, [](unsigned char c) { return c; });
}

const void* QX_MemFind(const void* haystack, std::size_t haystack_len, const void* needle,
                       std::size_t needle_len) {
  if (haystack == nullptr || (needle == nullptr && needle_len > 0)) return nullptr;
  // The null haystack check comes first, so an empty needle in a null haystack still gives null.
  if (needle_len == 0) return haystack;
  return memmem(haystack, haystack_len, needle, needle_len);
}

QX_RESULT QX_StrTrim(char* text, const char* leading, const char* trailing) {
  if (text == nullptr) return QX_EINVAL;
  const std::string_view kept = qxpr::Trim(text, ViewOf(leading), ViewOf(trailing));
  // kept points inside text, so the regions may overlap and memmove is needed; the NUL then marks
  // the new end.
  std::memmove(text, kept.data(), kept.size());
  text[kept.size()] = '\0';
  return QX_OK;
}

bool QX_StrMatch(const char* text, const char* pattern, std::uint32_t flags) {
  return qxpr::Match(ViewOf(text), ViewOf(pattern), (flags & QX_MATCH_EXACT) != 0);
}

namespace qxpr {

int CaseCompare(std::string_view a, std::string_view b) { return CompareFolded(a, b, FoldCase); }

std::string_view Trim(std::string_view text, std::string_view leading, std::string_view trailing) {
  const std::size_t first = text.find_first_not_of(leading);
  // Text made only of leading bytes trims to an empty view at its end.
  if (first == std::string_view::npos) return text.substr(text.size());
  text.remove_prefix(first);
  const std::size_t last = text.find_last_not_of(trailing);
  // npos means every remaining byte is in the trailing set, which leaves an empty view.
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// Greedy scan that remembers only the last '*': when a later literal fails, the star takes
// one more byte and the scan resumes from there. An earlier star never needs revisiting,
// because the last one can already absorb anything the earlier could.
bool Match(std::string_view text, std::string_view pattern, bool exact) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || SameByte(pattern[p], text[t], exact))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Example: for "abcbcd" with "a*bcd", the star is set at text index 1 and "bc" matches, but
      // 'd' fails against 'b'. The star then takes one byte and retries at index 2, which fails on
      // 'c'. It retries at 3 and matches "bcd" to the end.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

MemText StrDup(std::string_view text, const char* file, int line) {
  MemText copy(static_cast<char*>(QX_MemAlloc(text.size() + 1, QX_MEM_DEFAULT, file, line)));
  if (copy != nullptr) {
    // An empty view may carry a null data pointer, so memcpy is skipped and only the NUL is
    // written.
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    copy.get()[text.size()] = '\0';
  }
  return copy;
}

}  // namespace qxpr
