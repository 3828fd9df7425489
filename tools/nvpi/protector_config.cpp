/*
 * Reads the protection key from the configuration file. ReadWhole loads at most one byte over
 * kMaxConfigSize, and ParseKey scans the text line by line for "key" lines. ReadProtectionKey
 * joins the two and wipes the key on any failure.
 */
#include "nvpi/protector_config.h"

#include <string_view>

#include "qxpr/buffer.h"
#include "qxpr/file.h"
#include "qxpr/number.h"

namespace nvpi_standin {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so " key \r" becomes "key"; an
// all-blank string becomes empty.
std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Reads the whole file into `content`; QX_EFBIG when it is longer than kMaxConfigSize.
QX_RESULT ReadWhole(const char* path, qxpr::Buffer& content) {
  qxpr::File file;
  if (const QX_RESULT rc = file.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING); rc != QX_OK) {
    return rc;
  }
  // One byte more than allowed tells a file at the limit from a longer one.
  const std::size_t room = kMaxConfigSize + 1;
  if (const QX_RESULT rc = QX_BufferReserve(content.get(), 0, room); rc != QX_OK) return rc;
  std::int64_t done = 0;
  const QX_RESULT rc = QX_FileRead(file.get(), qxpr::BufferRoom(*content.get()).data(),
                                   static_cast<std::int64_t>(room), &done);
  // Committed before the result is checked, so whatever was read is counted in the buffer even
  // when the read failed.
  QX_BufferCommit(content.get(), static_cast<std::size_t>(done));
  if (rc != QX_OK) return rc;
  return static_cast<std::size_t>(done) > kMaxConfigSize ? QX_EFBIG : QX_OK;
}

// The key lines of `text`: QX_OK with exactly one well-formed line, else QX_EBADMSG.
QX_RESULT ParseKey(std::string_view text, gwp::SecretKey* key) {
  int found = 0;
  bool valid = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line need not end in '\n'; once the text is used up the loop stops.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    // Lines without '=' or whose trimmed name is not exactly "key" are skipped, so "keys=ff" or
    // "KEY=..." do not count.
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "key") continue;
    const std::string_view value = Trim(line.substr(eq + 1));
    ++found;
    std::size_t written = 0;
    // Each key line overwrites `valid`, but with more than one line `found` refuses the file
    // anyway, so `valid` decides only for a single line.
    valid = value.size() == 2 * key->bytes.size() &&
            QX_HexToBytes(value.data(), value.size(), key->bytes.data(), key->bytes.size(),
                          &written, 0) == QX_OK;
  }
  return found == 1 && valid ? QX_OK : QX_EBADMSG;
}

}  // namespace

QX_RESULT ReadProtectionKey(const char* path, gwp::SecretKey* key) {
  if (path == nullptr || key == nullptr) return QX_EINVAL;
  qxpr::Buffer content;
  QX_RESULT rc = ReadWhole(path, content);
  if (rc == QX_OK) {
    const std::span<std::uint8_t> bytes = content.used();
    rc = ParseKey({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, key);
  }
  // ParseKey may already have written bytes into the key before refusing, so any failure wipes it.
  if (rc != QX_OK) key->Wipe();
  return rc;
}

}  // namespace nvpi_standin
