// The stand-in protector's configuration file: a text file with one line
//
//   key=<64 hexadecimal digits>
//
// giving the 32-byte protection key. Blanks around the name, the '=' and the value are allowed,
// lines may end in "\r\n", and every line whose name is not "key" is ignored (comments, settings
// of other products). A second "key" line makes the file ambiguous and is refused.
#pragma once

#include <cstddef>

#include "gwp/gwpc1_keys.h"
#include "qxpr/result.h"

namespace nvpi_standin {

// The largest configuration file read; anything longer is not one.
inline constexpr std::size_t kMaxConfigSize = 65536;

// Reads the protection key from the configuration file `path` into `*key`. QX_OK; the failure
// of opening or reading the file (QX_ENOENT, QX_EACCES, ...); QX_EFBIG for a file above
// kMaxConfigSize; QX_EBADMSG when there is no key line, more than one, or a value that is not
// 64 hexadecimal digits. `*key` is wiped on failure; the file's bytes are wiped after use.
QX_RESULT ReadProtectionKey(const char* path, gwp::SecretKey* key);

}  // namespace nvpi_standin
