// A scratch file for a benchmark program: made once, of a given size, removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kovra_bench {

class ScratchFile {
 public:
  // Creates "/tmp/<prefix>XXXXXX" holding `size` bytes of 'k'; aborts when it cannot.
  ScratchFile(const char* prefix, std::int64_t size) {
    path_ = std::string("/tmp/") + prefix + "XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) std::abort();
    const std::vector<char> data(static_cast<std::size_t>(size), 'k');
    if (size > 0 && ::write(fd, data.data(), data.size()) != size) std::abort();
    ::close(fd);
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace kovra_bench
