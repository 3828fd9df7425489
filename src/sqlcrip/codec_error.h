// The codec's failures and how they reach the caller.
//
// A page that fails its tag, a header whose page layout cannot be encrypted and a scratch page
// that cannot be had are the codec's own codes. A file operation that fails with one of them
// returns SQLITE_IOERR extended with the code (SQLITE_IOERR | code << 8), so that the connection
// keeps it as its last error and the connection's message can be told from SQLite's own
// "disk I/O error". Everything else the codec reports through the text
// "encryption error: %d", with its code or, for a failure of the crypto library, that library's.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sqlcrip {

inline constexpr int kErrorPageTag = 25601;   // 0x6401: a page failed its tag or could not be decrypted
inline constexpr int kErrorReserved = 25603;  // 0x6403: page size or reserved bytes unusable
inline constexpr int kErrorNoMemory = 25604;  // 0x6404: no scratch page

// The extended SQLite result that carries codec code `code`.
constexpr int IoErrorOf(int code) { return 10 /* SQLITE_IOERR */ | (code << 8); }

// The codec code carried by the extended SQLite result `rc` (0 when it carries none).
constexpr int CodecCodeOf(int rc) {
  for (const int code : {kErrorPageTag, kErrorReserved, kErrorNoMemory}) {
    if (rc == IoErrorOf(code)) return code;
  }
  return 0;
}

// The connection's message for codec code `code` ("encryption error: 25601"), NUL-terminated
// and static; empty for a code that is not one of the codec's.
std::string_view CodecErrorText(int code);

// The same message for any code (a crypto library code included), written into `out` with
// its NUL. Returns the text (cut when `out` is too small; empty for an empty `out`).
std::string_view FormatCodecError(int code, std::span<char> out);

}  // namespace sqlcrip
