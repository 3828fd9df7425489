/*
 * Drives QX_MUTEX through its public calls for each of the four kinds: flag checks at creation,
 * exclusion between threads, hold counts, refusal of unlocks by non-owners, static set-up on first
 * lock (racing first lockers included), destruction rules, the abandoned-owner report of the
 * process-shared kind, and MutexGuard. Cross-thread checks go through TryLockElsewhere, which runs
 * one try-lock on a short-lived thread and joins it before returning. CapturingSink collects the
 * platform errors traced while it is registered. Tests whose deliberate misuse ThreadSanitizer
 * would report are skipped in such builds.
 */
#include "qxpr/mutex.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/sanitizer_build.h"
#include "qxpr/trace.h"

namespace {

// Collects "category call errno" of every record while registered.
struct CapturingSink : QX_TRACESINK {
  // One entry per record: the category, then for each libc part the call name and its errno
  // number.
  std::vector<std::string> seen;

  CapturingSink() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~CapturingSink() { QX_TraceRegisterSink(nullptr); }

  // Walks the record's attachment list and appends call and error only for parts of kind
  // QX_TRACEMSG_LIBC. A record without one yields just its category.
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    std::string line = record->category;
    for (const QX_TRACEPART* p = record->attachments; p != nullptr; p = p->next) {
      if (std::string(p->kind) == "QX_TRACEMSG_LIBC") {
        const auto* libc = reinterpret_cast<const QX_TRACEMSG_LIBC*>(p);
        line += std::string(" ") + libc->call + " " + std::to_string(libc->error);
      }
    }
    static_cast<CapturingSink*>(sink)->seen.push_back(line);
    return QX_OK;
  }
};

// Try-locks `m` from another thread (and gives the lock back when it got it).
QX_RESULT TryLockElsewhere(QX_MUTEX& m) {
  // Written only by the helper thread. join() ends that thread before rc is read, so no other
  // synchronisation is needed.
  QX_RESULT rc = QX_EINVAL;
  std::thread([&] {
    rc = QX_MutexTryLock(&m);
    // Unlocking after a success leaves the mutex as the caller gave it. QX_ABANDONED also means
    // this thread owns the mutex, so that case unlocks too.
    if (rc == QX_OK || rc == QX_ABANDONED) QX_MutexUnlock(&m);
  }).join();
  return rc;
}

constexpr std::uint32_t kKinds[] = {QX_MUTEX_RECURSIVE, QX_MUTEX_ERRORCHECK, QX_MUTEX_SHARED,
                                    QX_MUTEX_STATIC};

// constinit forces constant initialisation, so the state word is 0 (not set up) before any code
// runs.
constinit QX_MUTEX g_static_mutex = QX_MUTEX_STATIC_INIT;

TEST(MutexTest, CreateAcceptsTheFourKindsAndRefusesMixtures) {
  const struct {
    std::uint32_t flags;
    QX_RESULT expected;
  } cases[] = {
      {0x00, QX_OK},     {0x10, QX_OK},     {0x04, QX_OK},      {0x08, QX_OK},
      {0x14, QX_ENOSYS}, {0x18, QX_ENOSYS}, {0x1C, QX_ENOSYS},  {0x0C, QX_ENOSYS},
      {0x01, QX_EINVAL}, {0x20, QX_EINVAL}, {0x100, QX_EINVAL},
  };
  // 0x14, 0x18, 0x1C and 0x0C combine known bits that KindOf refuses, giving QX_ENOSYS. 0x01, 0x20
  // and 0x100 hold bits outside the three known flags, so they get QX_EINVAL before the kind is
  // looked at.
  for (const auto& c : cases) {
    QX_MUTEX m{};
    EXPECT_EQ(QX_MutexCreate(&m, c.flags), c.expected) << c.flags;
    if (c.expected == QX_OK) {
      // Destroy works for the static kind too: its state 0 is swapped for the destroyed state with
      // no native mutex to release.
      EXPECT_EQ(QX_MutexDestroy(&m), QX_OK) << c.flags;
    }
  }
  EXPECT_EQ(QX_MutexCreate(nullptr, 0), QX_EINVAL);
}

TEST(MutexTest, EveryKindExcludesOtherThreads) {
  for (const std::uint32_t kind : kKinds) {
    QX_MUTEX m{};
    ASSERT_EQ(QX_MutexCreate(&m, kind), QX_OK);
    // For QX_MUTEX_STATIC, this first lock is the one that sets the mutex up as recursive.
    ASSERT_EQ(QX_MutexLock(&m), QX_OK) << kind;
    EXPECT_EQ(TryLockElsewhere(m), QX_EBUSY) << kind;
    EXPECT_EQ(QX_MutexUnlock(&m), QX_OK) << kind;
    EXPECT_EQ(TryLockElsewhere(m), QX_OK) << kind;
    EXPECT_EQ(QX_MutexTryLock(&m), QX_OK) << kind;
    EXPECT_EQ(QX_MutexUnlock(&m), QX_OK) << kind;
    EXPECT_EQ(QX_MutexDestroy(&m), QX_OK) << kind;
  }
}

TEST(MutexTest, RecursiveNeedsOneUnlockPerLock) {
  QX_MUTEX m{};
  ASSERT_EQ(QX_MutexCreate(&m, QX_MUTEX_RECURSIVE), QX_OK);
  EXPECT_EQ(QX_MutexLock(&m), QX_OK);
  EXPECT_EQ(QX_MutexLock(&m), QX_OK);
  // A try-lock by the owner of a recursive mutex only adds a hold, making three.
  EXPECT_EQ(QX_MutexTryLock(&m), QX_OK);
  EXPECT_EQ(QX_MutexUnlock(&m), QX_OK);
  EXPECT_EQ(QX_MutexUnlock(&m), QX_OK);
  EXPECT_EQ(TryLockElsewhere(m), QX_EBUSY);  // one hold left
  EXPECT_EQ(QX_MutexUnlock(&m), QX_OK);
  EXPECT_EQ(TryLockElsewhere(m), QX_OK);
  // The owner tag is 0 once the last hold is gone, so the tag comparison fails and the unlock is
  // traced and refused.
  EXPECT_EQ(QX_MutexUnlock(&m), QX_EPERM);  // no hold left
  EXPECT_EQ(QX_MutexDestroy(&m), QX_OK);
}

TEST(MutexTest, UnlockByAnotherThreadIsRefused) {
  if (qxpr::kThreadSanitizerBuild) {
    GTEST_SKIP() << "ThreadSanitizer reports the release by the wrong thread this test makes";
  }
  // The recursive kind refuses by comparing the owner tag. The other two rely on the native mutex,
  // whose error-checking and recursive types report EPERM to a thread that does not own it.
  for (const std::uint32_t kind : {QX_MUTEX_RECURSIVE, QX_MUTEX_ERRORCHECK, QX_MUTEX_SHARED}) {
    QX_MUTEX m{};
    ASSERT_EQ(QX_MutexCreate(&m, kind), QX_OK);
    ASSERT_EQ(QX_MutexLock(&m), QX_OK);
    QX_RESULT rc = QX_OK;
    std::thread([&] { rc = QX_MutexUnlock(&m); }).join();
    EXPECT_EQ(rc, QX_EPERM) << kind;
    // The refused unlock leaves the owner's hold in place.
    EXPECT_EQ(TryLockElsewhere(m), QX_EBUSY) << kind;
    EXPECT_EQ(QX_MutexUnlock(&m), QX_OK) << kind;
    EXPECT_EQ(QX_MutexDestroy(&m), QX_OK) << kind;
  }
}

TEST(MutexTest, ErrorCheckingRelockFailsWithTraceAndStaysLockedOnce) {
  if (qxpr::kThreadSanitizerBuild) {
    GTEST_SKIP() << "ThreadSanitizer reports the relock and the unlock of a free mutex this "
                    "test makes";
  }
  QX_MUTEX m{};
  ASSERT_EQ(QX_MutexCreate(&m, QX_MUTEX_ERRORCHECK), QX_OK);
  ASSERT_EQ(QX_MutexLock(&m), QX_OK);
  {
    CapturingSink sink;
    // The native error-checking mutex reports EDEADLK, which is traced with the call name. The
    // sink's scope limits capture to this one call.
    EXPECT_EQ(QX_MutexLock(&m), QX_EDEADLK);
    EXPECT_EQ(sink.seen, std::vector<std::string>{"qxpr/process pthread_mutex_lock " +
                                                  std::to_string(EDEADLK)});
  }
  // When the owner itself try-locks an error-checking mutex, the result is QX_EBUSY, not a
  // deadlock error.
  EXPECT_EQ(QX_MutexTryLock(&m), QX_EBUSY);
  EXPECT_EQ(QX_MutexUnlock(&m), QX_OK);
  EXPECT_EQ(TryLockElsewhere(m), QX_OK);  // the single unlock freed it
  EXPECT_EQ(QX_MutexUnlock(&m), QX_EPERM);
  EXPECT_EQ(QX_MutexDestroy(&m), QX_OK);
}

TEST(MutexTest, StaticMutexIsSetUpByItsFirstLock) {
  EXPECT_EQ(g_static_mutex.state.load(), qxpr::kMutexNotSetUp);
  // State 0 falls to the default branch of QX_MutexUnlock.
  EXPECT_EQ(QX_MutexUnlock(&g_static_mutex), QX_EINVAL);  // never locked
  // This first lock runs SetUpOnFirstUse, which moves the state from 0 through 1 to the recursive
  // state.
  ASSERT_EQ(QX_MutexLock(&g_static_mutex), QX_OK);
  EXPECT_EQ(g_static_mutex.state.load(), qxpr::kMutexRecursive);
  EXPECT_EQ(QX_MutexLock(&g_static_mutex), QX_OK);
  EXPECT_EQ(QX_MutexUnlock(&g_static_mutex), QX_OK);
  EXPECT_EQ(TryLockElsewhere(g_static_mutex), QX_EBUSY);
  EXPECT_EQ(QX_MutexUnlock(&g_static_mutex), QX_OK);
  EXPECT_EQ(TryLockElsewhere(g_static_mutex), QX_OK);
  // Back to "never locked", as the constant initialiser left it.
  EXPECT_EQ(QX_MutexDestroy(&g_static_mutex), QX_OK);
  // Creating with QX_MUTEX_STATIC stores state 0 without making a native mutex, returning the
  // global to its initial condition.
  EXPECT_EQ(QX_MutexCreate(&g_static_mutex, QX_MUTEX_STATIC), QX_OK);
  EXPECT_EQ(g_static_mutex.state.load(), qxpr::kMutexNotSetUp);
}

// Two threads (one per core of a small machine) go through many fresh static mutexes in step,
// meeting at a spin barrier before each one, so that their first locks really collide.
TEST(MutexTest, RacingFirstLockersOfAStaticMutexAreSerialised) {
  constexpr int kThreads = 2;
  constexpr int kRounds = 2000;
  constexpr int kLocksPerRound = 10;
  struct Round {
    QX_MUTEX mutex = QX_MUTEX_STATIC_INIT;
    // Deliberately not atomic, so that any overlap of two holders could lose increments and show
    // up in the count.
    int counter = 0;  // guarded by mutex only
  };
  std::vector<Round> rounds(kRounds);
  std::atomic<int> arrivals{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  const auto racer = [&] {
    for (int r = 0; r < kRounds; ++r) {
      ++arrivals;
      // Each thread adds one arrival per round and spins until arrivals reach kThreads * (r + 1),
      // for example 2 before round 0 and 4 before round 1. A yield every 1024 spins lets the other
      // thread run.
      for (int spins = 0; arrivals.load() < kThreads * (r + 1); ++spins) {
        if (spins % 1024 == 1023) std::this_thread::yield();
      }
      Round& round = rounds[r];
      for (int i = 0; i < kLocksPerRound; ++i) {
        // A failed lock is counted and skipped, so it makes no unlock either.
        if (QX_MutexLock(&round.mutex) != QX_OK) {
          ++failures;
          continue;
        }
        // inside counts threads between lock and unlock. A nonzero value before the increment
        // means two threads held the mutex at once.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++round.counter;
        inside.fetch_sub(1);
        if (QX_MutexUnlock(&round.mutex) != QX_OK) ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(racer);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  for (Round& round : rounds) {
    // 2 threads × 10 locks give 20 increments per round when none was lost.
    EXPECT_EQ(round.counter, kThreads * kLocksPerRound);
    // However the two first lockers collided, set-up must have settled in the recursive state.
    EXPECT_EQ(round.mutex.state.load(), qxpr::kMutexRecursive);
    EXPECT_EQ(QX_MutexDestroy(&round.mutex), QX_OK);
  }
}

TEST(MutexTest, DestroyedMutexRefusesEveryOperation) {
  for (const std::uint32_t kind : kKinds) {
    QX_MUTEX m{};
    ASSERT_EQ(QX_MutexCreate(&m, kind), QX_OK);
    ASSERT_EQ(QX_MutexDestroy(&m), QX_OK) << kind;
    // The destroyed state reaches the default branch of each call.
    EXPECT_EQ(QX_MutexLock(&m), QX_EINVAL) << kind;
    EXPECT_EQ(QX_MutexTryLock(&m), QX_EINVAL) << kind;
    EXPECT_EQ(QX_MutexUnlock(&m), QX_EINVAL) << kind;
    EXPECT_EQ(QX_MutexDestroy(&m), QX_EINVAL) << kind;
  }
  EXPECT_EQ(QX_MutexLock(nullptr), QX_EINVAL);
  EXPECT_EQ(QX_MutexTryLock(nullptr), QX_EINVAL);
  EXPECT_EQ(QX_MutexUnlock(nullptr), QX_EINVAL);
  EXPECT_EQ(QX_MutexDestroy(nullptr), QX_EINVAL);
}

TEST(MutexTest, DestroyOfAHeldMutexIsRefused) {
  if (qxpr::kThreadSanitizerBuild) {
    GTEST_SKIP() << "ThreadSanitizer reports the destruction of a held mutex this test tries";
  }
  // The native destroy of a held mutex fails and the result is QX_EBUSY. The state is left as it
  // was, so the unlock and the destroy that follow still work.
  for (const std::uint32_t kind : {QX_MUTEX_RECURSIVE, QX_MUTEX_ERRORCHECK}) {
    QX_MUTEX m{};
    ASSERT_EQ(QX_MutexCreate(&m, kind), QX_OK);
    ASSERT_EQ(QX_MutexLock(&m), QX_OK);
    EXPECT_EQ(QX_MutexDestroy(&m), QX_EBUSY) << kind;
    EXPECT_EQ(QX_MutexUnlock(&m), QX_OK) << kind;
    EXPECT_EQ(QX_MutexDestroy(&m), QX_OK) << kind;
  }
}

// The owner of a process-shared mutex in shared memory is a child process that ends without
// unlocking; the parent's next lock learns that and owns the mutex.
TEST(MutexTest, ProcessSharedMutexReportsAnAbandonedLock) {
  if (qxpr::kThreadSanitizerBuild) {
    GTEST_SKIP() << "ThreadSanitizer reports the child that ends holding the lock on purpose";
  }
  // An anonymous shared mapping, so that the forked child works on the same mutex record as the
  // parent.
  void* memory = mmap(nullptr, sizeof(QX_MUTEX), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* m = static_cast<QX_MUTEX*>(memory);
  ASSERT_EQ(QX_MutexCreate(m, QX_MUTEX_SHARED), QX_OK);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves the child at once, with the lock still held and without running the test
  // framework's teardown. Exit status 0 reports that the lock succeeded.
  if (child == 0) _exit(QX_MutexLock(m) == QX_OK ? 0 : 1);  // dies holding it
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The robust native mutex reports the dead owner. The lock marks it consistent and returns
  // QX_ABANDONED with the parent as owner.
  EXPECT_EQ(QX_MutexLock(m), QX_ABANDONED);
  EXPECT_EQ(TryLockElsewhere(*m), QX_EBUSY);  // the caller owns it now
  EXPECT_EQ(QX_MutexUnlock(m), QX_OK);
  EXPECT_EQ(QX_MutexLock(m), QX_OK);  // consistent again
  EXPECT_EQ(QX_MutexUnlock(m), QX_OK);
  EXPECT_EQ(QX_MutexDestroy(m), QX_OK);
  munmap(memory, sizeof(QX_MUTEX));
}

TEST(MutexTest, GuardHoldsForItsScope) {
  QX_MUTEX m = QX_MUTEX_STATIC_INIT;
  {
    // The guard's lock is the first lock of this statically initialised mutex, so it sets the
    // mutex up.
    const qxpr::MutexGuard guard(m);
    EXPECT_TRUE(guard.owns());
    EXPECT_EQ(TryLockElsewhere(m), QX_EBUSY);
  }
  // The guard's destructor released the hold when its scope ended.
  EXPECT_EQ(TryLockElsewhere(m), QX_OK);
  ASSERT_EQ(QX_MutexDestroy(&m), QX_OK);
  // Locking a destroyed mutex fails with QX_EINVAL, so owns() is false and the destructor makes no
  // unlock call.
  const qxpr::MutexGuard failed(m);
  EXPECT_FALSE(failed.owns());
  EXPECT_EQ(failed.result(), QX_EINVAL);
}

}  // namespace
