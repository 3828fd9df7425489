// The transaction log: inserts of the hub's records (main + extension) into one day file, against
// the bare system calls an insert has to make on the same files (byte-0 lock, size query and
// positioned write on each file, then the unlocks), in the same run; reads and rewrites by NSU
// and inserts from 4 threads are reported beside it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "basico/kovra_path.h"
#include "bench_ratio.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "siteconf/company_file.h"

namespace {

constexpr int kMain = 214;
constexpr int kExtension = 521;
constexpr int kType = 329;



// The installation of the benchmark: a temporary root with a company file, the log defined.
bool Installation() {
  static const bool ready = [] {
    char tmpl[] = "/tmp/kovra-bench-log-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const std::filesystem::path root(tmpl);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "log");
    if (BK_EmpresaCnfCria((root / "config").c_str(), "LOJA0001", nullptr, true) != QX_OK ||
        BK_KovraPathChdir(tmpl) != QX_OK) {
      return false;
    }
    const QX_LogDefinicao d = nbibllog::HubLogDefinition();
    return QX_LogDefineEstrutura(nullptr, &d, sizeof d) == QX_OK;
  }();
  return ready;
}

// A hub record of LOJA0001 at terminal PDV00001.
struct Records {
  std::array<std::uint8_t, kMain> main{};
  std::array<std::uint8_t, kExtension> extension{};
  Records() {
    std::memcpy(main.data(), "PDV00001", 8);
    std::memcpy(main.data() + 185, "LOJA0001", 8);
    main[210] = kType & 0xFF;
    main[211] = kType >> 8;
    std::memcpy(main.data() + 57, "4111111111111111", 16);
    std::memset(extension.data(), 'e', extension.size());
  }
};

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

void BM_Read(benchmark::State& state) {
  const auto& nsus = Inserted();
  if (nsus.empty()) {
    state.SkipWithError("nothing inserted");
    return;
  }
  Records r;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& nsu = nsus[i++ % nsus.size()];
    if (QX_LogLeCache(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                      nsu.c_str(), nullptr) != QX_OK) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read);

void BM_Rewrite(benchmark::State& state) {
  const auto& nsus = Inserted();
  if (nsus.empty()) {
    state.SkipWithError("nothing inserted");
    return;
  }
  Records r;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& nsu = nsus[i++ % nsus.size()];
    if (QX_LogGravaCache(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                         nsu.c_str(), nullptr, 0) != QX_OK) {
      state.SkipWithError("rewrite failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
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
