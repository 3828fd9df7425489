/*
 * Tests condition variables with real threads through gtest: creation by the first waiter,
 * wake-ups by signal and broadcast, time-outs measured on the steady clock, release and
 * restoration of nested mutex holds across a wait, mutex-kind checks and deadline handling. Gate
 * bundles a statically initialised mutex, a never-created condition and the flag they guard;
 * TryLockElsewhere probes from a second thread whether a mutex is held. Timing checks use wide
 * bounds, at least 90 ms for a 100 ms wait and under a second, to tolerate slow schedulers.
 */
#include "qxpr/condition.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MsSince(Clock::time_point start) {
  // Whole milliseconds since start, truncated by the duration cast.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A recursive mutex, a never-created condition and a flag they guard.
struct Gate {
  QX_MUTEX mutex = QX_MUTEX_STATIC_INIT;
  QX_COND cond = QX_COND_STATIC_INIT;
  bool open = false;

  // Return codes are ignored because a test may already have destroyed the condition.
  ~Gate() {
    QX_CondDestroy(&cond);
    QX_MutexDestroy(&mutex);
  }

  void Open(QX_RESULT (*wake)(QX_COND*)) {
    // Setting the flag and waking under the mutex means a waiter between its flag check and its
    // wait still holds the mutex, so the wake cannot fall between them.
    const qxpr::MutexGuard guard(mutex);
    open = true;
    wake(&cond);
  }
};

// The probe runs on a new thread because the mutex is recursive: the owner's own try-lock would
// succeed. A successful probe unlocks again so it leaves no hold behind.
QX_RESULT TryLockElsewhere(QX_MUTEX& m) {
  QX_RESULT rc = QX_EINVAL;
  std::thread([&] {
    rc = QX_MutexTryLock(&m);
    if (rc == QX_OK) QX_MutexUnlock(&m);
  }).join();
  return rc;
}

TEST(ConditionTest, CreateFlags) {
  for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(QX_COND_EMULATED)}) {
    QX_COND c{};
    EXPECT_EQ(QX_CondCreate(&c, flags), QX_OK) << flags;
    EXPECT_EQ(QX_CondDestroy(&c), QX_OK) << flags;
  }
  QX_COND c{};
  // Bit 0x01 is outside QX_COND_EMULATED and is refused.
  EXPECT_EQ(QX_CondCreate(&c, 0x01), QX_EINVAL);
  EXPECT_EQ(QX_CondCreate(nullptr, 0), QX_EINVAL);
}

TEST(ConditionTest, SignalAndBroadcastWakeWaitersOfANeverCreatedCondition) {
  for (const auto wake : {&QX_CondSignal, &QX_CondBroadcast}) {
    Gate gate;
    // The condition is still uncreated here, and waking it succeeds without creating it.
    EXPECT_EQ(wake(&gate.cond), QX_OK);  // nobody waits yet: nothing to do
    constexpr int kWaiters = 3;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        const qxpr::MutexGuard guard(gate.mutex);
        while (!gate.open) {
          // A failed wait ends the thread rather than looping, so an error cannot hang the join.
          if (QX_CondWait(&gate.cond, &gate.mutex) != QX_OK) return;
        }
        ++woken;
      });
    }
    // A signal wakes one waiter, which must pass the wake-up on for the test to end.
    if (wake == &QX_CondSignal) {
      gate.Open(&QX_CondSignal);
      // A signal wakes at most one waiter, so signals repeat every millisecond until all three
      // waiters have counted themselves.
      while (woken.load() < kWaiters) {
        QX_CondSignal(&gate.cond);
        QX_Sleep(1);
      }
    } else {
      gate.Open(&QX_CondBroadcast);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
  }
}

TEST(ConditionTest, TimedWaitOfZeroTimesOutAtOnceAndKeepsTheMutex) {
  Gate gate;
  ASSERT_EQ(QX_MutexLock(&gate.mutex), QX_OK);
  const auto start = Clock::now();
  // A zero time-out returns QX_ETIMEDOUT and keeps the single hold: another thread sees QX_EBUSY,
  // one unlock frees the mutex and a second unlock gets QX_EPERM.
  EXPECT_EQ(QX_CondTimedWait(&gate.cond, &gate.mutex, 0), QX_ETIMEDOUT);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(TryLockElsewhere(gate.mutex), QX_EBUSY);
  EXPECT_EQ(QX_MutexUnlock(&gate.mutex), QX_OK);
  EXPECT_EQ(QX_MutexUnlock(&gate.mutex), QX_EPERM);
}

TEST(ConditionTest, TimedWaitExpiresAfterItsTime) {
  Gate gate;
  const qxpr::MutexGuard guard(gate.mutex);
  const auto start = Clock::now();
  // The lower bound of 90 ms allows for clock granularity.
  EXPECT_EQ(QX_CondTimedWait(&gate.cond, &gate.mutex, 100), QX_ETIMEDOUT);
  const std::int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 90);
  EXPECT_LT(elapsed, 1000);
}

// The waiter holds the mutex twice. The wait must free it completely (or the signaller could
// never take it) and give both holds back.
TEST(ConditionTest, WaitOnAMutexHeldTwiceReleasesAndRestoresBothHolds) {
  Gate gate;
  std::atomic<bool> waiting{false};
  QX_RESULT wait_rc = QX_EINVAL;
  QX_RESULT first_unlock = QX_EINVAL;
  QX_RESULT still_held = QX_EINVAL;
  QX_RESULT second_unlock = QX_EINVAL;
  std::thread waiter([&] {
    QX_MutexLock(&gate.mutex);
    QX_MutexLock(&gate.mutex);
    waiting = true;
    do {
      // Repeats on a wake-up without the flag set; each wait may last 10 s, so a lost signal fails
      // the test instead of hanging it.
      wait_rc = QX_CondTimedWait(&gate.cond, &gate.mutex, 10'000);
    } while (wait_rc == QX_OK && !gate.open);
    first_unlock = QX_MutexUnlock(&gate.mutex);
    // After one of the two unlocks a hold remains, so the probe from another thread must see
    // QX_EBUSY.
    still_held = TryLockElsewhere(gate.mutex);
    second_unlock = QX_MutexUnlock(&gate.mutex);
  });
  while (!waiting) std::this_thread::yield();
  // Taking the mutex is only possible while the waiter waits; give up after a while rather
  // than hang when the wait keeps a hold.
  bool locked = false;
  for (const auto start = Clock::now(); !locked && MsSince(start) < 5000; QX_Sleep(1)) {
    // Succeeds only once the wait has given up both holds.
    locked = QX_MutexTryLock(&gate.mutex) == QX_OK;
  }
  EXPECT_TRUE(locked);
  if (locked) {
    gate.open = true;
    QX_CondSignal(&gate.cond);
    QX_MutexUnlock(&gate.mutex);
  }
  waiter.join();
  EXPECT_EQ(wait_rc, QX_OK);
  EXPECT_EQ(first_unlock, QX_OK);
  EXPECT_EQ(still_held, QX_EBUSY);
  EXPECT_EQ(second_unlock, QX_OK);
  EXPECT_EQ(TryLockElsewhere(gate.mutex), QX_OK);
}

// Error-checking and shared kinds are refused with QX_EINVAL even when held; a static mutex never
// locked is not set up yet, also QX_EINVAL; a recursive one not held gives QX_EPERM. The zero
// time-out keeps a wrongly accepted wait from blocking.
TEST(ConditionTest, OnlyARecursiveMutexHeldByTheCallerServes) {
  const struct {
    std::uint32_t kind;
    bool lock;
    QX_RESULT expected;
  } cases[] = {
      {QX_MUTEX_ERRORCHECK, true, QX_EINVAL},
      {QX_MUTEX_SHARED, true, QX_EINVAL},
      {QX_MUTEX_STATIC, false, QX_EINVAL},  // never locked: not set up yet
      {QX_MUTEX_RECURSIVE, false, QX_EPERM},
  };
  for (const auto& c : cases) {
    QX_MUTEX m{};
    QX_COND cond = QX_COND_STATIC_INIT;
    ASSERT_EQ(QX_MutexCreate(&m, c.kind), QX_OK);
    if (c.lock) {
      ASSERT_EQ(QX_MutexLock(&m), QX_OK);
    }
    EXPECT_EQ(QX_CondTimedWait(&cond, &m, 0), c.expected) << c.kind;
    if (c.lock) {
      EXPECT_EQ(QX_MutexUnlock(&m), QX_OK);
    }
    EXPECT_EQ(QX_MutexDestroy(&m), QX_OK);
    QX_CondDestroy(&cond);
  }
  QX_COND cond{};
  EXPECT_EQ(QX_CondWait(&cond, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_CondWait(nullptr, nullptr), QX_EINVAL);
}

TEST(ConditionTest, DestroyedConditionRefusesUse) {
  Gate gate;
  // Destroying a never-created condition takes the state straight to destroyed; every later call,
  // including a second destroy, gets QX_EINVAL.
  ASSERT_EQ(QX_CondDestroy(&gate.cond), QX_OK);  // never created: nothing to release
  const qxpr::MutexGuard guard(gate.mutex);
  EXPECT_EQ(QX_CondTimedWait(&gate.cond, &gate.mutex, 0), QX_EINVAL);
  EXPECT_EQ(QX_CondSignal(&gate.cond), QX_EINVAL);
  EXPECT_EQ(QX_CondBroadcast(&gate.cond), QX_EINVAL);
  EXPECT_EQ(QX_CondDestroy(&gate.cond), QX_EINVAL);
  EXPECT_EQ(QX_CondSignal(nullptr), QX_EINVAL);
}

// A thread keeps waking the waiter without ever opening the gate; the waiter's loop still
// ends once, after the deadline's 100 ms in total.
TEST(ConditionTest, DeadlineKeepsOneLimitOverSpuriousWakeUps) {
  Gate gate;
  std::atomic<bool> stop{false};
  // Broadcasts every 5 ms without opening the gate, so each wait returns QX_OK early and the loop
  // waits again on the same deadline.
  std::thread nagger([&] {
    while (!stop) {
      QX_CondBroadcast(&gate.cond);
      QX_Sleep(5);
    }
  });
  QX_DEADLINE deadline;
  ASSERT_EQ(QX_DeadlineInit(&deadline, 100), QX_OK);
  EXPECT_EQ(deadline.state, QX_DEADLINE_NOT_STARTED);
  int wake_ups = 0;
  QX_RESULT rc = QX_OK;
  const auto start = Clock::now();
  {
    const qxpr::MutexGuard guard(gate.mutex);
    while (!gate.open && (rc = QX_CondWaitDeadline(&gate.cond, &gate.mutex, &deadline)) == QX_OK) {
      ++wake_ups;
    }
  }
  const std::int64_t elapsed = MsSince(start);
  stop = true;
  nagger.join();
  EXPECT_EQ(rc, QX_ETIMEDOUT);
  EXPECT_EQ(deadline.state, QX_DEADLINE_STARTED);
  // More than one wake-up shows that several waits shared the single 100 ms limit.
  EXPECT_GT(wake_ups, 1);
  EXPECT_GE(elapsed, 90);
  EXPECT_LT(elapsed, 1000);
}

TEST(ConditionTest, DeadlineStatesAndDamage) {
  QX_DEADLINE forever;
  ASSERT_EQ(QX_DeadlineInit(&forever, -1), QX_OK);
  EXPECT_EQ(forever.state, QX_DEADLINE_FOREVER);
  EXPECT_EQ(QX_DeadlineInit(nullptr, 10), QX_EINVAL);

  QX_DEADLINE good;
  ASSERT_EQ(QX_DeadlineInit(&good, 0), QX_OK);
  const struct {
    void (*damage)(QX_DEADLINE&);
  } cases[] = {
      {[](QX_DEADLINE& d) { d.check_head = 0; }},
      {[](QX_DEADLINE& d) { d.check_tail = 0x5A5A5A5B; }},
      {[](QX_DEADLINE& d) { d.state = 0xC0FFE0; }},
  };
  Gate gate;
  const qxpr::MutexGuard guard(gate.mutex);
  for (const auto& c : cases) {
    QX_DEADLINE d = good;
    c.damage(d);
    EXPECT_EQ(QX_CondWaitDeadline(&gate.cond, &gate.mutex, &d), QX_EINVAL);
  }
  EXPECT_EQ(QX_CondWaitDeadline(&gate.cond, &gate.mutex, nullptr), QX_EINVAL);
  // A zero time-out times out on the first wait, which starts the clock, and again on the next,
  // which finds no time left.
  EXPECT_EQ(QX_CondWaitDeadline(&gate.cond, &gate.mutex, &good), QX_ETIMEDOUT);
  EXPECT_EQ(QX_CondWaitDeadline(&gate.cond, &gate.mutex, &good), QX_ETIMEDOUT);  // used up
}

}  // namespace
