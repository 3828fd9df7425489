// File handles against the bare system calls they wrap: open+close of an existing file, and a
// 512-byte read at an offset (the log record and INI page sizes), the file being in the page
// cache so that the wrapper's own cost is what shows.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "scratch_file.h"
#include "qxpr/file.h"

namespace {

constexpr std::int64_t kFileSize = 1 << 20;
constexpr std::int64_t kRecord = 512;

const char* Path() {
  static const kovra_bench::ScratchFile file("qxpr_file_bench_", kFileSize);
  return file.path();
}

// Walks the file in steps that are not page-aligned, the same for both sides.
std::int64_t NextOffset(std::int64_t offset) {
  return (offset + 4096 + 100) % (kFileSize - kRecord);
}

void BM_FileOpenClose(benchmark::State& state) {
  const char* path = Path();
  for (auto _ : state) {
    QX_FILE f{};
    if (QX_FileOpen(&f, path, QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr) != QX_OK) {
      state.SkipWithError("open failed");
      break;
    }
    QX_FileClose(&f);
  }
}
BENCHMARK(BM_FileOpenClose);

void BM_SysOpenClose(benchmark::State& state) {
  const char* path = Path();
  for (auto _ : state) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    ::close(fd);
  }
}
BENCHMARK(BM_SysOpenClose);

void BM_FileReadAt512(benchmark::State& state) {
  QX_FILE f{};
  if (QX_FileOpen(&f, Path(), QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr) != QX_OK) {
    state.SkipWithError("open failed");
    return;
  }
  std::array<char, kRecord> buf{};
  std::int64_t offset = 0;
  for (auto _ : state) {
    std::int64_t got = 0;
    QX_FileReadAt(&f, offset, buf.data(), kRecord, &got);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(buf.data());
    offset = NextOffset(offset);
  }
  QX_FileClose(&f);
}
BENCHMARK(BM_FileReadAt512);

void BM_SysPread512(benchmark::State& state) {
  const int fd = ::open(Path(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::array<char, kRecord> buf{};
  std::int64_t offset = 0;
  for (auto _ : state) {
    const ssize_t got = ::pread(fd, buf.data(), kRecord, offset);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(buf.data());
    offset = NextOffset(offset);
  }
  ::close(fd);
}
BENCHMARK(BM_SysPread512);

KOVRA_RATIO("BM_FileOpenClose", "BM_SysOpenClose", 1.2);
KOVRA_RATIO("BM_FileReadAt512", "BM_SysPread512", 1.2);

}  // namespace
