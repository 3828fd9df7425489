// Whole-file reads and writes of the simulator, over the runtime's file calls.
#pragma once

#include <span>
#include <string>

#include "qxpr/result.h"

namespace kovsim {

// Reads the whole file `path` into `*out`. QX_OK or the failure of the open or read
// (QX_ENOENT for a missing file).
QX_RESULT LeArquivo(const std::string& path, std::string* out);

// Writes `dados` as the whole content of `path` (created or truncated), or, with `anexa`,
// after its current end (created when missing). QX_OK or the failure of the open or write.
QX_RESULT GravaArquivo(const std::string& path, std::span<const char> dados, bool anexa);

}  // namespace kovsim
