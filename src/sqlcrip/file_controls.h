// The layer's own file controls: how the key entry points, the operator tool and another copy
// of the layer reach the codec of a database file through sqlite3_file_control(). SQLite hands
// operations it does not know to the file, and layers stacked above pass them down, so these
// reach the layer whatever sits between.
#pragma once

#include <cstdint>
#include <span>

namespace sqlcrip {

// Argument: const KeyRequest*, or null to withdraw one. Leaves the request with the database
// file for the next "key" or "rekey" pragma without a value on it; the caller keeps the request
// (and its bytes) alive until it withdraws it.
inline constexpr int kFcntlStageKey = 0x51780001;
// Argument: CripFile** that receives the database file of this layer (for layers stacked above).
inline constexpr int kFcntlFindFile = 0x51780002;
// Argument: CodecStatus* that receives the state of the database file's codec.
inline constexpr int kFcntlStatus = 0x51780003;

struct KeyRequest {
  bool rekey = false;
  std::span<const std::uint8_t> key;
};

struct CodecStatus {
  bool keyed = false;              // pages are encrypted under a key
  std::uint32_t page_size = 0;     // the layout in use (0 when none has been read yet)
  std::uint32_t reserved = 0;
};

}  // namespace sqlcrip
