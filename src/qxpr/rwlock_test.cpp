#include "qxpr/rwlock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qxpr/thread.h"

namespace {

// Try-locks `lock` in `kind` from another thread (and gives it back when it got it).
QX_RESULT TryLockElsewhere(QX_RWLOCK& lock, int kind) {
  QX_RESULT rc = QX_EINVAL;
  std::thread([&] {
    rc = QX_RWLockTryLock(&lock, kind);
    if (rc == QX_OK) QX_RWLockUnlock(&lock, kind);
  }).join();
  return rc;
}

struct RWLockTest : testing::Test {
  QX_RWLOCK lock = QX_RWLOCK_STATIC_INIT;  // set up by its first use
  ~RWLockTest() override { QX_RWLockDestroy(&lock); }
};

TEST_F(RWLockTest, ReadersShareWritersExclude) {
  ASSERT_EQ(QX_RWLockLock(&lock, QX_RWLOCK_SHARED), QX_OK);
  EXPECT_EQ(TryLockElsewhere(lock, QX_RWLOCK_SHARED), QX_OK);
  EXPECT_EQ(TryLockElsewhere(lock, QX_RWLOCK_EXCLUSIVE), QX_EBUSY);
  ASSERT_EQ(QX_RWLockUnlock(&lock, QX_RWLOCK_SHARED), QX_OK);

  ASSERT_EQ(QX_RWLockLock(&lock, QX_RWLOCK_EXCLUSIVE), QX_OK);
  EXPECT_EQ(TryLockElsewhere(lock, QX_RWLOCK_SHARED), QX_EBUSY);
  EXPECT_EQ(TryLockElsewhere(lock, QX_RWLOCK_EXCLUSIVE), QX_EBUSY);
  EXPECT_EQ(QX_RWLockLock(&lock, QX_RWLOCK_EXCLUSIVE), QX_EDEADLK);
  ASSERT_EQ(QX_RWLockUnlock(&lock, QX_RWLOCK_EXCLUSIVE), QX_OK);
  EXPECT_EQ(TryLockElsewhere(lock, QX_RWLOCK_EXCLUSIVE), QX_OK);
}

TEST_F(RWLockTest, OtherKindsAreRefused) {
  for (const int kind : {0, 4, 7, -1}) {
    EXPECT_EQ(QX_RWLockLock(&lock, kind), QX_EINVAL) << kind;
    EXPECT_EQ(QX_RWLockTryLock(&lock, kind), QX_EINVAL) << kind;
    EXPECT_EQ(QX_RWLockUnlock(&lock, kind), QX_EINVAL) << kind;
  }
  EXPECT_EQ(QX_RWLockLock(nullptr, QX_RWLOCK_SHARED), QX_EINVAL);
}

// While a writer waits behind a reader, new readers wait too; the writer gets the lock as
// soon as the reader leaves.
TEST_F(RWLockTest, AWaitingWriterHoldsNewReadersBack) {
  ASSERT_EQ(QX_RWLockLock(&lock, QX_RWLOCK_SHARED), QX_OK);
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    if (QX_RWLockLock(&lock, QX_RWLOCK_EXCLUSIVE) != QX_OK) return;
    writer_in = true;
    QX_RWLockUnlock(&lock, QX_RWLOCK_EXCLUSIVE);
  });
  // The writer needs a moment to queue up; until then a reader may still get in.
  QX_RESULT reader = QX_OK;
  const auto start = std::chrono::steady_clock::now();
  while (reader == QX_OK && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    reader = TryLockElsewhere(lock, QX_RWLOCK_SHARED);
    if (reader == QX_OK) QX_Sleep(1);
  }
  EXPECT_EQ(reader, QX_EBUSY);
  EXPECT_FALSE(writer_in.load());
  ASSERT_EQ(QX_RWLockUnlock(&lock, QX_RWLOCK_SHARED), QX_OK);
  writer.join();
  EXPECT_TRUE(writer_in.load());
}

TEST_F(RWLockTest, CreatedAndDestroyedLocks) {
  QX_RWLOCK created;
  ASSERT_EQ(QX_RWLockCreate(&created), QX_OK);
  EXPECT_EQ(QX_RWLockTryLock(&created, QX_RWLOCK_EXCLUSIVE), QX_OK);
  EXPECT_EQ(QX_RWLockUnlock(&created, QX_RWLOCK_EXCLUSIVE), QX_OK);
  EXPECT_EQ(QX_RWLockDestroy(&created), QX_OK);
  EXPECT_EQ(QX_RWLockLock(&created, QX_RWLOCK_SHARED), QX_EINVAL);
  EXPECT_EQ(QX_RWLockTryLock(&created, QX_RWLOCK_SHARED), QX_EINVAL);
  EXPECT_EQ(QX_RWLockUnlock(&created, QX_RWLOCK_SHARED), QX_EINVAL);
  EXPECT_EQ(QX_RWLockDestroy(&created), QX_EINVAL);
  EXPECT_EQ(QX_RWLockCreate(nullptr), QX_EINVAL);
  EXPECT_EQ(QX_RWLockUnlock(&lock, QX_RWLOCK_SHARED), QX_EINVAL);  // never used
}

}  // namespace
