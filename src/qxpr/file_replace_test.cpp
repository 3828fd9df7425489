/*
 * Checks QX_FileReplace in the fixture's temporary directory: repeated replacements of one file
 * with and without sync, and failures that must keep the old file and leave no temporary behind.
 * The count of directory entries proves that no temporary was left.
 */
#include "qxpr/file_replace.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace {

class FileReplaceTest : public qxpr::testing::TempDirTest {
 protected:
  static std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Counts the entries directly in dir_, hidden temporaries included, so any leftover raises the
  // count.
  std::size_t Entries() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST_F(FileReplaceTest, NewContentsTakeTheNameAndNoTemporaryIsLeft) {
  const std::string path = At("stats");
  ASSERT_EQ(QX_FileReplace(path.c_str(), Bytes("one\n"), QX_REPLACE_NO_SYNC), QX_OK);
  EXPECT_EQ(Read(path), "one\n");
  ASSERT_EQ(QX_FileReplace(path.c_str(), Bytes("two, longer\n"), QX_REPLACE_SYNC), QX_OK);
  EXPECT_EQ(Read(path), "two, longer\n");
  ASSERT_EQ(QX_FileReplace(path.c_str(), Bytes(""), QX_REPLACE_NO_SYNC), QX_OK);
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplaceTest, FailuresLeaveTheOldFileAndNoTemporary) {
  const std::string path = At("kept");
  ASSERT_EQ(QX_FileReplace(path.c_str(), Bytes("old"), QX_REPLACE_NO_SYNC), QX_OK);
  // A folder in the way of the rename.
  std::filesystem::create_directory(At("busy"));
  std::ofstream(At("busy/inside")) << "x";
  // The temporary is made in dir_, but renaming a file onto the non-empty directory fails with a
  // code that is not retried.
  EXPECT_NE(QX_FileReplace(At("busy").c_str(), Bytes("new"), QX_REPLACE_NO_SYNC), QX_OK);
  // The missing folder fails the temporary's creation, so no rename is attempted.
  EXPECT_EQ(QX_FileReplace(At("missing/stats").c_str(), Bytes("new"), QX_REPLACE_NO_SYNC),
            QX_ENOENT);
  EXPECT_EQ(QX_FileReplace(nullptr, Bytes("x"), QX_REPLACE_NO_SYNC), QX_EINVAL);
  EXPECT_EQ(QX_FileReplace("", Bytes("x"), QX_REPLACE_NO_SYNC), QX_EINVAL);
  EXPECT_EQ(QX_FileReplace(At("dir/").c_str(), Bytes("x"), QX_REPLACE_NO_SYNC), QX_EINVAL);
  EXPECT_EQ(Read(path), "old");
  // Only the two names made on purpose remain; no temporary survives the failures.
  EXPECT_EQ(Entries(), 2u);  // "kept" and "busy"
}

}  // namespace
