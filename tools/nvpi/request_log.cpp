/*
 * Implements RequestLog: SetPath probes a new path by opening it before taking it, and Append
 * reopens the file for every line while holding the lock, so each line is written whole.
 */
#include "nvpi/request_log.h"

#include "qxpr/file.h"

namespace nvpi_standin {

namespace {

constexpr std::size_t kMaxPath = 4096;
constexpr int kInvalidArgument = -80022;
constexpr int kSystemError = -80000;

QX_RESULT OpenForAppend(const std::string& path, qxpr::File* file) {
  const QX_RESULT rc = file->Open(path.c_str(), QX_FILE_WRITE | QX_FILE_OPEN_ALWAYS);
  // Seeking to the end makes every write land after the lines already in the file.
  return rc != QX_OK ? rc : QX_FileSeek(file->get(), 0, QX_SEEK_END, nullptr);
}

}  // namespace

int RequestLog::SetPath(const char* path) {
  if (path == nullptr) return kInvalidArgument;
  const std::string p(path);
  if (p.size() > kMaxPath) return kInvalidArgument;
  if (!p.empty()) {
    qxpr::File file;
    if (const QX_RESULT rc = OpenForAppend(p, &file); rc != QX_OK) return kSystemError - rc;
  }
  // The lock covers only the swap; the probe open runs outside it, and an empty path skips the
  // probe.
  const std::lock_guard<std::mutex> hold(lock_);
  path_ = p;
  return 0;
}

void RequestLog::Append(std::string_view line) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (path_.empty()) return;
  qxpr::File file;
  if (OpenForAppend(path_, &file) != QX_OK) return;
  std::string text(line);
  text += '\n';
  QX_FileWrite(file.get(), text.data(), static_cast<std::int64_t>(text.size()), nullptr);
}

}  // namespace nvpi_standin
