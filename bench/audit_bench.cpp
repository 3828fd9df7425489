// An audit entry, from the emitter through the trace dispatch and the framework's sink to the
// file, against a bare write() of the same record bytes to an open file. Both append to files
// in a scratch folder that lives in the page cache, so the framework's own cost is what shows.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "basico/audit.h"
#include "basico/trace_sink.h"
#include "bench_ratio.h"

namespace {

// A typical hub notice.
const std::string kText(64, 'n');
constexpr std::size_t kRecordHead = 11;  // length, time and kind

// The scratch folder: made once, removed with its files at exit.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = "/tmp/basico_audit_bench_XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) std::abort();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Dir() {
  static const ScratchDir dir;
  return dir.path();
}

void BM_AuditEntrada(benchmark::State& state) {
  QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr);
  QX_AuditAbre((Dir() + "/audit").c_str(), nullptr, "329", "Description: bench", -1);
  for (auto _ : state) {
    QX_AuditEntrada(QX_AUDIT_AVISO, kText.c_str(), "BENCH", "BM_AuditEntrada", "bench", 1);
  }
  QX_AuditFecha();
  QX_TraceSinkRemove();
}
BENCHMARK(BM_AuditEntrada);

void BM_SysWriteRecord(benchmark::State& state) {
  const std::string path = Dir() + "/floor.329";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::lseek(fd, 0, SEEK_END) < 0) {
    state.SkipWithError("open failed");
    return;
  }
  const std::string record = std::string(kRecordHead, 'h') + kText;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, record.data(), record.size()));
  }
  ::close(fd);
}
BENCHMARK(BM_SysWriteRecord);

}  // namespace

KOVRA_RATIO("BM_AuditEntrada", "BM_SysWriteRecord", 2.0);
