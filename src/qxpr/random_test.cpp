#include "qxpr/random.h"

#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/entropy_sources.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class CountingSink final : public qxpr::EntropySink {
 public:
  void Feed(std::span<const std::uint8_t> bytes) override { fed += bytes.size(); }
  std::size_t fed = 0;
};

TEST(EntropySourcesTest, FastRoundFeedsEverySourceAndSleepsAfterEachClockReading) {
  CountingSink sink;
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t mask = qxpr::GatherFastRound(sink);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(mask, qxpr::kEntropyWeak | qxpr::kEntropyPlatform);
  // Clocks 8 + 8 + 4 twice, platform 32, ids 4 + 4, thread, process and memory usage 32 each.
  EXPECT_EQ(sink.fed, 2 * 20 + 32 + 8 + 3 * 32u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(6));
}

TEST(EntropySourcesTest, SlowRoundFeedsThreeAddresses) {
  CountingSink sink;
  EXPECT_EQ(qxpr::GatherSlowRound(sink), qxpr::kEntropyWeak);
  EXPECT_EQ(sink.fed, 3 * sizeof(void*));
}

TEST(ReseedTest, IntervalTriplesUpTo180SecondsOnlyWhenAStrongSourceDelivered) {
  struct Case {
    std::uint32_t interval, mask, next;
  };
  for (const Case& c : {Case{3, 5, 9}, Case{9, 4, 27}, Case{27, 2, 81}, Case{81, 4, 180},
                        Case{180, 4, 180}, Case{3, 1, 3}, Case{27, 0, 27}}) {
    EXPECT_EQ(qxpr::NextReseedInterval(c.interval, c.mask), c.next)
        << c.interval << " with mask " << c.mask;
  }
}

TEST(ReseedTest, DueOnceTheMomentPassedOrTheClockWentFarBack) {
  struct Case {
    std::uint64_t next, now;
    bool due;
  };
  for (const Case& c : {Case{1005, 1000, false}, Case{1000, 1000, false}, Case{999, 1000, true},
                        Case{1180, 1000, false}, Case{1181, 1000, true}, Case{5, 0, false}}) {
    EXPECT_EQ(qxpr::ReseedDue(c.next, c.now), c.due) << c.next << " at " << c.now;
  }
}

TEST(ReseedTest, EpochMovesOncePerRequestTakenUp) {
  qxpr::ReseedEpoch epoch;
  const std::uint64_t start = epoch.Current();
  EXPECT_EQ(epoch.Current(), start);
  epoch.Request();
  epoch.Request();  // not yet taken up: still one request
  EXPECT_EQ(epoch.Current(), start + 1);
  EXPECT_EQ(epoch.Current(), start + 1);
}

TEST(ReseedTest, ConcurrentRequestsAreNeitherLostNorTakenUpTwice) {
  qxpr::ReseedEpoch epoch;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (!stop.load()) {
        const std::uint64_t now = epoch.Current();
        EXPECT_GE(now, last);
        last = now;
      }
    });
  }
  constexpr int kRequests = 2000;
  for (int i = 0; i < kRequests; ++i) epoch.Request();
  stop = true;
  for (std::thread& t : readers) t.join();
  const std::uint64_t final_epoch = epoch.Current();
  EXPECT_GE(final_epoch, 1u);  // the last request is taken up at the latest by this read
  EXPECT_LE(final_epoch, static_cast<std::uint64_t>(kRequests));
  epoch.Request();
  EXPECT_EQ(epoch.Current(), final_epoch + 1);
}

void CountFire(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

bool WaitFor(const std::atomic<int>& counter, int value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (counter.load() < value && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return counter.load() >= value;
}

// Each counter is declared before its timer, so it outlives the timer's call-backs.
TEST(OneShotTimerTest, FiresOnceAndReArmingReplacesTheDueTime) {
  std::atomic<int> fired{0};
  qxpr::OneShotTimer timer(&CountFire, &fired);
  ASSERT_TRUE(timer.valid());
  ASSERT_EQ(timer.Arm(600'000), QX_OK);
  ASSERT_EQ(timer.Arm(20), QX_OK);  // replaces the call ten minutes away
  ASSERT_TRUE(WaitFor(fired, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fired.load(), 1);  // one shot, no period

  ASSERT_EQ(timer.Arm(10), QX_OK);  // and it can be armed again
  EXPECT_TRUE(WaitFor(fired, 2));
}

TEST(OneShotTimerTest, DestroyingAnArmedTimerCancelsItsCall) {
  std::atomic<int> fired{0};
  {
    qxpr::OneShotTimer timer(&CountFire, &fired);
    ASSERT_EQ(timer.Arm(100), QX_OK);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fired.load(), 0);
}

TEST(OneShotTimerTest, TheThreadStartsAtTheFirstArmAndStopJoinsIt) {
  std::atomic<int> fired{0};
  qxpr::OneShotTimer timer(&CountFire, &fired);
  EXPECT_FALSE(timer.HasThread());  // nothing planned, no thread
  ASSERT_EQ(timer.Arm(600'000), QX_OK);
  EXPECT_TRUE(timer.HasThread());
  timer.Stop();
  EXPECT_FALSE(timer.HasThread());
  EXPECT_FALSE(timer.valid());
  EXPECT_EQ(timer.Arm(1), QX_EBADF);  // for good
  EXPECT_FALSE(timer.HasThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fired.load(), 0);
}

// A call-back that has begun is waited for: its context may go right after the timer.
TEST(OneShotTimerTest, StopWaitsForTheCallBackUnderWay) {
  struct Slow {
    std::atomic<int> began{0};
    std::atomic<int> ended{0};
  } slow;
  qxpr::OneShotTimer timer(
      [](void* context) {
        auto* s = static_cast<Slow*>(context);
        s->began.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s->ended.fetch_add(1);
      },
      &slow);
  ASSERT_EQ(timer.Arm(1), QX_OK);
  ASSERT_TRUE(WaitFor(slow.began, 1));
  timer.Stop();
  EXPECT_EQ(slow.ended.load(), 1);
}

// The thread stays with the parent: in the child the timer is stopped and plans nothing.
TEST(OneShotTimerTest, AForkedChildsTimerIsStopped) {
  std::atomic<int> fired{0};
  qxpr::OneShotTimer timer(&CountFire, &fired);
  ASSERT_EQ(timer.Arm(600'000), QX_OK);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = !timer.valid() && !timer.HasThread() && timer.Arm(1) == QX_EBADF;
    timer.Stop();  // nothing to join here
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(timer.valid());  // the parent's goes on
  ASSERT_EQ(timer.Arm(10), QX_OK);
  EXPECT_TRUE(WaitFor(fired, 1));
}

// The threads of this process named `name` (a sanitizer's own threads come and go as they
// please, so the timers' threads are told by their name).
std::size_t ThreadsNamed(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// What the exit handler does: afterwards no timer thread is left, the generator still serves
// bytes (on the clock's schedule), and a timer made later is stopped from the start. The exit
// status says which check failed.
int StopAllAndCheck() {
  std::atomic<int> fired{0};
  qxpr::OneShotTimer mine(&CountFire, &fired);
  std::array<std::uint8_t, 32> key{};
  if (mine.Arm(600'000) != QX_OK || QX_CryptoKeyMaterial(key.data(), key.size()) != QX_OK) {
    return 1;
  }
  if (ThreadsNamed("qx-timer") != 2) return 2;  // mine and the crypto generator's
  qxpr::OneShotTimer::StopAll();
  if (ThreadsNamed("qx-timer") != 0 || mine.valid()) return 3;
  if (QX_CryptoKeyMaterial(key.data(), key.size()) != QX_OK) return 4;
  qxpr::OneShotTimer late(&CountFire, &fired);
  if (late.Arm(1) != QX_EBADF) return 5;
  return 0;
}

TEST(OneShotTimerDeathTest, StopAllEndsEveryTimerThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(StopAllAndCheck()), testing::ExitedWithCode(0), "");
}

// Every byte value turns up in 64 KiB of uniform output; a generator that hands out zeros,
// a fixed pattern or a short cycle does not manage that.
void ExpectEveryByteValue(const Bytes& bytes) {
  std::bitset<256> seen;
  for (const std::uint8_t b : bytes) seen.set(b);
  EXPECT_TRUE(seen.all()) << seen.count() << " of 256 values";
}

using FillFn = QX_RESULT (*)(void*, std::int64_t);

class StrongGeneratorTest : public testing::TestWithParam<FillFn> {
 protected:
  Bytes Draw(std::size_t n) {
    Bytes out(n);
    EXPECT_EQ(GetParam()(out.data(), static_cast<std::int64_t>(n)), QX_OK);
    return out;
  }
};

TEST_P(StrongGeneratorTest, SuccessiveRequestsDifferAndLookUniform) {
  const Bytes first = Draw(4096);
  const Bytes second = Draw(4096);
  EXPECT_NE(first, second);
  ExpectEveryByteValue(Draw(65536));
  // Odd sizes cross the block boundaries at every offset.
  std::set<Bytes> seen;
  for (std::size_t n = 1; n < 1200; n += 97) EXPECT_TRUE(seen.insert(Draw(n)).second);
}

TEST_P(StrongGeneratorTest, RejectsBadRequestsAndEmptyOnesTouchNothing) {
  std::array<std::uint8_t, 8> buf{1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = buf;
  EXPECT_EQ(GetParam()(buf.data(), -1), QX_EINVAL);
  EXPECT_EQ(GetParam()(nullptr, 8), QX_EINVAL);
  EXPECT_EQ(GetParam()(buf.data(), 0), QX_OK);
  EXPECT_EQ(GetParam()(nullptr, 0), QX_OK);
  EXPECT_EQ(buf, before);
}

TEST_P(StrongGeneratorTest, ManyThreadsGetDistinctBytes) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 300;
  std::vector<std::vector<Bytes>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &drawn, t] {
      for (int i = 0; i < kRequests; ++i) drawn[t].push_back(Draw(24 + (i % 3) * 500));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<Bytes> all;
  for (const auto& per_thread : drawn) {
    for (const Bytes& b : per_thread) all.insert(Bytes(b.begin(), b.begin() + 24));
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRequests));
}

TEST_P(StrongGeneratorTest, ForkedChildDoesNotRepeatTheParentsBytes) {
  Draw(100);  // leaves buffered bytes that the child inherits
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Bytes mine(64);
    const bool ok = GetParam()(mine.data(), 64) == QX_OK &&
                    ::write(pipe_fds[1], mine.data(), mine.size()) == 64;
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  const Bytes parent = Draw(64);
  Bytes from_child(64);
  EXPECT_EQ(::read(pipe_fds[0], from_child.data(), from_child.size()), 64);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent, from_child);
}

INSTANTIATE_TEST_SUITE_P(Generators, StrongGeneratorTest,
                         testing::Values(&QX_RandomBytes, &QX_CryptoKeyMaterial),
                         [](const testing::TestParamInfo<FillFn>& info) {
                           return info.param == &QX_RandomBytes ? "Runtime" : "Crypto";
                         });

TEST(RandomTest, AddingEntropyDropsTheBufferedBytes) {
  std::array<std::uint8_t, 10> buf;
  QX_RandomAddEntropy(1);
  ASSERT_EQ(QX_RandomBytes(buf.data(), 1), QX_OK);
  EXPECT_EQ(qxpr::RandomBufferedBytes(), 511u);  // a fresh 512-byte block
  ASSERT_EQ(QX_RandomBytes(buf.data(), 10), QX_OK);
  EXPECT_EQ(qxpr::RandomBufferedBytes(), 501u);  // served from what was left

  QX_RandomAddEntropy(0x1234'5678'9ABC'DEF0);
  ASSERT_EQ(QX_RandomBytes(buf.data(), 1), QX_OK);
  EXPECT_EQ(qxpr::RandomBufferedBytes(), 511u);  // not 500: the rest was dropped
}

TEST(RandomTest, ValuesComeFromTheSameGenerator) {
  std::set<std::uint32_t> small;
  std::set<std::uint64_t> large;
  for (int i = 0; i < 64; ++i) {
    small.insert(QX_RandomU32());
    large.insert(QX_RandomU64());
  }
  EXPECT_GT(small.size(), 60u);
  EXPECT_EQ(large.size(), 64u);
}

TEST(CryptoEntropyTest, SeedsTheCryptoLibrarysGenerator) {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  std::array<Bytes, 2> outputs;
  for (Bytes& out : outputs) {
    mbedtls_hmac_drbg_context drbg;
    mbedtls_hmac_drbg_init(&drbg);
    ASSERT_EQ(mbedtls_hmac_drbg_seed(&drbg, sha256, &QX_CryptoEntropy, nullptr, nullptr, 0), 0);
    out.resize(64);
    EXPECT_EQ(mbedtls_hmac_drbg_random(&drbg, out.data(), out.size()), 0);
    mbedtls_hmac_drbg_free(&drbg);
  }
  EXPECT_NE(outputs[0], outputs[1]);

  EXPECT_EQ(QX_CryptoEntropy(nullptr, nullptr, 16), MBEDTLS_ERR_ENTROPY_SOURCE_FAILED);
  EXPECT_EQ(QX_CryptoEntropy(nullptr, nullptr, 0), 0);
}

}  // namespace
