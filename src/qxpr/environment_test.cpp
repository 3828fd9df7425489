/*
 * Checks environment reads and writes, including a value that gets cut short, a removed variable
 * and bad arguments. Also checks changing, reading and failing to change the current directory.
 */
#include "qxpr/environment.h"

#include <string>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"

namespace {

TEST(EnvironmentTest, GetSetAndCut) {
  char buf[8];
  ASSERT_EQ(QX_EnvSet("KOVRA_ENV_TEST", "abc"), QX_OK);
  EXPECT_EQ(QX_EnvGet("KOVRA_ENV_TEST", buf, sizeof buf), QX_OK);
  EXPECT_STREQ(buf, "abc");

  ASSERT_EQ(QX_EnvSet("KOVRA_ENV_TEST", "0123456789"), QX_OK);
  EXPECT_EQ(QX_EnvGet("KOVRA_ENV_TEST", buf, sizeof buf), QX_ERANGE);
  // An 8-byte buffer holds 7 characters and the NUL, so "0123456789" is cut to "0123456".
  EXPECT_STREQ(buf, "0123456");

  ASSERT_EQ(QX_EnvSet("KOVRA_ENV_TEST", nullptr), QX_OK);
  EXPECT_EQ(QX_EnvGet("KOVRA_ENV_TEST", buf, sizeof buf), QX_ENOENT);
  // An unset variable still leaves an empty string in the buffer.
  EXPECT_STREQ(buf, "");
}

TEST(EnvironmentTest, BadArguments) {
  char buf[4];
  EXPECT_EQ(QX_EnvGet(nullptr, buf, sizeof buf), QX_EINVAL);
  EXPECT_EQ(QX_EnvGet("", buf, sizeof buf), QX_EINVAL);
  EXPECT_EQ(QX_EnvGet("PATH", nullptr, 4), QX_EINVAL);
  EXPECT_EQ(QX_EnvGet("PATH", buf, 0), QX_EINVAL);
  // A name containing '=' is refused.
  EXPECT_EQ(QX_EnvSet("A=B", "x"), QX_EINVAL);
}

TEST(CurrentDirTest, ChangeReadAndFailures) {
  char before[4096];
  ASSERT_EQ(QX_DirGetCurrent(before, sizeof before), QX_OK);
  ASSERT_EQ(QX_DirSetCurrent("/"), QX_OK);
  char buf[4096];
  ASSERT_EQ(QX_DirGetCurrent(buf, sizeof buf), QX_OK);
  EXPECT_STREQ(buf, "/");
  // A 1-byte buffer cannot hold "/" and its NUL.
  EXPECT_EQ(QX_DirGetCurrent(buf, 1), QX_ENAMETOOLONG);
  EXPECT_EQ(QX_DirSetCurrent("/nonexistent/kovra"), QX_ENOENT);
  EXPECT_EQ(QX_DirSetCurrent("/etc/passwd"), QX_ENOTDIR);
  EXPECT_EQ(QX_DirSetCurrent(""), QX_EINVAL);
  ASSERT_EQ(QX_DirSetCurrent(before), QX_OK);
}

}  // namespace
