/*
 * Tests QX_FileStatus and QX_FileStatusOf on files made in a temporary directory by the
 * TempDirTest fixture, checking the results against stat, utimensat and localtime_r. The cases
 * cover which bits come back in the mask, that fields not asked for keep their old contents,
 * nanoseconds and local-time breakdown, that identity follows a file across a rename, what a
 * handle reports after buffered writes, a rename and a delete, and that each failure returns with
 * an empty mask.
 */
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/file_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "qxpr/file_path.h"

namespace {

class FileStatusTest : public qxpr::testing::TempDirTest {
 protected:
  // Fills every byte with one pattern, so a field the call never wrote can be told apart from one
  // it did by comparing with a copy.
  static QX_FILE_STATUS Blank() {
    QX_FILE_STATUS s;
    std::memset(&s, 0x5A, sizeof s);
    return s;
  }
};

TEST_F(FileStatusTest, FillsTheAskedFieldsOfAPath) {
  Put(At("conf.ini"), std::string(1000, 'x'));
  QX_FILE_STATUS s = Blank();
  ASSERT_EQ(QX_FileStatus(At("conf.ini").c_str(), QX_STATUS_ALL_FIELDS, &s), QX_OK);
  // QX_STATUS_ALL_FIELDS leaves out the QX_STATUS_LOCAL_TIME bit, so times are in UTC, and an
  // exact mask match shows that every field was given.
  EXPECT_EQ(s.mask, QX_STATUS_ALL_FIELDS);
  EXPECT_EQ(s.type, QX_FILE_TYPE_REGULAR);
  EXPECT_EQ(s.size, 1000);
  // Only a multiple of 512 is checked, since the allocation depends on the file system; for 1000
  // bytes the rounded fallback would be 1024.
  EXPECT_EQ(s.allocated % 512, 0);
  EXPECT_STREQ(s.name.data(), "conf.ini");
  struct stat st {};
  ASSERT_EQ(::stat(At("conf.ini").c_str(), &st), 0);
  // The volume comes from makedev over the statx major and minor numbers, so it must equal the
  // device number stat reports.
  EXPECT_EQ(s.volume, st.st_dev);
  EXPECT_EQ(s.index, st.st_ino);
  // Creation time is there (birth time or status change) and not in the future.
  QX_TIME now{};
  ASSERT_EQ(QX_TimeNow(&now, QX_TIME_UTC), QX_OK);
  QX_TIME created = s.creation_time;
  created.nanoseconds = 0;  // the clock here is kept in milliseconds
  now.nanoseconds = 0;
  EXPECT_LE(QX_TimeCompare(created, now), 0);
  EXPECT_GE(s.creation_time.year, now.year - 1);

  struct Case {
    const char* path;
    std::uint32_t type;
    const char* name;
  };
  // The root has no last component and is reported as "/"; the trailing separator of "/tmp/" must
  // not leave an empty name.
  const Case cases[] = {
      {"/dev/null", QX_FILE_TYPE_DEVICE, "null"},
      {"/", QX_FILE_TYPE_DIRECTORY, "/"},
      {"/tmp/", QX_FILE_TYPE_DIRECTORY, "tmp"},
  };
  for (const Case& c : cases) {
    // s still holds the earlier result, so the exact mask check shows that each call resets the
    // mask instead of adding to it.
    ASSERT_EQ(QX_FileStatus(c.path, QX_STATUS_TYPE | QX_STATUS_NAME, &s), QX_OK) << c.path;
    EXPECT_EQ(s.mask, QX_STATUS_TYPE | QX_STATUS_NAME);
    EXPECT_EQ(s.type, c.type) << c.path;
    EXPECT_STREQ(s.name.data(), c.name);
  }
}

TEST_F(FileStatusTest, LeavesFieldsThatWereNotAskedAlone) {
  Put(At("f"), "abc");
  QX_FILE_STATUS s = Blank();
  const QX_FILE_STATUS before = s;
  // A backslash is accepted as a separator, as for any path given to QX_FileStatus.
  ASSERT_EQ(QX_FileStatus((dir_ + "\\f").c_str(), QX_STATUS_SIZE, &s), QX_OK);
  EXPECT_EQ(s.mask, QX_STATUS_SIZE);
  EXPECT_EQ(s.size, 3);
  // Fields outside the asked mask must still hold the pattern Blank wrote.
  EXPECT_EQ(s.index, before.index);
  EXPECT_EQ(s.type, before.type);
  EXPECT_EQ(std::memcmp(&s.write_time, &before.write_time, sizeof s.write_time), 0);
  EXPECT_EQ(s.name, before.name);
}

TEST_F(FileStatusTest, TimesKeepNanosecondsInUtcOrLocalTime) {
  Put(At("f"), "");
  // 2021-03-04 05:06:07 UTC, a Thursday.
  const timespec times[2] = {{1614834367, 5}, {1614834367, 123456789}};
  // utimensat takes the access time first and the modification time second, so write_time should
  // carry 123456789 nanoseconds and access_time 5.
  ASSERT_EQ(::utimensat(AT_FDCWD, At("f").c_str(), times, 0), 0);
  QX_FILE_STATUS s = Blank();
  ASSERT_EQ(QX_FileStatus(At("f").c_str(), QX_STATUS_WRITE_TIME | QX_STATUS_ACCESS_TIME, &s),
            QX_OK);
  EXPECT_EQ(s.mask, QX_STATUS_WRITE_TIME | QX_STATUS_ACCESS_TIME);
  const QX_TIME& w = s.write_time;
  EXPECT_EQ(w.year, 2021);
  EXPECT_EQ(w.month, 3);
  EXPECT_EQ(w.day, 4);
  EXPECT_EQ(w.weekday, 5);
  EXPECT_EQ(w.hour, 5);
  EXPECT_EQ(w.minute, 6);
  EXPECT_EQ(w.second, 7);
  EXPECT_EQ(w.nanoseconds, 123456789u);
  EXPECT_EQ(s.access_time.nanoseconds, 5u);

  ASSERT_EQ(QX_FileStatus(At("f").c_str(), QX_STATUS_WRITE_TIME | QX_STATUS_LOCAL_TIME, &s), QX_OK);
  // The local-time bit is echoed in the mask, so a caller can tell how the times were broken down.
  EXPECT_EQ(s.mask, QX_STATUS_WRITE_TIME | QX_STATUS_LOCAL_TIME);
  std::tm local{};
  const std::time_t secs = times[1].tv_sec;
  // The expected hour and day come from the C library for the same second, so the check holds in
  // whatever time zone the test runs.
  ASSERT_NE(localtime_r(&secs, &local), nullptr);
  EXPECT_EQ(s.write_time.hour, local.tm_hour);
  EXPECT_EQ(s.write_time.day, local.tm_mday);
  EXPECT_EQ(s.write_time.nanoseconds, 123456789u);
}

TEST_F(FileStatusTest, IdentityFollowsTheFileNotTheName) {
  Put(At("conf.ini"), "old");
  Put(At("conf.tmp"), "new");
  QX_FILE_STATUS old_status{}, tmp_status{}, after{};
  ASSERT_EQ(QX_FileStatus(At("conf.ini").c_str(), QX_STATUS_IDENTITY, &old_status), QX_OK);
  ASSERT_EQ(QX_FileStatus(At("conf.tmp").c_str(), QX_STATUS_IDENTITY, &tmp_status), QX_OK);
  // Renaming conf.tmp over conf.ini gives that name to the file that was conf.tmp: its index must
  // now be reported, on the same volume.
  ASSERT_EQ(QX_PathRename(At("conf.tmp").c_str(), At("conf.ini").c_str(), true), QX_OK);
  ASSERT_EQ(QX_FileStatus(At("conf.ini").c_str(), QX_STATUS_IDENTITY, &after), QX_OK);
  EXPECT_NE(after.index, old_status.index);
  EXPECT_EQ(after.index, tmp_status.index);
  EXPECT_EQ(after.volume, old_status.volume);
}

TEST_F(FileStatusTest, HandleStatusSeesBufferedDataAndTheCurrentName) {
  const QX_FILE_OPTIONS buffered{0, 0, QX_FILE_BUFFERED, 0};
  qxpr::File f;
  ASSERT_EQ(f.Open(At("first").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW, &buffered), QX_OK);
  // Ten bytes sit in the handle's buffer; QX_FileStatusOf flushes before asking the kernel, so the
  // size reads 10.
  ASSERT_EQ(QX_FileWrite(f.get(), "0123456789", 10, nullptr), QX_OK);
  QX_FILE_STATUS by_handle{}, by_path{};
  ASSERT_EQ(QX_FileStatusOf(f.get(), QX_STATUS_ALL_FIELDS, &by_handle), QX_OK);
  EXPECT_EQ(by_handle.mask, QX_STATUS_ALL_FIELDS);
  EXPECT_EQ(by_handle.size, 10);
  EXPECT_STREQ(by_handle.name.data(), "first");
  ASSERT_EQ(QX_FileStatus(At("first").c_str(), QX_STATUS_IDENTITY, &by_path), QX_OK);
  EXPECT_EQ(by_handle.index, by_path.index);
  EXPECT_EQ(by_handle.volume, by_path.volume);

  ASSERT_EQ(QX_PathRename(At("first").c_str(), At("second").c_str(), false), QX_OK);
  // The name is read back through the descriptor, not from the path used to open it, so it follows
  // the rename.
  ASSERT_EQ(QX_FileStatusOf(f.get(), QX_STATUS_NAME, &by_handle), QX_OK);
  EXPECT_STREQ(by_handle.name.data(), "second");
  ASSERT_EQ(QX_PathDelete(At("second").c_str(), false), QX_OK);
  // Once the last name is deleted the link count is zero, so the name is left out and only the
  // size bit remains.
  ASSERT_EQ(QX_FileStatusOf(f.get(), QX_STATUS_NAME | QX_STATUS_SIZE, &by_handle), QX_OK);
  EXPECT_EQ(by_handle.mask, QX_STATUS_SIZE);  // no name is left
}

TEST_F(FileStatusTest, FailuresLeaveAnEmptyMask) {
  QX_FILE_STATUS s = Blank();
  EXPECT_EQ(QX_FileStatus(At("missing").c_str(), QX_STATUS_ALL_FIELDS, &s), QX_ENOENT);
  EXPECT_EQ(s.mask, 0u);
  // A nonzero mask from the caller must also be cleared, since out->mask is reset before the path
  // is checked.
  s.mask = 7;
  EXPECT_EQ(QX_FileStatus(At(std::string(5000, 'n')).c_str(), QX_STATUS_SIZE, &s), QX_ENAMETOOLONG);
  EXPECT_EQ(s.mask, 0u);
  EXPECT_EQ(QX_FileStatus(nullptr, QX_STATUS_SIZE, &s), QX_EINVAL);
  EXPECT_EQ(QX_FileStatus(dir_.c_str(), QX_STATUS_SIZE, nullptr), QX_EINVAL);
  // A zeroed record counts as not open, and so does a null handle.
  QX_FILE closed{};
  EXPECT_EQ(QX_FileStatusOf(&closed, QX_STATUS_SIZE, &s), QX_EINVAL);
  EXPECT_EQ(QX_FileStatusOf(nullptr, QX_STATUS_SIZE, &s), QX_EINVAL);
}

}  // namespace
