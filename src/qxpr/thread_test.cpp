/*
 * Drives the public thread API end to end: starting, joining and detaching threads, argument
 * copying and checking, stack size, cleanup handlers, creation and run hooks, default attributes,
 * crash hooks, run-once, thread-local keys, thread ids, sleeping and the foreign-thread record
 * pool. Hooks are plain function pointers with no context, so what they see is kept in globals
 * such as g_hook_log, which each test resets before use. Tests that change process-wide state
 * (default attributes, crash hooks, created keys) put it back before they end, so later tests
 * start from the zero defaults.
 */
#include "qxpr/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/thread_record.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (bounded) until `flag` is set by another thread.
bool WaitFor(const std::atomic<bool>& flag) {
  // Polls every millisecond and gives up after five seconds, so a thread that never runs fails the
  // test instead of hanging it.
  const auto start = Clock::now();
  while (!flag.load()) {
    if (Clock::now() - start > std::chrono::seconds(5)) return false;
    QX_Sleep(1);
  }
  return true;
}

// The integer travels in the pointer itself (no size is given, so nothing is copied): 41 in, 42
// out.
std::intptr_t ReturnArgPlusOne(void* arg) { return reinterpret_cast<std::intptr_t>(arg) + 1; }

// Used for threads nobody joins; the flag is the only way the test learns they ran.
std::intptr_t SetFlag(void* arg) {
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return 0;
}

TEST(ThreadTest, JoinHandsBackTheExitValue) {
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &ReturnArgPlusOne, reinterpret_cast<void*>(41), 0, nullptr),
            QX_OK);
  ASSERT_NE(thread, nullptr);
  std::intptr_t exit_value = 0;
  EXPECT_EQ(QX_ThreadJoin(thread, &exit_value), QX_OK);
  EXPECT_EQ(exit_value, 42);
  // Both calls return QX_EINVAL before any platform call is made.
  EXPECT_EQ(QX_ThreadJoin(nullptr, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_ThreadDetach(nullptr), QX_EINVAL);
}

// The thread reads its argument only after the caller has overwritten its own buffer.
struct CopiedArg {
  // Copied byte for byte, so the copy still points at the caller's latch.
  std::latch* go;
  // Holds the caller's own address: a copy sits elsewhere, which is how the thread tells it did
  // not get the caller's buffer.
  const void* original;
  std::int64_t value;
};

std::intptr_t ReadArgLater(void* arg) {
  auto* copy = static_cast<CopiedArg*>(arg);
  // Blocks until the caller has overwritten its buffer, so a shared buffer would show -5.
  copy->go->wait();
  // -1 means the thread was handed the caller's buffer itself.
  return copy != copy->original ? static_cast<std::intptr_t>(copy->value) : -1;
}

TEST(ThreadTest, ArgumentBytesAreCopied) {
  std::latch go(1);
  CopiedArg arg{&go, nullptr, 1234};
  arg.original = &arg;
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &ReadArgLater, &arg, sizeof arg, nullptr), QX_OK);
  // MakeBlock already copied 1234 into the block, so this write must not reach the thread.
  arg.value = -5;  // the caller reuses its buffer at once
  go.count_down();
  std::intptr_t exit_value = 0;
  ASSERT_EQ(QX_ThreadJoin(thread, &exit_value), QX_OK);
  EXPECT_EQ(exit_value, 1234);
}

TEST(ThreadTest, StartArgumentsAreChecked) {
  QX_THREAD_ATTR detached{};
  detached.detach = QX_THREAD_DETACHED;
  std::int64_t bytes = 0;
  QX_THREAD* thread = nullptr;
  // A detached start cannot carry an argument copy, since its block is released before the start
  // function runs.
  EXPECT_EQ(QX_ThreadInit(nullptr, &ReturnArgPlusOne, &bytes, sizeof bytes, &detached),
            QX_EINVAL);
  // Also refused for asking for a handle; *out was cleared before the check, so it stays null.
  EXPECT_EQ(QX_ThreadInit(&thread, &ReturnArgPlusOne, nullptr, 0, &detached), QX_EINVAL);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(QX_ThreadInit(nullptr, nullptr, nullptr, 0, nullptr), QX_EINVAL);
  // A size of 8 with a null arg is rejected before anything else is looked at.
  EXPECT_EQ(QX_ThreadInit(nullptr, &ReturnArgPlusOne, nullptr, 8, nullptr), QX_EINVAL);
  QX_THREAD_ATTR tiny_stack{};
  tiny_stack.stack_size = 1;
  // pthread_attr_setstacksize refuses a one-byte stack with EINVAL, which is converted to
  // QX_EINVAL.
  EXPECT_EQ(QX_ThreadInit(&thread, &ReturnArgPlusOne, nullptr, 0, &tiny_stack), QX_EINVAL);
}

TEST(ThreadTest, ThreadsWithoutAHandleRun) {
  QX_THREAD_ATTR detached{};
  detached.detach = QX_THREAD_DETACHED;
  std::atomic<bool> ran_detached{false};
  std::atomic<bool> ran_unjoined{false};
  // Detached through the attributes: ThreadMain drops the block before calling SetFlag.
  EXPECT_EQ(QX_ThreadInit(nullptr, &SetFlag, &ran_detached, 0, &detached), QX_OK);
  // Joinable attributes but no handle: StartNative detaches it from the start and QX_ThreadInit
  // drops its own reference.
  EXPECT_EQ(QX_ThreadInit(nullptr, &SetFlag, &ran_unjoined, 0, nullptr), QX_OK);
  EXPECT_TRUE(WaitFor(ran_detached));
  EXPECT_TRUE(WaitFor(ran_unjoined));

  std::atomic<bool> ran_after_detach{false};
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &SetFlag, &ran_after_detach, 0, nullptr), QX_OK);
  EXPECT_EQ(QX_ThreadDetach(thread), QX_OK);
  EXPECT_TRUE(WaitFor(ran_after_detach));
}

std::intptr_t ReportStackSize(void*) {
  pthread_attr_t attr;
  // pthread_getattr_np reports the stack the running thread actually got; -1 if it cannot be read.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return -1;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return static_cast<std::intptr_t>(size);
}

TEST(ThreadTest, StackSizeIsApplied) {
  QX_THREAD_ATTR attr{};
  attr.stack_size = 4 << 20;
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &ReportStackSize, nullptr, 0, &attr), QX_OK);
  std::intptr_t size = 0;
  ASSERT_EQ(QX_ThreadJoin(thread, &size), QX_OK);
  // At least, not exactly: the platform may round the 4 MiB up.
  EXPECT_GE(size, 4 << 20);
}

// Cleanup handlers record their number in the list they are given.
struct Trail {
  std::vector<int> order;
};

void RecordFirst(void* trail) { static_cast<Trail*>(trail)->order.push_back(1); }
void RecordSecond(void* trail) { static_cast<Trail*>(trail)->order.push_back(2); }
void RecordThird(void* trail) { static_cast<Trail*>(trail)->order.push_back(3); }
void Nothing(void*) {}

std::intptr_t PushThreeHandlers(void* trail) {
  QX_ThreadCleanupPush(&RecordFirst, trail);
  QX_ThreadCleanupPush(&RecordSecond, trail);
  QX_ThreadCleanupPush(&RecordThird, trail);
  // Handlers run only after the start function returns, so this size is 0.
  return static_cast<std::intptr_t>(static_cast<Trail*>(trail)->order.size());
}

std::intptr_t FillCleanupList(void*) {
  for (std::size_t i = 0; i < qxpr::kCleanupHandlerCapacity; ++i) {
    if (QX_ThreadCleanupPush(&Nothing, nullptr) != QX_OK) return -1;
  }
  // The 17th push fails with QX_ENOMEM and is returned as the exit value; -1 would mean one of the
  // first 16 failed.
  return QX_ThreadCleanupPush(&Nothing, nullptr);
}

TEST(ThreadTest, CleanupHandlersRunLastFirstAfterTheStartFunction) {
  Trail trail;
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &PushThreeHandlers, &trail, 0, nullptr), QX_OK);
  std::intptr_t seen_during_start = -1;
  ASSERT_EQ(QX_ThreadJoin(thread, &seen_during_start), QX_OK);
  // Shows that no handler ran while the start function was still running.
  EXPECT_EQ(seen_during_start, 0);
  EXPECT_EQ(trail.order, (std::vector<int>{3, 2, 1}));

  ASSERT_EQ(QX_ThreadInit(&thread, &FillCleanupList, nullptr, 0, nullptr), QX_OK);
  std::intptr_t overflow = 0;
  ASSERT_EQ(QX_ThreadJoin(thread, &overflow), QX_OK);
  EXPECT_EQ(overflow, QX_ENOMEM);
}

TEST(ThreadTest, CleanupHandlersNeedAThreadOfTheRuntime) {
  // The main thread's record, pooled or not, has started_by_runtime false.
  EXPECT_EQ(QX_ThreadCleanupPush(&Nothing, nullptr), QX_EOPNOTSUPP);
  QX_RESULT foreign = QX_OK;
  std::thread([&] { foreign = QX_ThreadCleanupPush(&Nothing, nullptr); }).join();
  EXPECT_EQ(foreign, QX_EOPNOTSUPP);
}

// Creation hooks: what they see, declining, refusing, and starting the thread themselves.
struct HookLog {
  int calls = 0;
  QX_THREAD_START start = nullptr;
  void* arg = nullptr;
  std::size_t arg_size = 0;
  std::size_t stack_size = 0;
};
HookLog g_hook_log;

QX_RESULT DecliningHook(QX_THREAD**, QX_THREAD_START start, void* arg, std::size_t arg_size,
                        const QX_THREAD_ATTR* attr) {
  // Captures what the hook was given and returns QX_CONTINUE, so QX_ThreadInit goes on and starts
  // the thread itself.
  g_hook_log = {g_hook_log.calls + 1, start, arg, arg_size, attr->stack_size};
  return QX_CONTINUE;
}

QX_RESULT RefusingHook(QX_THREAD**, QX_THREAD_START, void*, std::size_t, const QX_THREAD_ATTR*) {
  ++g_hook_log.calls;
  // Any result other than QX_CONTINUE ends QX_ThreadInit with that result and no thread.
  return QX_EPERM;
}

QX_RESULT StartingHook(QX_THREAD** out, QX_THREAD_START start, void* arg, std::size_t arg_size,
                       const QX_THREAD_ATTR* attr) {
  ++g_hook_log.calls;
  // t_in_create_hook is set on this thread, so the inner call skips the hook and starts the thread
  // normally.
  return QX_ThreadInit(out, start, arg, arg_size, attr);  // does not call the hook again
}

// Reads the four bytes of the block's copy of the argument.
std::intptr_t ReadInt(void* arg) { return *static_cast<const std::int32_t*>(arg); }

// 7 from ReadInt plus 100 gives the 107 checked below.
std::intptr_t AddHundred(QX_THREAD_START start, void* arg) { return start(arg) + 100; }

TEST(ThreadTest, CreationAndRunHooks) {
  const struct {
    QX_THREAD_CREATE_HOOK hook;
    QX_RESULT expected;
    bool started;
  } cases[] = {
      {&DecliningHook, QX_OK, true},
      {&RefusingHook, QX_EPERM, false},
      {&StartingHook, QX_OK, true},
  };
  for (const auto& c : cases) {
    g_hook_log = {};
    QX_THREAD_ATTR attr{};
    attr.create_hook = c.hook;
    attr.run_hook = &AddHundred;
    attr.stack_size = 1 << 20;
    std::int32_t arg = 7;
    QX_THREAD* thread = nullptr;
    EXPECT_EQ(QX_ThreadInit(&thread, &ReadInt, &arg, sizeof arg, &attr), c.expected);
    // Exactly one call in every case, which also shows StartingHook's nested call did not re-enter
    // the hook.
    EXPECT_EQ(g_hook_log.calls, 1);
    EXPECT_EQ(thread != nullptr, c.started);
    if (thread != nullptr) {
      std::intptr_t exit_value = 0;
      EXPECT_EQ(QX_ThreadJoin(thread, &exit_value), QX_OK);
      EXPECT_EQ(exit_value, 107);  // the run hook called the start function
    }
  }
  g_hook_log = {};
  QX_THREAD_ATTR attr{};
  attr.create_hook = &DecliningHook;
  attr.stack_size = 1 << 20;
  std::int32_t arg = 7;
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &ReadInt, &arg, sizeof arg, &attr), QX_OK);
  ASSERT_EQ(QX_ThreadJoin(thread, nullptr), QX_OK);
  EXPECT_EQ(g_hook_log.start, &ReadInt);
  // The hook runs before MakeBlock, so it sees the caller's pointer, not the copy.
  EXPECT_EQ(g_hook_log.arg, &arg);
  EXPECT_EQ(g_hook_log.arg_size, sizeof arg);
  EXPECT_EQ(g_hook_log.stack_size, std::size_t{1} << 20);
}

TEST(ThreadTest, DefaultAttributesServeCallersWithoutAttributes) {
  QX_THREAD_ATTR defaults{};
  defaults.create_hook = &RefusingHook;
  // With the refusing hook as default, any QX_ThreadInit without attributes fails with QX_EPERM.
  ASSERT_EQ(QX_ThreadSetDefaultAttr(&defaults), QX_OK);
  QX_THREAD_ATTR read{};
  ASSERT_EQ(QX_ThreadGetDefaultAttr(&read), QX_OK);
  EXPECT_EQ(read.create_hook, &RefusingHook);
  g_hook_log = {};
  QX_THREAD* thread = nullptr;
  EXPECT_EQ(QX_ThreadInit(&thread, &ReturnArgPlusOne, nullptr, 0, nullptr), QX_EPERM);
  EXPECT_EQ(g_hook_log.calls, 1);

  // Puts back the zero defaults so no later test runs into the refusing hook.
  ASSERT_EQ(QX_ThreadSetDefaultAttr(nullptr), QX_OK);
  ASSERT_EQ(QX_ThreadGetDefaultAttr(&read), QX_OK);
  EXPECT_EQ(read.create_hook, nullptr);
  EXPECT_EQ(QX_ThreadGetDefaultAttr(nullptr), QX_EINVAL);
}

std::atomic<int> g_crash_starts{0};
std::atomic<int> g_crash_exits{0};

TEST(ThreadTest, CrashHooksRunAroundEveryThread) {
  g_crash_starts = 0;
  g_crash_exits = 0;
  // Captureless lambdas convert to the plain function pointers the hooks take.
  qxpr::SetThreadCrashHooks({[] { ++g_crash_starts; }, [] { ++g_crash_exits; }});
  QX_THREAD* thread = nullptr;
  ASSERT_EQ(QX_ThreadInit(&thread, &ReturnArgPlusOne, nullptr, 0, nullptr), QX_OK);
  ASSERT_EQ(QX_ThreadJoin(thread, nullptr), QX_OK);
  // Cleared again before the counts are checked, so threads of later tests are not counted.
  qxpr::SetThreadCrashHooks({nullptr, nullptr});
  EXPECT_EQ(g_crash_starts.load(), 1);
  EXPECT_EQ(g_crash_exits.load(), 1);
}

// Run-once: one runner, waiting late-comers, re-entry from the initialiser.
QX_ONCE g_slow_once = QX_ONCE_INIT;
std::atomic<int> g_slow_runs{0};

void SlowInit() {
  // Long enough that every other caller arrives while this one is still running.
  QX_Sleep(50);
  ++g_slow_runs;
}

TEST(ThreadTest, RunOnceRunsOnceAndLateComersWait) {
  // The globals outlive the test, so they are reset before each run.
  g_slow_once = QX_ONCE_INIT;
  g_slow_runs = 0;
  constexpr int kCallers = 4;
  std::latch start(kCallers);
  std::atomic<int> ran{0};
  std::atomic<int> finished{0};
  std::atomic<int> saw_unfinished{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      start.arrive_and_wait();
      const QX_RESULT rc = QX_RunOnce(&SlowInit, &g_slow_once);
      // A caller that came back before the increment was visible would be counted here; the
      // once-lock makes late-comers wait.
      if (g_slow_runs.load() != 1) ++saw_unfinished;
      if (rc == QX_OK) ++ran;
      if (rc == QX_FINISHED) ++finished;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(finished.load(), kCallers - 1);
  EXPECT_EQ(saw_unfinished.load(), 0);
  EXPECT_EQ(g_slow_once, QX_ONCE_DONE);
  EXPECT_EQ(QX_RunOnce(&SlowInit, &g_slow_once), QX_FINISHED);
}

QX_ONCE g_outer_once = QX_ONCE_INIT;
QX_ONCE g_inner_once = QX_ONCE_INIT;
QX_RESULT g_reentry = QX_OK;
// Starts as QX_EINVAL, so the check below can tell whether the inner call ran at all.
QX_RESULT g_nested = QX_EINVAL;

void InnerInit() {}
void OuterInit() {
  // Its own flag is QX_ONCE_RUNNING and this thread already holds the recursive once-lock, so the
  // call returns QX_EDEADLK instead of blocking.
  g_reentry = QX_RunOnce(&OuterInit, &g_outer_once);
  g_nested = QX_RunOnce(&InnerInit, &g_inner_once);
}

TEST(ThreadTest, RunOnceCalledFromItsOwnInitialiserIsADeadlock) {
  g_outer_once = QX_ONCE_INIT;
  g_inner_once = QX_ONCE_INIT;
  EXPECT_EQ(QX_RunOnce(&OuterInit, &g_outer_once), QX_OK);
  EXPECT_EQ(g_reentry, QX_EDEADLK);
  EXPECT_EQ(g_nested, QX_OK);  // another initialiser may run inside
  // Seven is none of the three flag values, so the first check rejects it.
  QX_ONCE damaged = 7;
  EXPECT_EQ(QX_RunOnce(&InnerInit, &damaged), QX_EINVAL);
  EXPECT_EQ(QX_RunOnce(nullptr, &damaged), QX_EINVAL);
  EXPECT_EQ(QX_RunOnce(&InnerInit, nullptr), QX_EINVAL);
}

TEST(ThreadTest, ThreadLocalKeysHoldOneValuePerThread) {
  QX_TLS_KEY key = 0;
  ASSERT_EQ(QX_TlsCreate(&key), QX_OK);
  int mine = 0;
  int theirs = 0;
  EXPECT_EQ(QX_TlsGet(key), nullptr);
  ASSERT_EQ(QX_TlsSet(key, &mine), QX_OK);
  void* seen_before = &mine;
  void* seen_after = nullptr;
  std::thread([&] {
    seen_before = QX_TlsGet(key);
    QX_TlsSet(key, &theirs);
    seen_after = QX_TlsGet(key);
  }).join();
  // A new thread sees null until it sets its own value.
  EXPECT_EQ(seen_before, nullptr);
  EXPECT_EQ(seen_after, &theirs);
  EXPECT_EQ(QX_TlsGet(key), &mine);
  ASSERT_EQ(QX_TlsDelete(key), QX_OK);
  // QX_TlsSet reports every platform failure as QX_EINVAL.
  EXPECT_EQ(QX_TlsSet(key, &mine), QX_EINVAL);
  // Keys at or above PTHREAD_KEYS_MAX return null without reaching pthread_getspecific.
  EXPECT_EQ(QX_TlsGet(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(QX_TlsCreate(nullptr), QX_EINVAL);
}

TEST(ThreadTest, KeyCreationReportsExhaustion) {
  std::vector<QX_TLS_KEY> keys;
  QX_RESULT rc = QX_OK;
  // Four times the limit is sure to run out of keys; the loop stops at the first failure.
  for (int i = 0; i < 4 * PTHREAD_KEYS_MAX && rc == QX_OK; ++i) {
    QX_TLS_KEY key = 0;
    rc = QX_TlsCreate(&key);
    if (rc == QX_OK) keys.push_back(key);
  }
  // Every created key is deleted before the check, so later tests can still create keys.
  for (const QX_TLS_KEY key : keys) QX_TlsDelete(key);
  EXPECT_EQ(rc, QX_EAGAIN);
}

TEST(ThreadTest, CurrentIdAndSleep) {
  // The first call caches gettid in a thread_local; later calls on this thread return the cached
  // id.
  EXPECT_EQ(QX_ThreadCurrentId(), static_cast<std::uint32_t>(gettid()));
  std::uint32_t other = QX_ThreadCurrentId();
  std::thread([&] { other = QX_ThreadCurrentId(); }).join();
  EXPECT_NE(other, QX_ThreadCurrentId());

  const auto start = Clock::now();
  QX_Sleep(50);
  const auto elapsed = Clock::now() - start;
  // clock_nanosleep waits for an absolute monotonic deadline, so the sleep is never shorter than
  // asked.
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

std::intptr_t ReportRecord(void*) {
  const qxpr::ThreadRecord* record = qxpr::CurrentThreadRecord();
  // 1 only for the stack record ThreadMain installs, not a pooled one.
  return record != nullptr && record->started_by_runtime ? 1 : 0;
}

// The main thread holds one pooled record and seven more foreign threads take the rest: the
// next foreign thread has none. Threads of the runtime are not affected, and records come
// back, cleared, when their threads end.
TEST(ThreadTest, ForeignThreadsShareAPoolOfEightRecords) {
  // Borrows a pooled record for the main thread unless it already has one.
  qxpr::ThreadRecord* main_record = qxpr::CurrentThreadRecord();
  ASSERT_NE(main_record, nullptr);
  EXPECT_FALSE(main_record->started_by_runtime);

  // Eight pool records, one held by the main thread: seven holders get a record and one gets null.
  constexpr std::size_t kForeign = qxpr::kForeignRecordPoolSize;  // the main thread is one more
  std::vector<qxpr::ThreadRecord*> records(kForeign);
  std::latch taken(kForeign);
  std::latch release(1);
  std::vector<std::thread> holders;
  for (std::size_t i = 0; i < kForeign; ++i) {
    holders.emplace_back([&, i] {
      records[i] = qxpr::CurrentThreadRecord();
      // A mark that BorrowFromPool must clear when the record is lent again.
      if (records[i] != nullptr) records[i]->depth = 3;  // must not survive the thread
      taken.count_down();
      // Holders keep their records until they have all been counted.
      release.wait();
    });
  }
  taken.wait();
  std::set<qxpr::ThreadRecord*> distinct{main_record};
  for (qxpr::ThreadRecord* r : records) {
    if (r != nullptr) distinct.insert(r);
  }
  EXPECT_EQ(std::count(records.begin(), records.end(), nullptr), 1);
  EXPECT_EQ(distinct.size(), qxpr::kForeignRecordPoolSize);

  QX_THREAD* thread = nullptr;
  // The pool is empty now, yet a runtime thread still has its own record from ThreadRecordScope.
  ASSERT_EQ(QX_ThreadInit(&thread, &ReportRecord, nullptr, 0, nullptr), QX_OK);
  std::intptr_t has_own_record = 0;
  EXPECT_EQ(QX_ThreadJoin(thread, &has_own_record), QX_OK);
  EXPECT_EQ(has_own_record, 1);

  release.count_down();
  // At each holder's exit the pthread key destructor ReturnLease marks its record free again.
  for (auto& t : holders) t.join();
  std::size_t depth = 99;
  std::thread([&] {
    const qxpr::ThreadRecord* record = qxpr::CurrentThreadRecord();
    // The new thread borrows a returned record, which BorrowFromPool has reset to depth 0.
    depth = record != nullptr ? record->depth : 99;
  }).join();
  EXPECT_EQ(depth, 0u);
}

}  // namespace
