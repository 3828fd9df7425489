/*
 * Tests the directory listing through both the bare QX_Dir calls and the DirList owner, in a
 * temporary directory the fixture provides through dir_, At and Put. They cover which names come
 * back, which status fields get filled, pattern matching with and without case, argument checks
 * and platform errors, and whether descriptors are released.
 */
#include "qxpr/dir_list.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

class DirListTest : public qxpr::testing::TempDirTest {
 protected:
  // Every name the listing gives, in a set, after checking that the end repeats.
  static std::set<std::string> Names(const char* path, std::uint32_t flags, const char* pattern) {
    // The names go into a set because the listing returns them in whatever order the file system
    // keeps them.
    qxpr::DirList list;
    EXPECT_EQ(list.Open(path, flags, pattern), QX_OK) << pattern;
    std::set<std::string> names;
    QX_FILE_STATUS s{};
    QX_RESULT rc = QX_OK;
    // A mask of 0 asks for nothing beyond the name, so FillEntry never looks up the entry and the
    // mask must be exactly QX_STATUS_NAME.
    while ((rc = list.Next(0, &s)) == QX_OK) {
      EXPECT_EQ(s.mask, QX_STATUS_NAME);
      names.insert(s.name.data());
    }
    EXPECT_EQ(rc, QX_FINISHED);
    // Once the end is reached, asking again must keep answering QX_FINISHED rather than an error.
    EXPECT_EQ(list.Next(0, &s), QX_FINISHED);
    return names;
  }

  static int OpenDescriptors() {
    int n = 0;
    // The iterator holds a descriptor of its own while it counts, but it does so on every call, so
    // the differences between two counts still hold.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }
};

TEST_F(DirListTest, ListsEveryEntryButTheDotsWithTheirStatus) {
  Put(At("a.txt"), "abc");
  Put(At(".hidden"), "12345");
  std::filesystem::create_directory(At("sub"));
  std::filesystem::create_symlink("a.txt", At("link"));

  QX_DIR dir{};
  ASSERT_EQ(QX_DirOpen(&dir, dir_.c_str(), 0, nullptr), QX_OK);
  std::map<std::string, QX_FILE_STATUS> seen;
  QX_FILE_STATUS s{};
  while (QX_DirNext(&dir, QX_STATUS_TYPE | QX_STATUS_SIZE, &s) == QX_OK) seen[s.name.data()] = s;
  EXPECT_EQ(QX_DirNext(&dir, QX_STATUS_TYPE, &s), QX_FINISHED);
  ASSERT_EQ(QX_DirClose(&dir), QX_OK);
  EXPECT_EQ(dir.marker, 0u);

  // The four entries are a.txt, .hidden, sub and link: "." and ".." are skipped, while names that
  // start with a dot are not.
  ASSERT_EQ(seen.size(), 4u);
  const std::uint32_t both = QX_STATUS_NAME | QX_STATUS_TYPE | QX_STATUS_SIZE;
  EXPECT_EQ(seen["a.txt"].mask, both);
  EXPECT_EQ(seen["a.txt"].type, QX_FILE_TYPE_REGULAR);
  EXPECT_EQ(seen["a.txt"].size, 3);
  EXPECT_EQ(seen[".hidden"].size, 5);
  EXPECT_EQ(seen["sub"].type, QX_FILE_TYPE_DIRECTORY);
  // A link is listed under its own name with the status of what it points to.
  EXPECT_EQ(seen["link"].type, QX_FILE_TYPE_REGULAR);
  // The link's size of 3 is the size of its target, a.txt, which holds "abc".
  EXPECT_EQ(seen["link"].size, 3);
}

TEST_F(DirListTest, PatternSelectsNamesWithoutCaseUnlessExactCaseIsAsked) {
  for (const char* name : {"INIABCDEF.TMP", "ini123456.tmp", "ini12345.tmp", "ini1234567.tmp",
                           "other.tmp", "kovracfg.ini"}) {
    Put(At(name), "");
  }
  using Set = std::set<std::string>;
  const Set all = {"INIABCDEF.TMP",  "ini123456.tmp", "ini12345.tmp",
                   "ini1234567.tmp", "other.tmp",     "kovracfg.ini"};
  struct Case {
    const char* pattern;
    std::uint32_t flags;
    Set expected;
  };
  const Case cases[] = {
      {"ini??????.tmp", QX_DIR_PATTERN, {"INIABCDEF.TMP", "ini123456.tmp"}},
      {"ini??????.tmp", QX_DIR_PATTERN | QX_DIR_EXACT_CASE, {"ini123456.tmp"}},
      {"*.TMP", QX_DIR_PATTERN | QX_DIR_EXACT_CASE, {"INIABCDEF.TMP"}},
      {"*cfg*", QX_DIR_PATTERN, {"kovracfg.ini"}},
      {"*", QX_DIR_PATTERN, all},
      {"nothing*", QX_DIR_PATTERN, {}},
      {"", QX_DIR_PATTERN, {}},
      {"ignored*", 0, all},  // without the pattern flag the pattern plays no part
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(dir_.c_str(), c.flags, c.pattern), c.expected) << c.pattern << " " << c.flags;
  }
}

TEST_F(DirListTest, EmptyDirectoryEndsAtOnce) {
  EXPECT_TRUE(Names(dir_.c_str(), 0, nullptr).empty());
  // The caller's separators do not matter.
  std::filesystem::create_directory(At("empty"));
  // The path uses backslashes and ends with a separator; the platform path conversion has to turn
  // it into a usable path.
  EXPECT_TRUE(Names((dir_ + "\\empty\\").c_str(), QX_DIR_PATTERN, "*").empty());
}

TEST_F(DirListTest, EntriesWithoutStatusComeWithTheirNameAlone) {
  std::filesystem::create_symlink("nowhere", At("dangling"));
  qxpr::DirList list;
  ASSERT_EQ(list.Open(dir_.c_str()), QX_OK);
  QX_FILE_STATUS s{};
  // The dangling link's status cannot be looked up, so only the name is filled, even though every
  // field was asked for.
  ASSERT_EQ(list.Next(QX_STATUS_ALL_FIELDS | QX_STATUS_LOCAL_TIME, &s), QX_OK);
  EXPECT_STREQ(s.name.data(), "dangling");
  EXPECT_EQ(s.mask, QX_STATUS_NAME);
  EXPECT_EQ(list.Next(QX_STATUS_ALL_FIELDS, &s), QX_FINISHED);
}

// The test opens "." while the current directory is dir_, then moves to "/" before reading. The
// status must then come through the listing's own descriptor. Results are only asserted after the
// old directory is restored, so a failure cannot leave the process sitting in "/".
TEST_F(DirListTest, StatusComesFromTheListedDirectoryWhateverTheCurrentOne) {
  Put(At("conf.ini"), "12345678");
  std::array<char, PATH_MAX> before{};
  ASSERT_EQ(QX_DirGetCurrent(before.data(), before.size()), QX_OK);
  ASSERT_EQ(QX_DirSetCurrent(dir_.c_str()), QX_OK);
  qxpr::DirList list;
  const QX_RESULT opened = list.Open(".");
  ASSERT_EQ(QX_DirSetCurrent("/"), QX_OK);
  QX_FILE_STATUS s{};
  const QX_RESULT next = list.Next(QX_STATUS_SIZE, &s);
  ASSERT_EQ(QX_DirSetCurrent(before.data()), QX_OK);
  ASSERT_EQ(opened, QX_OK);
  ASSERT_EQ(next, QX_OK);
  EXPECT_STREQ(s.name.data(), "conf.ini");
  EXPECT_EQ(s.mask, QX_STATUS_NAME | QX_STATUS_SIZE);
  EXPECT_EQ(s.size, 8);
}

TEST_F(DirListTest, RejectsBadArgumentsAndConvertsPlatformFailures) {
  Put(At("file"), "");
  QX_DIR dir{};
  QX_FILE_STATUS s{};
  EXPECT_EQ(QX_DirOpen(&dir, At("missing").c_str(), 0, nullptr), QX_ENOENT);
  EXPECT_EQ(QX_DirOpen(&dir, At("file").c_str(), 0, nullptr), QX_ENOTDIR);
  EXPECT_EQ(QX_DirOpen(&dir, nullptr, 0, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_DirOpen(nullptr, dir_.c_str(), 0, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_DirOpen(&dir, dir_.c_str(), 0x4, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_DirOpen(&dir, dir_.c_str(), QX_DIR_PATTERN, nullptr), QX_EINVAL);
  // 256 bytes plus a NUL do not fit the 256-byte pattern field; the 255-byte pattern further down
  // does fit.
  EXPECT_EQ(QX_DirOpen(&dir, dir_.c_str(), QX_DIR_PATTERN, std::string(256, '*').c_str()),
            QX_ENAMETOOLONG);
  EXPECT_EQ(QX_DirNext(&dir, 0, &s), QX_EINVAL);
  EXPECT_EQ(QX_DirClose(&dir), QX_EINVAL);
  // A failed open builds its result in a local copy and never writes to dir, so dir stays closed.
  EXPECT_EQ(dir.marker, 0u);

  ASSERT_EQ(QX_DirOpen(&dir, dir_.c_str(), QX_DIR_PATTERN, std::string(255, '*').c_str()), QX_OK);
  EXPECT_EQ(QX_DirOpen(&dir, dir_.c_str(), 0, nullptr), QX_EINVAL);  // already open
  EXPECT_EQ(QX_DirNext(&dir, 0, nullptr), QX_EINVAL);
  // A pattern of 255 stars still matches "file", the only entry.
  ASSERT_EQ(QX_DirNext(&dir, 0, &s), QX_OK);
  EXPECT_EQ(QX_DirClose(&dir), QX_OK);
  EXPECT_EQ(QX_DirClose(&dir), QX_EINVAL);
  EXPECT_EQ(QX_DirNext(&dir, 0, &s), QX_EINVAL);
}

TEST_F(DirListTest, OwnerReleasesTheDirectory) {
  const int before = OpenDescriptors();
  {
    qxpr::DirList first;
    ASSERT_EQ(first.Open(dir_.c_str()), QX_OK);
    qxpr::DirList second(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(second.is_open());
    ASSERT_EQ(first.Open(dir_.c_str()), QX_OK);
    first = std::move(second);  // the listing `first` held is closed
    // Only the listing moved over from second is still held at this point; the one first had
    // opened was closed by the move assignment.
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
