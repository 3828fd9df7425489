// The pending-path queue.
#include "nbibllog/mirror_queue.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using nbibllog::MirrorPathQueue;

TEST(MirrorQueueTest, KeepsOrderAndAnswersFullAndEmpty) {
  MirrorPathQueue q;
  std::string out;
  // An empty queue with a zero wait answers at once rather than blocking.
  EXPECT_EQ(q.Take(&out, 0), QX_ENOENT);
  for (std::size_t i = 0; i < MirrorPathQueue::kCapacity; ++i)
    ASSERT_EQ(q.Put("p" + std::to_string(i), 0), QX_OK);
  EXPECT_EQ(q.Put("more", 0), QX_ENOBUFS);
  // No taker runs, so the full queue stays full until the 20 ms run out.
  EXPECT_EQ(q.Put("more", 20), QX_ENOBUFS);  // a wait that runs out
  ASSERT_EQ(q.Take(&out, 0), QX_OK);
  EXPECT_EQ(out, "p0");
  // After one Take head_ is 1, so p10 lands in slot 0, ahead of head_.
  ASSERT_EQ(q.Put("p10", 0), QX_OK);  // the ring wraps
  for (std::size_t i = 1; i <= MirrorPathQueue::kCapacity; ++i) {
    ASSERT_EQ(q.Take(&out, 0), QX_OK);
    EXPECT_EQ(out, "p" + std::to_string(i));
  }
  EXPECT_EQ(q.Take(&out, 20), QX_ENOENT);
  // 259 characters plus the NUL fill the 260-byte item exactly.
  EXPECT_EQ(q.Put(std::string(259, 'x'), 0), QX_OK);
  EXPECT_EQ(q.Put(std::string(260, 'x'), 0), QX_ENAMETOOLONG);
}

TEST(MirrorQueueTest, WaitersWakeForAPathOrTheClose) {
  MirrorPathQueue q;
  std::string out;
  // Whether the putter runs before or during the wait, Take sees the path well within 60 s.
  std::thread putter([&q] { q.Put("late", 0); });
  EXPECT_EQ(q.Take(&out, 60000), QX_OK);
  EXPECT_EQ(out, "late");
  putter.join();

  // Close wakes the waiting Take, or makes it answer at once if it runs first, so the 60 s wait
  // never runs out.
  std::thread closer([&q] { q.Close(); });
  EXPECT_EQ(q.Take(&out, 60000), QX_EINTR);
  closer.join();
  // Once closed, both calls answer QX_EINTR whatever the queue holds.
  EXPECT_EQ(q.Put("x", 0), QX_EINTR);
  EXPECT_EQ(q.Take(&out, 0), QX_EINTR);
}

}  // namespace
