/*
 * Gives fixed messages for the codec's own codes, and writes the same wording for any code into a
 * caller's buffer.
 */
#include "sqlcrip/codec_error.h"

#include <cstdio>

namespace sqlcrip {

std::string_view CodecErrorText(int code) {
  switch (code) {
    case kErrorPageTag: return "encryption error: 25601";
    case kErrorReserved: return "encryption error: 25603";
    case kErrorNoMemory: return "encryption error: 25604";
    default: return {};
  }
}

std::string_view FormatCodecError(int code, std::span<char> out) {
  if (out.empty()) return {};
  const int n = std::snprintf(out.data(), out.size(), "encryption error: %d", code);
  if (n < 0) {
    out[0] = '\0';
    return {};
  }
  // snprintf returns the full length even when it cuts: with "encryption error: 25601" (23
  // characters) and an 8-byte buffer, n is 23 and the text is 7 bytes.
  const std::size_t length = static_cast<std::size_t>(n) < out.size() ? n : out.size() - 1;
  return {out.data(), length};
}

}  // namespace sqlcrip
