// A text file that the protector library appends one line per request to: its log file and
// its debug file. Lines name the function and the result, never a value.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace nvpi_standin {

class RequestLog {
 public:
  // Sends later lines to `path`, created when missing (so that a directory that does not exist
  // or cannot be written is reported now, not at the first request); "" stops the lines.
  // 0, -80022 for a null path or one longer than 4096 bytes, or -80000 minus the result
  // code of the failed open (the earlier path is kept then).
  int SetPath(const char* path);

  // Appends `line` and a line feed when a path is set. A failure to write loses the line and
  // never the request: the log is a diagnostic.
  void Append(std::string_view line);

 private:
  std::mutex lock_;  // lines of concurrent requests never interleave
  std::string path_;
};

}  // namespace nvpi_standin
