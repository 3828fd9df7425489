#include "basico/kovra_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The working directory and the root-relative flag belong to the whole process, so every
// case here runs in a child process of its own (death-test style, exit code 0 = passed). The
// child is a fresh run of the program ("threadsafe"), not a fork: an earlier test of the same
// run may have switched the mapping on for the process already.
class KovraPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/kovra_path_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { rmdir(root_.c_str()); }

  static std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
  }

  std::string root_;
};

TEST_F(KovraPathTest, MappingIsOffUntilTheRootIsEntered) {
  EXPECT_EXIT(
      {
        const char* p = "/kovra/./tmp/arq_%04d.msg";
        if (BK_KovraPath(p) != p || BK_KovraPathAtivo()) std::exit(1);
        setenv("KOVRA_DIR", root_.c_str(), 1);
        if (BK_KovraPathChdir(nullptr) != QX_OK) std::exit(2);
        if (Cwd() != root_) std::exit(3);
        if (std::string(BK_KovraPath(p)) != "./tmp/arq_%04d.msg") std::exit(4);
        if (BK_KovraPath(p) != p + 7) std::exit(5);  // points into the text
        const char* other = "config/x.ini";
        if (BK_KovraPath(other) != other || BK_KovraPath(nullptr) != nullptr) std::exit(6);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KovraPathTest, GivenPathWinsOverEnvironment) {
  EXPECT_EXIT(
      {
        setenv("KOVRA_DIR", "/nonexistent/kovra", 1);
        if (BK_KovraPathChdir(root_.c_str()) != QX_OK) std::exit(1);
        std::exit(Cwd() == root_ ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KovraPathTest, MissingRootLeavesMappingOff) {
  EXPECT_EXIT(
      {
        setenv("KOVRA_DIR", (root_ + "/missing").c_str(), 1);
        const std::string before = Cwd();
        if (BK_KovraPathChdir(nullptr) != QX_ENOENT) std::exit(1);
        if (BK_KovraPathAtivo() || Cwd() != before) std::exit(2);
        const char* p = "/kovra/./config";
        std::exit(BK_KovraPath(p) == p ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KovraPathTest, UnsetOrOverlongRootMeansDefault) {
  // Whether /Kovra exists on this machine decides the result; the attempt must name it.
  struct stat st {};
  const QX_RESULT expected = stat(BK_KOVRA_DEFAULT_ROOT, &st) == 0 ? QX_OK : QX_ENOENT;
  EXPECT_EXIT(
      {
        unsetenv("KOVRA_DIR");
        if (BK_KovraPathChdir(nullptr) != expected) std::exit(1);
        setenv("KOVRA_DIR", (root_ + std::string(300, 'x')).c_str(), 1);
        if (BK_KovraPathChdir("") != expected) std::exit(2);
        std::exit(expected == QX_OK && Cwd() != BK_KOVRA_DEFAULT_ROOT ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
