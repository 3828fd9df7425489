/*
 * Drives the table through its public calls with 16-byte records. It covers nested holds, the
 * key-length bound, waiting across threads, deferred removal, both full policies, sweeps, prefix
 * walks in both directions and the abort on an unmatched release. Table creates and destroys one
 * table per test. g_removed collects on-remove calls and is cleared by each test that reads it.
 */
#include "biblkovra/radix.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/thread.h"
#include "qxpr/trace.h"

namespace {

constexpr std::size_t kRecord = 16;

struct Table {
  explicit Table(BK_RADIX_BUSY busy = nullptr) { EXPECT_EQ(BK_RadixCreate(&t, kRecord, busy), QX_OK); }
  ~Table() { BK_RadixDestroy(t); }
  void Configure(std::size_t max, std::uint32_t flags, BK_RADIX_ONREMOVE on_remove = nullptr) {
    // Fields follow the struct's order: maximum, flags, idle_limit_ms of 0, on_remove.
    BK_RADIX_OPTIONS o{max, flags, 0, on_remove};
    ASSERT_EQ(BK_RadixConfigure(t, &o, sizeof o), QX_OK);
  }
  BK_RADIX* t = nullptr;
};

std::vector<std::string> g_removed;
// The data begins with the record's NUL-terminated key.
void NoteRemoved(void* data) { g_removed.emplace_back(static_cast<const char*>(data)); }

TEST(RadixTest, GetHoldsReleasesAndKeepsData) {
  Table table;
  auto* a = static_cast<char*>(BK_RadixGet(table.t, "abc"));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "abc");
  // a[3] is the NUL after "abc", and a[4] shows the bytes beyond it are zero too.
  EXPECT_EQ(a[4], 0);  // zero-filled behind the key
  a[10] = 'x';
  // The holder may take it again; each hold needs its release.
  EXPECT_EQ(BK_RadixGet(table.t, "abc"), a);
  EXPECT_EQ(BK_RadixDecreaseCounter(a), QX_OK);
  EXPECT_EQ(BK_RadixDecreaseCounter(a), QX_OK);
  // The record outlives its release, so data written while it was held is still there on the next
  // find.
  auto* again = static_cast<char*>(BK_RadixFind(table.t, "abc"));
  ASSERT_EQ(again, a);
  EXPECT_EQ(again[10], 'x');
  EXPECT_EQ(BK_RadixDecreaseCounter(again), QX_OK);
  EXPECT_EQ(BK_RadixFind(table.t, "missing"), nullptr);
  EXPECT_EQ(BK_RadixInsertNew(table.t, "abc"), nullptr);  // already there
  EXPECT_EQ(BK_RadixCount(table.t), 1u);
}

TEST(RadixTest, KeyMustFitWithItsNul) {
  Table table;
  // 15 bytes plus the NUL exactly fill a 16-byte record; 16 bytes do not.
  const std::string fits(kRecord - 1, 'k');
  const std::string too_long(kRecord, 'k');
  void* r = BK_RadixGet(table.t, fits.c_str());
  ASSERT_NE(r, nullptr);
  BK_RadixDecreaseCounter(r);
  EXPECT_EQ(BK_RadixGet(table.t, too_long.c_str()), nullptr);
  BK_RADIX_OPTIONS o{};
  EXPECT_EQ(BK_RadixConfigure(table.t, &o, sizeof o - 1), QX_EINVAL);
}

TEST(RadixTest, SecondThreadWaitsForTheSameRecord) {
  Table table;
  void* first = BK_RadixGet(table.t, "term1");
  ASSERT_NE(first, nullptr);
  std::atomic<void*> second{nullptr};
  std::atomic<bool> got{false};
  std::thread other([&] {
    second = BK_RadixGet(table.t, "term1");
    got = true;
    BK_RadixDecreaseCounter(second);
  });
  // Gives the other thread time to block in Hold; `got` stays false until `first` is released.
  QX_Sleep(50);
  EXPECT_FALSE(got.load());  // still waiting
  BK_RadixDecreaseCounter(first);
  other.join();
  EXPECT_EQ(second.load(), first);  // the same record, not a new one
  EXPECT_EQ(BK_RadixCount(table.t), 1u);
}

TEST(RadixTest, RemoveOfAHeldRecordWaitsForItsRelease) {
  g_removed.clear();
  Table table;
  table.Configure(0, 0, NoteRemoved);
  void* r = BK_RadixGet(table.t, "held");
  // The record is held, so removal is deferred. The count stays 1 until the release erases it and
  // on_remove sees "held".
  EXPECT_EQ(BK_RadixRemove(table.t, "held"), QX_OK);
  EXPECT_EQ(BK_RadixCount(table.t), 1u);
  BK_RadixDecreaseCounter(r);
  EXPECT_EQ(BK_RadixCount(table.t), 0u);
  EXPECT_EQ(g_removed, std::vector<std::string>{"held"});
  EXPECT_EQ(BK_RadixRemove(table.t, "held"), QX_ENOENT);
}

TEST(RadixTest, ClearIfFullRemovesIdleRecords) {
  g_removed.clear();
  Table table;
  table.Configure(2, BK_RADIXFLAGS_CLEAR_IF_FULL, NoteRemoved);
  for (const char* k : {"a", "b"}) BK_RadixDecreaseCounter(BK_RadixGet(table.t, k));
  void* c = BK_RadixGet(table.t, "c");
  ASSERT_NE(c, nullptr);
  // The idle list is newest first: "b" was released after "a", so it is erased first, leaving only
  // "c" in the two-record table.
  EXPECT_EQ(g_removed, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(BK_RadixCount(table.t), 1u);
  BK_RadixDecreaseCounter(c);
}

TEST(RadixTest, FullTableWaitsWhileEveryRecordIsHeld) {
  for (std::uint32_t policy : {BK_RADIXFLAGS_CLEAR_IF_FULL, BK_RADIXFLAGS_WAIT_IF_FULL}) {
    Table table;
    table.Configure(2, policy);
    void* a = BK_RadixGet(table.t, "a");
    void* b = BK_RadixGet(table.t, "b");
    std::atomic<bool> made{false};
    std::thread inserter([&] {
      // Both records are held. Under the clear policy, ClearIdle removes nothing and the inserter
      // waits; the wait policy waits outright.
      void* c = BK_RadixGet(table.t, "c");
      made = c != nullptr;
      BK_RadixDecreaseCounter(c);
    });
    QX_Sleep(50);
    EXPECT_FALSE(made.load()) << policy;
    BK_RadixDecreaseCounter(a);
    // Under the clear policy, releasing "a" wakes the inserter, whose next sweep erases it. Under
    // the wait policy, the table is still full after the wake, so only a removal makes room.
    if (policy == BK_RADIXFLAGS_WAIT_IF_FULL) {
      EXPECT_EQ(BK_RadixRemove(table.t, "a"), QX_OK);  // waiting is for room, made by removal
    }
    inserter.join();
    EXPECT_TRUE(made.load()) << policy;
    BK_RadixDecreaseCounter(b);
  }
  // Neither policy: the insert fails at once.
  Table table;
  // With a maximum of 1 and no flag, the second insert returns null.
  table.Configure(1, 0);
  void* a = BK_RadixGet(table.t, "a");
  EXPECT_EQ(BK_RadixGet(table.t, "b"), nullptr);
  BK_RadixDecreaseCounter(a);
}

int Busy(void* data) { return std::strcmp(static_cast<const char*>(data), "busy") == 0; }

TEST(RadixTest, SweepRemovesOldIdleRecordsOncePerPeriod) {
  Table table(Busy);
  // "busy" is idle but vetoed by Busy, and "held" is not on the idle list, so a sweep with age 0
  // removes only "old".
  for (const char* k : {"old", "busy"}) BK_RadixDecreaseCounter(BK_RadixGet(table.t, k));
  void* held = BK_RadixGet(table.t, "held");
  EXPECT_EQ(BK_RadixSweep(table.t, 0), QX_OK);
  EXPECT_EQ(BK_RadixCount(table.t), 2u);  // "busy" and "held" stay
  BK_RadixDecreaseCounter(held);

  Table slow;
  BK_RadixDecreaseCounter(BK_RadixGet(slow.t, "x"));
  EXPECT_EQ(BK_RadixSweep(slow.t, 60), QX_OK);  // the first sweep runs (x too young)
  EXPECT_EQ(BK_RadixCount(slow.t), 1u);
  // With a minimum age of 0, no elapsed time is below it, so this sweep runs and removes the idle
  // "x".
  EXPECT_EQ(BK_RadixSweep(slow.t, 0), QX_OK);
  EXPECT_EQ(BK_RadixCount(slow.t), 0u);
  BK_RadixDecreaseCounter(BK_RadixGet(slow.t, "y"));
  EXPECT_EQ(BK_RadixSweep(slow.t, 60), QX_OK);  // within the minute: nothing visited
  EXPECT_EQ(BK_RadixCount(slow.t), 1u);
}

int Collect(void* data, void* user) {
  auto* keys = static_cast<std::vector<std::string>*>(user);
  keys->emplace_back(static_cast<const char*>(data));
  // Returns 7 once the vector holds 99 keys, to show that a walk stops early.
  return keys->size() == 99 ? 7 : 0;
}

TEST(RadixTest, ForEachByPrefixBothWays) {
  Table table;
  for (const char* k : {"a1", "b1", "b2", "b3", "c1", "b"}) {
    BK_RadixDecreaseCounter(BK_RadixGet(table.t, k));
  }
  std::vector<std::string> keys;
  EXPECT_EQ(BK_RadixForEach(table.t, "b", Collect, false, &keys), 0);
  // "a1" and "c1" fall outside the prefix, and "b" itself sorts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "b1", "b2", "b3"}));
  keys.clear();
  EXPECT_EQ(BK_RadixForEach(table.t, "b", Collect, true, &keys), 0);
  // The descending walk starts just below "c", the prefix with its last byte raised by one.
  EXPECT_EQ(keys, (std::vector<std::string>{"b3", "b2", "b1", "b"}));
  keys.clear();
  EXPECT_EQ(BK_RadixForEach(table.t, nullptr, Collect, true, &keys), 0);
  // With no prefix, the descending walk starts from the map's end, so "c1" comes first.
  EXPECT_EQ(keys.front(), "c1");
  EXPECT_EQ(keys.size(), 6u);
  // With 97 keys already in place, visiting "a1" and then "b" brings the count to 99. That visit
  // returns 7 and ends the walk.
  keys.assign(97, "");
  EXPECT_EQ(BK_RadixForEach(table.t, "", Collect, false, &keys), 7);  // stops at a non-zero
  EXPECT_EQ(keys.size(), 99u);
}

TEST(RadixDeathTest, ReleaseOfARecordNotHeldEndsTheProcess) {
  // The first release leaves the record idle in the table, so the second finds no holds and
  // aborts; the empty pattern accepts any output.
  EXPECT_DEATH(
      {
        BK_RADIX* t = nullptr;
        BK_RadixCreate(&t, kRecord, nullptr);
        void* r = BK_RadixGet(t, "once");
        BK_RadixDecreaseCounter(r);
        BK_RadixDecreaseCounter(r);
      },
      "");
}

}  // namespace
