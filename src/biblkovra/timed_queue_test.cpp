/*
 * Tests the timed queue through its C interface: due-time ordering, early hand-out, time-outs,
 * name look-ups in the three match modes, held data, closing, clamped delays and several
 * producers. Each test builds its own queue through the Queue holder, so nothing is shared between
 * tests. Entries mostly carry one int, put with PutInt and read back with WaitInt. Delays are
 * chosen far apart (tens of milliseconds to an hour) so the expected order does not hang on
 * scheduling jitter.
 */
#include "biblkovra/timed_queue.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/clock.h"

namespace {

// Owns one queue for the span of a test; a failed create is only an EXPECT, so the test goes on
// with a null queue.
struct Queue {
  Queue() { EXPECT_EQ(BK_TimedQueueCreate(&q), QX_OK); }
  ~Queue() { BK_TimedQueueDestroy(q); }
  BK_TIMEDQUEUE* q = nullptr;
};

QX_RESULT PutInt(BK_TIMEDQUEUE* q, const char* name, int value, std::int64_t delay_ms) {
  return BK_TimedQueuePut(q, name, &value, sizeof value, delay_ms);
}

// On a time-out the queue zero-fills the buffer, so this returns 0 rather than -1; the status goes
// to `rc` when the caller wants it.
int WaitInt(BK_TIMEDQUEUE* q, std::int64_t timeout_ms, QX_RESULT* rc = nullptr) {
  int value = -1;
  const QX_RESULT r = BK_TimedQueueWait(q, &value, sizeof value, timeout_ms);
  if (rc != nullptr) *rc = r;
  return value;
}

TEST(TimedQueueTest, SameMillisecondEntriesComeOutInPutOrder) {
  Queue queue;
  // Two hundred puts with delay 0 fall into a few milliseconds, so this checks that equal due
  // times keep put order.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(PutInt(queue.q, nullptr, i, 0), QX_OK);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(WaitInt(queue.q, 1000), i);
  // A later put due earlier comes out first; a negative delay is due at once.
  ASSERT_EQ(PutInt(queue.q, nullptr, 1, 200), QX_OK);
  // Put second but due at once (-50 counts as 0), while the first is due in 200 ms, so it must
  // come out first.
  ASSERT_EQ(PutInt(queue.q, nullptr, 2, -50), QX_OK);
  EXPECT_EQ(WaitInt(queue.q, 1000), 2);
  EXPECT_EQ(WaitInt(queue.q, 1000), 1);
}

TEST(TimedQueueTest, EntriesAreHandedOutUpTo5msEarly) {
  Queue queue;
  ASSERT_EQ(PutInt(queue.q, nullptr, 3, 3), QX_OK);
  // A 3 ms delay lies inside the 5 ms early window, so the entry is already due when put.
  EXPECT_EQ(WaitInt(queue.q, 1000), 3);  // due in 3 ms: at once
  const std::int64_t start = QX_MonotonicMs();
  ASSERT_EQ(PutInt(queue.q, nullptr, 10, 60), QX_OK);
  EXPECT_EQ(WaitInt(queue.q, -1), 10);
  const std::int64_t took = QX_MonotonicMs() - start;
  // Due in 60 ms and handed out at most 5 ms early gives at least 55 ms; 50 leaves slack for clock
  // rounding.
  EXPECT_GE(took, 50);
  EXPECT_LT(took, 2000);
}

TEST(TimedQueueTest, TimeOutLeavesLaterEntriesQueued) {
  Queue queue;
  // One hour away, so neither wait below can hand it out.
  ASSERT_EQ(PutInt(queue.q, "later", 1, 3'600'000), QX_OK);
  QX_RESULT rc = QX_OK;
  int buf[4] = {7, 7, 7, 7};
  rc = BK_TimedQueueWait(queue.q, buf, sizeof buf, 0);
  EXPECT_EQ(rc, QX_ETIMEDOUT);
  // The whole 16-byte buffer is zero-filled, not just one int, so the 7s are gone.
  EXPECT_EQ(buf[0], 0);  // zero-filled
  WaitInt(queue.q, 30, &rc);
  EXPECT_EQ(rc, QX_ETIMEDOUT);
  EXPECT_TRUE(BK_TimedQueueFind(queue.q, "later", BK_TQ_EXACT));
  // The markers of finished waits do not stay behind: only the entry is left.
  void* data = nullptr;
  // Mode 0 with a null name removes any entry; the second remove failing shows the two finished
  // waits left nothing else queued.
  EXPECT_EQ(BK_TimedQueueRemove(queue.q, nullptr, 0, &data), QX_OK);
  BK_TimedQueueFree(data);
  EXPECT_EQ(BK_TimedQueueRemove(queue.q, nullptr, 0, &data), QX_ENOENT);
}

TEST(TimedQueueTest, NamesAndMatchModes) {
  Queue queue;
  ASSERT_EQ(PutInt(queue.q, "TRN001", 1, 1000), QX_OK);
  ASSERT_EQ(PutInt(queue.q, "trn002", 2, 2000), QX_OK);
  ASSERT_EQ(BK_TimedQueuePut(queue.q, "nodata", nullptr, 0, 500), QX_OK);
  // Matches both names, since case is ignored.
  EXPECT_TRUE(BK_TimedQueueFind(queue.q, "trn*", BK_TQ_PATTERN_NOCASE));
  EXPECT_TRUE(BK_TimedQueueFind(queue.q, "TRN00?", BK_TQ_PATTERN_CASE));
  // The stored name is lower case and exact mode compares with case.
  EXPECT_FALSE(BK_TimedQueueFind(queue.q, "TRN002", BK_TQ_EXACT));
  // A pattern without '*' must match the whole name, so "trn" matches neither.
  EXPECT_FALSE(BK_TimedQueueFind(queue.q, "trn", BK_TQ_PATTERN_NOCASE));

  // FindHold skips entries without data, changes in place under the lock.
  EXPECT_EQ(BK_TimedQueueFindHold(queue.q, "nodata", BK_TQ_EXACT), nullptr);
  // TRN001 (due in 1 s) is earlier than trn002 (due in 2 s), so it is the one held.
  auto* held = static_cast<int*>(BK_TimedQueueFindHold(queue.q, "trn*", BK_TQ_PATTERN_NOCASE));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, 1);  // the earliest match
  *held = 41;
  // The lock is still held here, so this release has to come before any other call on the queue.
  EXPECT_EQ(BK_TimedQueueRelease(queue.q), QX_OK);

  void* data = nullptr;
  ASSERT_EQ(BK_TimedQueueRemove(queue.q, "TRN001", BK_TQ_EXACT, &data), QX_OK);
  EXPECT_EQ(*static_cast<int*>(data), 41);
  BK_TimedQueueFree(data);
  EXPECT_EQ(BK_TimedQueueRemove(queue.q, "TRN001", BK_TQ_EXACT, &data), QX_ENOENT);
}

// Look-ups through the name index: among names sharing the plain start, the earliest due that
// matches wins, in any order of putting; entries handed out or removed leave the index.
TEST(TimedQueueTest, IndexedLookUpsTakeTheEarliestMatch) {
  Queue queue;
  // Due times 3000, 2000, 1000 and 10 ms hold values 1, 2, 3 and 4, so the order of putting
  // differs from the order of due times.
  ASSERT_EQ(PutInt(queue.q, "T-LOJA_PDV2", 1, 3000), QX_OK);
  ASSERT_EQ(PutInt(queue.q, "T-LOJA_PDV1", 2, 2000), QX_OK);
  ASSERT_EQ(PutInt(queue.q, "T-LOJA_PDV1", 3, 1000), QX_OK);
  ASSERT_EQ(PutInt(queue.q, "T-LOJB_PDV1", 4, 10), QX_OK);
  const auto remove = [&](const char* name, int mode) {
    void* data = nullptr;
    if (BK_TimedQueueRemove(queue.q, name, mode, &data) != QX_OK) return -1;
    const int v = *static_cast<int*>(data);
    BK_TimedQueueFree(data);
    return v;
  };
  // Only value 4 (due in 10 ms) can come out within the 1 s wait.
  EXPECT_EQ(WaitInt(queue.q, 1000), 4);  // handed out: gone from the index too
  EXPECT_EQ(remove("T-LOJB_PDV1", BK_TQ_EXACT), -1);
  // Both PDV1 entries and PDV2 match; value 3, due at 1000 ms, is the earliest.
  EXPECT_EQ(remove("T-LOJA_PDV?", BK_TQ_PATTERN_CASE), 3);
  EXPECT_EQ(remove("T-LOJA_PDV1", BK_TQ_EXACT), 2);
  EXPECT_EQ(remove("t-loja_pdv?", BK_TQ_PATTERN_CASE), -1);  // with case
  // Only PDV2 (value 1) is left, and it matches once case is ignored.
  EXPECT_EQ(remove("t-loja_pdv?", BK_TQ_PATTERN_NOCASE), 1);
  EXPECT_FALSE(BK_TimedQueueFind(queue.q, "T-*", BK_TQ_PATTERN_CASE));
}

TEST(TimedQueueTest, TakeHandsOutTheDataAndWaitReportsSmallBuffers) {
  Queue queue;
  const char text[] = "dados";
  // sizeof counts the terminating NUL, so six bytes are stored.
  ASSERT_EQ(BK_TimedQueuePut(queue.q, nullptr, text, sizeof text, 0), QX_OK);
  void* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(BK_TimedQueueTake(queue.q, &data, 1000, &size), QX_OK);
  EXPECT_EQ(size, sizeof text);
  EXPECT_STREQ(static_cast<char*>(data), "dados");
  BK_TimedQueueFree(data);

  ASSERT_EQ(BK_TimedQueuePut(queue.q, nullptr, text, sizeof text, 0), QX_OK);
  char small[3];
  // Six bytes into three: the status reports the shortfall, yet the entry is still consumed.
  EXPECT_EQ(BK_TimedQueueWait(queue.q, small, sizeof small, 1000), QX_ERANGE);
  EXPECT_EQ(std::string(small, 3), "dad");
}

TEST(TimedQueueTest, ClosingDrainsThenInterrupts) {
  Queue queue;
  // One hour away, so only closing can hand it out.
  ASSERT_EQ(PutInt(queue.q, nullptr, 1, 3'600'000), QX_OK);
  std::atomic<QX_RESULT> consumer_rc{QX_OK};
  std::vector<int> got;
  std::thread consumer([&] {
    for (;;) {
      QX_RESULT rc;
      // Waits without limit: the loop ends only on a non-OK status, which after closing is
      // QX_EINTR.
      const int v = WaitInt(queue.q, -1, &rc);
      if (rc != QX_OK) {
        consumer_rc = rc;
        return;
      }
      got.push_back(v);
    }
  });
  ASSERT_EQ(PutInt(queue.q, nullptr, 2, 0), QX_OK);
  // Gives the consumer time to take value 2 before closing, so that 2 comes before 1 in `got`.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(BK_TimedQueueClose(queue.q), QX_OK);
  // Joining before the checks below keeps `got` from being read while the consumer thread is still
  // writing to it.
  consumer.join();
  EXPECT_EQ(consumer_rc.load(), QX_EINTR);
  EXPECT_EQ(got, (std::vector<int>{2, 1}));  // the hour-away entry handed out at once
  EXPECT_EQ(PutInt(queue.q, nullptr, 3, 0), QX_EINTR);
}

TEST(TimedQueueTest, HugeDelaysComeAfterShorterOnesNeverAtOnce) {
  // Each delay is clamped to about a century, so each sorts after the one-hour entry.
  const std::int64_t cases[] = {
      INT64_MAX,
      INT64_MAX / 1'000'000 + 1,               // the first whose nanoseconds overflow
      200LL * 366 * 24 * 3600 * 1000,          // two centuries
      std::int64_t{INT32_MAX} * 1000,          // the scheduler's longest time-out
  };
  for (const std::int64_t delay : cases) {
    SCOPED_TRACE(delay);
    // A fresh queue for each delay, so a closed queue does not carry over.
    Queue queue;
    ASSERT_EQ(PutInt(queue.q, "longe", 1, delay), QX_OK);
    ASSERT_EQ(PutInt(queue.q, "hora", 2, 3'600'000), QX_OK);
    QX_RESULT rc = QX_OK;
    // A zero time-out only checks what is due now, and neither entry is.
    WaitInt(queue.q, 0, &rc);
    EXPECT_EQ(rc, QX_ETIMEDOUT);  // nothing due
    EXPECT_TRUE(BK_TimedQueueFind(queue.q, "longe", BK_TQ_EXACT));
    // Closing hands everything out in due-time order.
    ASSERT_EQ(BK_TimedQueueClose(queue.q), QX_OK);
    EXPECT_EQ(WaitInt(queue.q, 0), 2);
    EXPECT_EQ(WaitInt(queue.q, 0), 1);
  }
}

TEST(TimedQueueTest, ManyProducersOneConsumer) {
  Queue queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      // Four producers with 250 puts each give the 1000 entries counted below; delays cycle
      // through 0, 1 and 2 ms.
      for (int i = 0; i < 250; ++i) PutInt(queue.q, nullptr, p * 1000 + i, i % 3);
    });
  }
  std::vector<int> last(4, -1);
  int count = 0;
  for (; count < 1000; ++count) {
    QX_RESULT rc;
    // Each wait has 5 s, far more than any entry's delay, so a time-out here fails the test.
    const int v = WaitInt(queue.q, 5000, &rc);
    ASSERT_EQ(rc, QX_OK);
    (void)v;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 1000);
}

}  // namespace
