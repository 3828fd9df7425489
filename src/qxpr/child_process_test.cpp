/*
 * Runs real programs under /bin to check four cases: a round trip through both pipes with the exit
 * status, a failed start that leaves the record empty, a write to a child that has already ended,
 * and a wait that times out followed by a kill that reaps the child.
 */
#include "qxpr/child_process.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadAll(QX_CHILD* child) {
  std::string out;
  char buf[64];
  // Collects reads until any result other than QX_OK, normally QX_FINISHED once the child's output
  // ends.
  std::size_t n = 0;
  while (QX_ChildRead(child, buf, sizeof buf, &n) == QX_OK) out.append(buf, n);
  return out;
}

TEST(ChildProcessTest, TalksOverBothPipesAndReportsTheExitStatus) {
  // cat copies its input until the input ends, then the shell exits with 3, which QX_ChildWait
  // reports unchanged.
  const char* argv[] = {"/bin/sh", "-c", "cat; exit 3", nullptr};
  QX_CHILD child{};
  ASSERT_EQ(QX_ChildStart(argv, &child), QX_OK);
  ASSERT_EQ(QX_ChildWrite(&child, "hello", 5), QX_OK);
  ::close(child.to_child);  // end of the child's input
  // Left at -1 so that QX_ChildClose closes only the read end.
  child.to_child = -1;
  EXPECT_EQ(ReadAll(&child), "hello");
  int status = -1;
  EXPECT_EQ(QX_ChildWait(&child, 5000, &status), QX_OK);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(QX_ChildClose(&child), QX_OK);
}

TEST(ChildProcessTest, AMissingProgramFailsWithNothingLeftOpen) {
  const char* argv[] = {"/nonexistent/program", nullptr};
  QX_CHILD child{};
  EXPECT_EQ(QX_ChildStart(argv, &child), QX_ENOENT);
  EXPECT_EQ(child.to_child, -1);
  EXPECT_EQ(child.from_child, -1);
  EXPECT_EQ(QX_ChildStart(nullptr, &child), QX_EINVAL);
}

TEST(ChildProcessTest, WritingToAChildThatIsGoneIsEpipeNotASignal) {
  const char* argv[] = {"/bin/true", nullptr};
  QX_CHILD child{};
  ASSERT_EQ(QX_ChildStart(argv, &child), QX_OK);
  // Once the child is reaped, and with the parent's copy of the child's end already closed at
  // start, the input pipe has no reader left.
  ASSERT_EQ(QX_ChildWait(&child, 5000, nullptr), QX_OK);
  const std::string big(1 << 17, 'x');  // more than a pipe holds
  EXPECT_EQ(QX_ChildWrite(&child, big.data(), big.size()), QX_EPIPE);
  EXPECT_EQ(QX_ChildClose(&child), QX_OK);
}

TEST(ChildProcessTest, WaitTimesOutAndKillReaps) {
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  QX_CHILD child{};
  ASSERT_EQ(QX_ChildStart(argv, &child), QX_OK);
  EXPECT_EQ(QX_ChildWait(&child, 50, nullptr), QX_ETIMEDOUT);
  EXPECT_EQ(QX_ChildKill(&child), QX_OK);
  // Reaping clears the pid.
  EXPECT_EQ(child.pid, 0);
  EXPECT_EQ(QX_ChildClose(&child), QX_OK);
}

}  // namespace
