#include "biblkovra/init_once.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "biblkovra/pause.h"

namespace {

struct Counter {
  std::atomic<int> runs{0};
  std::atomic<int> fail_first{0};  // how many runs fail before one succeeds
};

QX_RESULT Init(void* data) {
  auto* c = static_cast<Counter*>(data);
  const int n = ++c->runs;
  BK_Pausa(30);  // long enough for the other threads to find it running
  return n <= c->fail_first ? QX_EIO : QX_OK;
}

TEST(InitOnceTest, FailureRunsAgainSuccessDoesNot) {
  std::atomic<int> state{BK_ONCE_PENDENTE};
  Counter c;
  c.fail_first = 1;
  EXPECT_EQ(BK_InitOnce(&state, Init, &c), QX_EIO);
  EXPECT_EQ(state.load(), BK_ONCE_PENDENTE);
  EXPECT_EQ(BK_InitOnce(&state, Init, &c), QX_OK);
  EXPECT_EQ(BK_InitOnce(&state, Init, &c), QX_OK);
  EXPECT_EQ(c.runs.load(), 2);
  EXPECT_EQ(state.load(), BK_ONCE_PRONTO);
}

TEST(InitOnceTest, ConcurrentCallersWaitForTheRunner) {
  for (int fail_first : {0, 1}) {
    std::atomic<int> state{BK_ONCE_PENDENTE};
    Counter c;
    c.fail_first = fail_first;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] { ok += BK_InitOnce(&state, Init, &c) == QX_OK; });
    }
    for (auto& t : threads) t.join();
    // With a failing first run exactly one caller sees the failure and another runs it again.
    EXPECT_EQ(c.runs.load(), 1 + fail_first);
    EXPECT_EQ(ok.load(), 4 - fail_first);
    EXPECT_EQ(state.load(), BK_ONCE_PRONTO);
  }
}

TEST(InitOnceTest, UnknownStateAndBadArguments) {
  std::atomic<int> state{7};
  Counter c;
  EXPECT_EQ(BK_InitOnce(&state, Init, &c), QX_OK);
  EXPECT_EQ(c.runs.load(), 0);
  EXPECT_EQ(BK_InitOnce(nullptr, Init, &c), QX_EINVAL);
  EXPECT_EQ(BK_InitOnce(&state, nullptr, &c), QX_EINVAL);
}

}  // namespace
