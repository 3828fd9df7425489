/*
 * Keeps one buffered span of one handle's bytes and copies requested records out of it; a miss
 * replaces the span with a fresh read placed by the walk's direction.
 */
#include "nbibllog/log_read_window.h"

#include <algorithm>
#include <cstring>

#include "nbibllog/log_files.h"

namespace nbibllog {

QX_RESULT ReadWindow::Read(QX_FILE* file, std::int64_t offset, std::span<std::uint8_t> out) {
  if (file == nullptr) return QX_ENOENT;
  const auto size = static_cast<std::int64_t>(out.size());
  if (file == file_ && offset >= start_ &&
      offset + size <= start_ + static_cast<std::int64_t>(bytes_.size())) {
    std::memcpy(out.data(), bytes_.data() + (offset - start_), out.size());
    return QX_OK;
  }
  Reset();
  const std::int64_t span = std::max(kBytes, size);
  // Backward, the read ends at the record's end: offset 100000 and size 100 give begin 100100 -
  // 65536 = 34564, clamped at 0 near the file's start.
  const std::int64_t begin = backward_ ? std::max<std::int64_t>(0, offset + size - span) : offset;
  bytes_.resize(static_cast<std::size_t>(backward_ ? offset + size - begin : span));
  std::int64_t done = 0;
  const QX_RESULT rc =
      QX_FileReadAt(file, begin, bytes_.data(), static_cast<std::int64_t>(bytes_.size()), &done);
  // A read that stops before the record's end, as at the file's end, leaves no window and defers
  // to the single-record read.
  if (rc != QX_OK || done < offset + size - begin) {
    Reset();
    return ReadRecordAt(file, offset, out);
  }
  bytes_.resize(static_cast<std::size_t>(done));
  file_ = file;
  start_ = begin;
  std::memcpy(out.data(), bytes_.data() + (offset - start_), out.size());
  return QX_OK;
}

void ReadWindow::Reset() {
  file_ = nullptr;
  start_ = 0;
  bytes_.clear();
}

}  // namespace nbibllog
