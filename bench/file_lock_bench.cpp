// Byte-range locks against the bare system call they wrap: lock and unlock of byte 0, length
// 1, the way every writer of the transaction log serialises itself, without contention, so
// that the wrapper's own cost is what shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "scratch_file.h"
#include "qxpr/file.h"
#include "qxpr/file_lock.h"

namespace {

const char* Path() {
  static const kovra_bench::ScratchFile file("qxpr_file_lock_bench_", 0);
  return file.path();
}

void BM_FileLockUnlock(benchmark::State& state) {
  qxpr::File f;
  if (f.Open(Path(), QX_FILE_READWRITE | QX_FILE_OPEN_EXISTING) != QX_OK) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (QX_FileLock(f.get(), 0, 1, 0) != QX_OK || QX_FileUnlock(f.get(), 0, 1) != QX_OK) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_FileLockUnlock);

bool SysSetLock(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

void BM_SysOfdLockUnlock(benchmark::State& state) {
  const int fd = ::open(Path(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (!SysSetLock(fd, F_WRLCK) || !SysSetLock(fd, F_UNLCK)) {
      state.SkipWithError("lock failed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_SysOfdLockUnlock);

KOVRA_RATIO("BM_FileLockUnlock", "BM_SysOfdLockUnlock", 1.2);

}  // namespace
