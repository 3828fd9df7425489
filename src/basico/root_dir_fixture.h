// A test whose installation root is a fresh folder of its own: the working directory moves
// there (and root-relative mapping is switched on, which lasts for the process) and is put back
// after the test.
#pragma once

#include <climits>

#include <gtest/gtest.h>

#include "basico/kovra_path.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"

namespace basico::testing {

class RootDirTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(QX_DirGetCurrent(cwd_, sizeof cwd_), QX_OK);
    ASSERT_EQ(BK_KovraPathChdir(dir_.c_str()), QX_OK);
  }
  void TearDown() override {
    EXPECT_EQ(QX_DirSetCurrent(cwd_), QX_OK);
    TempDirTest::TearDown();
  }

 private:
  char cwd_[PATH_MAX] = {};
};

}  // namespace basico::testing
