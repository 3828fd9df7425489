/*
 * Checks the path calls through their public entry points, and the retry helper directly. Split
 * and join run over fixed tables of inputs, and the doubling schedule runs with a recording sleep
 * in place of QX_Sleep. Existence, rename, delete and directory creation run against the fixture's
 * temporary directory. LibcSink captures the traces of failing platform calls, so the last test
 * can check both the converted result and what was traced.
 */
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxpr/file.h"
#include "qxpr/trace.h"

namespace {

using PathTest = qxpr::testing::TempDirTest;

// Records the failed platform calls traced while it is registered.
struct LibcRecord {
  std::string category;
  std::string call;
  int error;
};
// The constructor registers the sink and the destructor registers null rather than restoring an
// earlier sink, so capture lasts exactly as long as the object.
class LibcSink : public QX_TRACESINK {
 public:
  LibcSink() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~LibcSink() { QX_TraceRegisterSink(nullptr); }
  std::vector<LibcRecord> records;

 private:
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    const auto* part = reinterpret_cast<const QX_TRACEMSG_LIBC*>(record->attachments);
    static_cast<LibcSink*>(sink)->records.push_back({record->category, part->call, part->error});
    return QX_OK;
  }
};

TEST(PathSplitTest, SplitsIntoDirectoryAndLastComponent) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  // Trailing and repeated separators drop out: "///" trims to "/", the root. "a//b" cuts at the
  // last '/' and then backs over the other one. "\\x" has its only separator at index 0, so its
  // directory is "/".
  const Case cases[] = {
      {"x", ".", "x"},    {"", ".", ""},
      {"/", "/", ""},     {"///", "/", ""},
      {"/a", "/", "a"},   {"//a", "/", "a"},
      {"a/b", "a", "b"},  {"a/b/", "a", "b"},
      {"a//b", "a", "b"}, {"a\\b\\c", "a/b", "c"},
      {"\\x", "/", "x"},  {"/kovra/config/a.ini", "/kovra/config", "a.ini"},
  };
  for (const Case& c : cases) {
    std::array<char, 32> dir{};
    std::array<char, 32> name{};
    EXPECT_EQ(QX_PathSplit(c.path, dir.data(), dir.size(), name.data(), name.size()), QX_OK)
        << c.path;
    EXPECT_STREQ(dir.data(), c.dir) << c.path;
    EXPECT_STREQ(name.data(), c.name) << c.path;
  }
}

TEST(PathSplitTest, OutputsAreBoundedAndOptional) {
  // Filled with '#' rather than zeros, so the check below proves that a refused output is
  // overwritten with "" and not merely left as it was.
  std::array<char, 4> small{'#', '#', '#', '#'};
  std::array<char, 16> name{};
  // The directory "abcd" needs 5 bytes with its NUL but only 4 are given, so it is refused. The
  // name is still written, and the call returns the directory's code.
  EXPECT_EQ(QX_PathSplit("abcd/e", small.data(), small.size(), name.data(), name.size()),
            QX_ENAMETOOLONG);
  EXPECT_STREQ(small.data(), "");
  EXPECT_STREQ(name.data(), "e");  // the part that fits is still written
  EXPECT_EQ(QX_PathSplit("abc/e", small.data(), small.size(), nullptr, 0), QX_OK);
  EXPECT_STREQ(small.data(), "abc");
  EXPECT_EQ(QX_PathSplit(nullptr, small.data(), small.size(), nullptr, 0), QX_EINVAL);
}

TEST(PathJoinTest, InsertsOneSeparatorAtTheSeam) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // Separators are stripped at the seam only when both sides are non-empty, so "" + "/b" keeps its
  // leading '/'.
  const Case cases[] = {
      {"a/", "/b", "a/b"},     {"a", "b", "a/b"},     {"a//", "//b", "a/b"},
      {"/", "b", "/b"},        {"", "b", "b"},        {"", "/b", "/b"},
      {"a", "", "a"},          {"a\\", "\\b", "a/b"}, {"x\\y", "z\\w", "x/y/z/w"},
      {"a//b", "c", "a//b/c"},  // only the seam is cleaned
  };
  for (const Case& c : cases) {
    std::array<char, 32> out{};
    EXPECT_EQ(QX_PathJoin(c.dir, c.name, out.data(), out.size()), QX_OK) << c.dir << "+" << c.name;
    EXPECT_STREQ(out.data(), c.joined) << c.dir << "+" << c.name;
  }
}

TEST(PathJoinTest, RefusesWhatDoesNotFit) {
  std::array<char, 8> out{};
  EXPECT_EQ(QX_PathJoin("a/", "b", out.data(), 4), QX_OK);  // "a/b" and its NUL
  EXPECT_STREQ(out.data(), "a/b");
  // "a/" + "bc" would be "a/bc", 4 characters plus a NUL in 4 bytes, so only a leading NUL is
  // written.
  EXPECT_EQ(QX_PathJoin("a/", "bc", out.data(), 4), QX_ENAMETOOLONG);
  EXPECT_STREQ(out.data(), "");
  EXPECT_EQ(QX_PathJoin(nullptr, "b", out.data(), out.size()), QX_EINVAL);
  EXPECT_EQ(QX_PathJoin("a", nullptr, out.data(), out.size()), QX_EINVAL);
  EXPECT_EQ(QX_PathJoin("a", "b", out.data(), 0), QX_EINVAL);
}

TEST(PathRetryTest, DoublesTheWaitUpToTheLastAndStopsOnOtherResults) {
  // Static so that the capture-free lambda below converts to the plain function pointer that
  // RetryDoubling takes as its sleep.
  static std::vector<std::uint32_t> slept;
  const auto record = [](std::uint32_t ms) { slept.push_back(ms); };
  const auto sharing = [](QX_RESULT rc) { return rc == QX_ERROR_SHARING_VIOLATION; };

  slept.clear();
  int tries = 0;
  QX_RESULT rc = qxpr::RetryDoubling(
      64, 2048, sharing,
      [&] {
        ++tries;
        return QX_ERROR_SHARING_VIOLATION;
      },
      record);
  EXPECT_EQ(rc, QX_ERROR_SHARING_VIOLATION);
  // There is one try before the loop and one after each of the six sleeps. The next wait, 4096,
  // exceeds 2048 and ends the loop.
  EXPECT_EQ(tries, 7);
  EXPECT_EQ(slept, (std::vector<std::uint32_t>{64, 128, 256, 512, 1024, 2048}));

  slept.clear();
  tries = 0;
  rc = qxpr::RetryDoubling(
      16, 1024, sharing, [&] { return ++tries < 3 ? QX_ERROR_SHARING_VIOLATION : QX_EIO; }, record);
  EXPECT_EQ(rc, QX_EIO);
  // The third try returns QX_EIO, which `sharing` does not accept, so the loop stops after
  // sleeping 16 and 32.
  EXPECT_EQ(slept, (std::vector<std::uint32_t>{16, 32}));

  slept.clear();
  rc = qxpr::RetryDoubling(
      16, 1024, sharing, [] { return QX_OK; }, record);
  EXPECT_EQ(rc, QX_OK);
  EXPECT_TRUE(slept.empty());
}

TEST_F(PathTest, ExistsForFilesAndDirectoriesOnly) {
  Put(At("f"), "x");
  EXPECT_TRUE(QX_PathExists(At("f").c_str()));
  EXPECT_TRUE(QX_PathExists((dir_ + "\\f").c_str()));
  EXPECT_TRUE(QX_PathExists(dir_.c_str()));
  EXPECT_FALSE(QX_PathExists(At("missing").c_str()));
  // A regular file used as a directory gives ENOTDIR, which counts as absent and is not traced.
  EXPECT_FALSE(QX_PathExists(At("f/below").c_str()));
  EXPECT_FALSE(QX_PathExists(nullptr));
}

TEST_F(PathTest, RenameReplacesOnlyWhenAsked) {
  Put(At("old"), "old");
  Put(At("new"), "new");
  EXPECT_EQ(QX_PathRename(At("old").c_str(), At("new").c_str(), false), QX_EEXIST);
  EXPECT_EQ(Read(At("old")), "old");
  EXPECT_EQ(Read(At("new")), "new");

  EXPECT_EQ(QX_PathRename(At("old").c_str(), At("new").c_str(), true), QX_OK);
  EXPECT_FALSE(QX_PathExists(At("old").c_str()));
  EXPECT_EQ(Read(At("new")), "old");

  EXPECT_EQ(QX_PathRename(At("new").c_str(), (dir_ + "\\free").c_str(), false), QX_OK);
  EXPECT_EQ(Read(At("free")), "old");
  // QX_ENOENT is not among the codes RenameMayPass accepts, so the missing source is reported
  // after one try, without waits.
  EXPECT_EQ(QX_PathRename(At("new").c_str(), At("x").c_str(), true), QX_ENOENT);
  EXPECT_EQ(QX_PathRename(nullptr, At("x").c_str(), true), QX_EINVAL);
  EXPECT_EQ(QX_PathRename(At("free").c_str(), nullptr, false), QX_EINVAL);
}

TEST_F(PathTest, DeleteFreesTheNameWhileTheFileIsStillOpen) {
  for (const bool immediate : {false, true}) {
    Put(At("busy"), "data");
    qxpr::File open;
    ASSERT_EQ(open.Open(At("busy").c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING), QX_OK);

    EXPECT_EQ(QX_PathDelete(At("busy").c_str(), immediate), QX_OK);
    EXPECT_FALSE(QX_PathExists(At("busy").c_str()));
    qxpr::File fresh;
    // QX_FILE_CREATE_NEW succeeding proves the name is free while `open` still holds the deleted
    // file.
    EXPECT_EQ(fresh.Open(At("busy").c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW), QX_OK);

    std::array<char, 8> buf{};
    std::int64_t got = 0;
    EXPECT_EQ(QX_FileRead(open.get(), buf.data(), buf.size(), &got), QX_OK);
    EXPECT_EQ(std::string(buf.data(), got), "data");  // the old data lives on for its user
    EXPECT_EQ(QX_PathDelete(At("busy").c_str(), immediate), QX_OK);
  }
  EXPECT_EQ(QX_PathDelete(At("busy").c_str(), false), QX_ENOENT);
  EXPECT_EQ(QX_PathDelete(dir_.c_str(), true), QX_EISDIR);
  EXPECT_EQ(QX_PathDelete(nullptr, true), QX_EINVAL);
}

TEST_F(PathTest, CreatesOneLevelOrAllAndAcceptsExistingDirectories) {
  const std::string deep = At("a/b\\c");
  // Without all_levels the single mkdir fails because "a" is missing, and that ENOENT is returned.
  EXPECT_EQ(QX_DirCreate(deep.c_str(), false), QX_ENOENT);
  EXPECT_EQ(QX_DirCreate(deep.c_str(), true), QX_OK);
  EXPECT_TRUE(std::filesystem::is_directory(At("a/b/c")));
  EXPECT_EQ(QX_DirCreate(deep.c_str(), true), QX_OK);
  EXPECT_EQ(QX_DirCreate(At("a").c_str(), false), QX_OK);
  // The first mkdir fails with ENOENT, so the levels are cut, skipping repeated separators. The
  // trailing '/' makes the last cut "a//x//y", so the final mkdir of the whole path meets an
  // existing directory and counts as success.
  EXPECT_EQ(QX_DirCreate(At("a//x//y/").c_str(), true), QX_OK);
  EXPECT_TRUE(std::filesystem::is_directory(At("a/x/y")));

  Put(At("file"), "");
  EXPECT_EQ(QX_DirCreate(At("file").c_str(), false), QX_EEXIST);
  // mkdir gives ENOTDIR here, not ENOENT, so the all-levels walk is never tried.
  EXPECT_EQ(QX_DirCreate(At("file/sub/more").c_str(), true), QX_ENOTDIR);
  EXPECT_EQ(QX_DirCreate("", true), QX_EINVAL);
  EXPECT_EQ(QX_DirCreate(nullptr, true), QX_EINVAL);
}

TEST_F(PathTest, OverLongPathsGiveTheConvertedCodeAndAreTraced) {
  // The plain path reaches the kernel and fails there. The one with '\' needs a copy longer than
  // PATH_MAX, so PlatformPath refuses it before any call.
  for (const std::string& path :
       {At(std::string(5000, 'n')), dir_ + "\\" + std::string(5000, 'n')}) {
    EXPECT_FALSE(QX_PathExists(path.c_str()));
    EXPECT_EQ(QX_PathRename(path.c_str(), At("x").c_str(), true), QX_ENAMETOOLONG);
    EXPECT_EQ(QX_PathRename(At("x").c_str(), path.c_str(), false), QX_ENAMETOOLONG);
    EXPECT_EQ(QX_PathDelete(path.c_str(), false), QX_ENAMETOOLONG);
    EXPECT_EQ(QX_DirCreate(path.c_str(), true), QX_ENAMETOOLONG);
  }
  // Registered only after the loop, so the traces from those calls are not counted and the one
  // record must come from this unlink.
  LibcSink sink;
  EXPECT_EQ(QX_PathDelete(At("missing").c_str(), true), QX_ENOENT);
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].category, "qxpr/file");
  EXPECT_EQ(sink.records[0].call, "unlink");
  EXPECT_EQ(sink.records[0].error, ENOENT);
}

}  // namespace
