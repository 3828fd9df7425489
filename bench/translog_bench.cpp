// The transaction log: inserts of the hub's records (main + extension) into one day file, against
// the bare system calls an insert has to make on the same files (byte-0 lock, size query and
// positioned write on each file, then the unlocks), in the same run; reads and rewrites by NSU
// and inserts from 4 threads are reported beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "hub_log_installation.h"
#include "nbibllog/log.h"

namespace {

using Records = kovra_bench::HubRecords;

// The installation of the benchmark: a temporary root with a company file, the log defined.
bool Installation() {
  static const bool ready = kovra_bench::MakeLogInstallation("kovra-bench-log-");
  return ready;
}

QX_RESULT Insert(Records& r, char* nsu) {
  const QX_LogPreenche fill[] = {{2, nsu}};
  return QX_LogInsereCacheV(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                            nullptr, 0, fill);
}

void BM_Insert(benchmark::State& state) {
  if (!Installation()) {
    state.SkipWithError("installation set-up failed");
    return;
  }
  Records r;
  char nsu[7];
  for (auto _ : state) {
    if (Insert(r, nsu) != QX_OK) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Insert);
BENCHMARK(BM_Insert)->Threads(4)->UseRealTime();

// The NSUs of 1000 inserted records, for reads and rewrites.
const std::vector<std::string>& Inserted() {
  static const std::vector<std::string> nsus = [] {
    std::vector<std::string> v;
    Records r;
    char nsu[7];
    for (int i = 0; i < 1000 && Installation(); ++i) {
      if (Insert(r, nsu) == QX_OK) v.emplace_back(nsu);
    }
    return v;
  }();
  return nsus;
}

// One read or rewrite by NSU over the inserted records, in turn.
template <typename Operation>
void ByNsu(benchmark::State& state, Operation op, const char* failure) {
  const auto& nsus = Inserted();
  if (nsus.empty()) {
    state.SkipWithError("nothing inserted");
    return;
  }
  Records r;
  std::size_t i = 0;
  for (auto _ : state) {
    if (op(r, nsus[i++ % nsus.size()].c_str()) != QX_OK) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Read(benchmark::State& state) {
  ByNsu(state, [](Records& r, const char* nsu) {
    return QX_LogLeCache(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(), nsu,
                         nullptr);
  }, "read failed");
}
BENCHMARK(BM_Read);

void BM_Rewrite(benchmark::State& state) {
  ByNsu(state, [](Records& r, const char* nsu) {
    return QX_LogGravaCache(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                            nsu, nullptr, 0);
  }, "rewrite failed");
}
BENCHMARK(BM_Rewrite);

// The floor: what an insert must ask of the system, on a LOG and an EXT file of its own.
class BareFile {
 public:
  explicit BareFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~BareFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Lock(short type) const {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return ::fcntl(fd_, F_OFD_SETLKW, &fl) == 0;
  }
  // Appends one record of `size` bytes where the size query says the end is.
  bool Append(const void* bytes, std::size_t size) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    return ::pwrite(fd_, bytes, size, st.st_size) == static_cast<ssize_t>(size);
  }

 private:
  int fd_;
};

void BM_BareInsertCalls(benchmark::State& state) {
  const std::string base = "/tmp/kovra-bench-bare-" + std::to_string(::getpid());
  BareFile log(base + ".log"), ext(base + ".ext");
  Records r;
  if (!log.ok() || !ext.ok()) {
    state.SkipWithError("files could not be made");
    return;
  }
  for (auto _ : state) {
    const bool ok = log.Lock(F_WRLCK) && ext.Lock(F_WRLCK) &&
                    ext.Append(r.extension.data(), r.extension.size()) &&
                    log.Append(r.main.data(), r.main.size()) && ext.Lock(F_UNLCK) &&
                    log.Lock(F_UNLCK);
    if (!ok) {
      state.SkipWithError("system call failed");
      break;
    }
  }
  ::unlink((base + ".log").c_str());
  ::unlink((base + ".ext").c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareInsertCalls);

}  // namespace

// Throughput at least half the floor's: time per insert at most twice the bare calls'.
KOVRA_RATIO("BM_Insert", "BM_BareInsertCalls", 2.0);
