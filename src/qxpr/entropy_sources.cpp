#include "qxpr/entropy_sources.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "qxpr/byte_order.h"
#include "qxpr/memory.h"
#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace qxpr {

namespace {

constexpr char kCategory[] = "qxpr/random";

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Seconds from 1601-01-01 (the origin of file times) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;
constexpr std::size_t kPlatformBytes = 32;

std::int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Feeds one reading and sleeps 1 ms, so that consecutive readings are apart by at least the
// scheduler's jitter, which is the part of a clock an observer cannot predict.
void FeedReading(EntropySink& sink, std::uint64_t value, std::size_t bytes) {
  FeedLittleEndian(sink, value, bytes);
  QX_Sleep(1);
}

// The wall clock as a file time (100 ns units since 1601), the monotonic counter in
// nanoseconds, and a 32-bit tick count in milliseconds since boot.
std::uint32_t ClockSource(EntropySink& sink) {
  const std::int64_t wall = ClockNs(CLOCK_REALTIME);
  const std::int64_t file_time = (wall / kNsPerSecond + kFileTimeEpochOffset) * 10'000'000 +
                                 wall % kNsPerSecond / 100;
  FeedReading(sink, static_cast<std::uint64_t>(file_time), 8);
  FeedReading(sink, static_cast<std::uint64_t>(ClockNs(CLOCK_MONOTONIC)), 8);
  FeedReading(sink, static_cast<std::uint64_t>(ClockNs(CLOCK_BOOTTIME) / 1'000'000), 4);
  return kEntropyWeak;
}

std::uint32_t PlatformSource(EntropySink& sink) {
  std::array<std::uint8_t, kPlatformBytes> bytes;
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      QX_TRACE_ERRNO(kCategory, "getrandom", n < 0 ? errno : EIO);
      QX_MemWipe(bytes.data(), got);
      return 0;
    }
    got += static_cast<std::size_t>(n);
  }
  sink.Feed(bytes);
  QX_MemWipe(bytes.data(), bytes.size());
  return kEntropyPlatform;
}

std::uint32_t IdentifierSource(EntropySink& sink) {
  FeedLittleEndian(sink, static_cast<std::uint32_t>(::getpid()), 4);
  FeedLittleEndian(sink, QX_ThreadCurrentId(), 4);
  return kEntropyWeak;
}

// 32 bytes of the usage of the thread or the process: its processor time in nanoseconds,
// user and system time in microseconds, its page faults and its context switches. Nothing
// when the platform does not answer.
void FeedUsage(EntropySink& sink, int who, clockid_t cpu_clock, const char* call) {
  rusage usage{};
  if (::getrusage(who, &usage) != 0) {
    QX_TRACE_ERRNO(kCategory, call, errno);
    return;
  }
  const auto micros = [](const timeval& tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(tv.tv_usec);
  };
  FeedLittleEndian(sink, static_cast<std::uint64_t>(ClockNs(cpu_clock)), 8);
  FeedLittleEndian(sink, micros(usage.ru_utime), 8);
  FeedLittleEndian(sink, micros(usage.ru_stime), 8);
  FeedLittleEndian(sink, static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt), 4);
  FeedLittleEndian(sink, static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw), 4);
}

// 32 bytes of the machine's memory status: free, buffer and free swap memory, and the load.
void FeedMemoryStatus(EntropySink& sink) {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) {
    QX_TRACE_ERRNO(kCategory, "sysinfo", errno);
    return;
  }
  FeedLittleEndian(sink, info.freeram, 8);
  FeedLittleEndian(sink, info.bufferram, 8);
  FeedLittleEndian(sink, info.freeswap, 8);
  FeedLittleEndian(sink, info.loads[0], 8);
}

std::uint32_t UsageSource(EntropySink& sink) {
  FeedUsage(sink, RUSAGE_THREAD, CLOCK_THREAD_CPUTIME_ID, "getrusage(RUSAGE_THREAD)");
  FeedUsage(sink, RUSAGE_SELF, CLOCK_PROCESS_CPUTIME_ID, "getrusage(RUSAGE_SELF)");
  FeedMemoryStatus(sink);
  return kEntropyWeak;
}

}  // namespace

void FeedLittleEndian(EntropySink& sink, std::uint64_t value, std::size_t bytes) {
  std::array<std::uint8_t, 8> le;
  StoreLE64(le, 0, value);
  sink.Feed(std::span(le).first(bytes < le.size() ? bytes : le.size()));
}

void FeedAddress(EntropySink& sink, const void* p) {
  FeedLittleEndian(sink, reinterpret_cast<std::uintptr_t>(p), sizeof(std::uintptr_t));
}

std::uint32_t GatherFastRound(EntropySink& sink) {
  std::uint32_t mask = ClockSource(sink);
  mask |= PlatformSource(sink);
  mask |= IdentifierSource(sink);
  mask |= UsageSource(sink);
  mask |= ClockSource(sink);
  return mask;
}

std::uint32_t GatherSlowRound(EntropySink& sink) {
  const int on_stack = 0;
  FeedAddress(sink, &on_stack);
  FeedAddress(sink, reinterpret_cast<const void*>(&::getpid));
  FeedAddress(sink, reinterpret_cast<const void*>(&GatherSlowRound));
  return kEntropyWeak;
}

}  // namespace qxpr
