// A read-ahead window for a walk through a file's records: one read brings in the records the
// walk will ask for next, so that a search over hundreds of thousands of records makes a system
// call per window rather than per record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qxpr/file.h"
#include "qxpr/result.h"

namespace nbibllog {

class ReadWindow {
 public:
  // Bytes brought in by one read.
  static constexpr std::int64_t kBytes = 64 * 1024;

  // A window for a walk that goes towards the start of the file (`backward`) or its end.
  explicit ReadWindow(bool backward) : backward_(backward) {}

  // Reads the `out.size()` bytes at `offset` of `file` into `out` (the caller's memory): from
  // the window when it holds them, otherwise from one read of up to kBytes that ends with them
  // (backward) or starts with them (forward). When that read fails or comes short of them, the
  // record is read alone as ReadRecordAt reads it (with its retries) and its answer is
  // returned. QX_OK; QX_ENOENT for a null `file`; otherwise the read's failure, `out` then
  // undefined. Bytes written to the file after the window was read are not seen until it is
  // read again: for a walk that takes a record in either state, as a lock-free search does.
  QX_RESULT Read(QX_FILE* file, std::int64_t offset, std::span<std::uint8_t> out);

  // Forgets the window: the next read goes to the file. Needed when the walk's file is closed,
  // since a later handle may be given the same address.
  void Reset();

 private:
  bool backward_;
  QX_FILE* file_ = nullptr;        // the handle the window was read from; null: none
  std::int64_t start_ = 0;         // file offset of bytes_[0]
  std::vector<std::uint8_t> bytes_;
};

// The windows of a walk over a day's LOG file and its EXT file.
struct WalkWindows {
  explicit WalkWindows(bool backward = false) : log(backward), ext(backward) {}
  ReadWindow log;
  ReadWindow ext;
};

}  // namespace nbibllog
