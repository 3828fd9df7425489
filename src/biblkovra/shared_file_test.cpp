#include "biblkovra/shared_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/file_status.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/thread.h"

namespace {

using SharedFileTest = qxpr::testing::TempDirTest;

constexpr std::uint32_t kAppend = QX_FILE_READWRITE | QX_FILE_OPEN_ALWAYS;

std::uint64_t IdentityOf(QX_FILE* f) {
  QX_FILE_STATUS st{};
  EXPECT_EQ(QX_FileStatusOf(f, QX_STATUS_IDENTITY, &st), QX_OK);
  return st.index;
}

// Waits up to `ms` for `pred`.
template <typename Pred>
bool Eventually(Pred pred, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (pred()) return true;
    QX_Sleep(20);
  }
  return pred();
}

TEST_F(SharedFileTest, OneHandlePerPathAndMode) {
  const std::string path = At("log.dat");
  BK_SHAREDFILE* a = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&a, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  const int fd = BK_SharedFileHandle(a)->fd;
  ASSERT_EQ(BK_SharedFileRelease(a), QX_OK);

  BK_SHAREDFILE* b = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&b, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  EXPECT_EQ(b, a);
  EXPECT_EQ(BK_SharedFileHandle(b)->fd, fd);
  BK_SHAREDFILE* c = nullptr;  // another mode: another handle (b is still held)
  ASSERT_EQ(BK_SharedFileOpen(&c, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr,
                              60000), QX_OK);
  EXPECT_NE(c, b);
  EXPECT_NE(BK_SharedFileHandle(c)->fd, fd);
  BK_SharedFileRelease(c);
  BK_SharedFileRelease(b);

  // Upper and lower case name two files on Linux: two handles, never one.
  BK_SHAREDFILE* upper = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&upper, At("LOG.dat").c_str(), kAppend, nullptr, 60000), QX_OK);
  EXPECT_NE(upper, a);
  BK_SharedFileRelease(upper);

  BK_SHAREDFILE* bad = nullptr;
  EXPECT_EQ(BK_SharedFileOpen(&bad, At("no/dir.dat").c_str(), kAppend, nullptr, 1000), QX_ENOENT);
  EXPECT_EQ(BK_SharedFileOpen(&bad, std::string(2000, 'x').c_str(), kAppend, nullptr, 1000),
            QX_ENAMETOOLONG);
}

TEST_F(SharedFileTest, OptionsArePartOfWhatIsShared) {
  constexpr std::uint32_t kWrite = QX_FILE_WRITE | QX_FILE_OPEN_ALWAYS;
  static constexpr QX_FILE_OPTIONS kNone{}, kAppendOpt{0, QX_FILE_APPEND, 0, 0},
      kThrough{0, QX_FILE_WRITE_THROUGH, 0, 0}, kBuffered{0, 0, QX_FILE_BUFFERED, 0},
      kBuffer4K{0, 0, QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 4096},
      kBuffer8K{0, 0, QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 8192},
      kSizeUnused{0, 0, QX_FILE_BUFFERED, 4096}, kInheritable{0, QX_FILE_INHERITABLE, 0, 0};
  struct Case {
    const char* name;
    const QX_FILE_OPTIONS* first;
    const QX_FILE_OPTIONS* second;
    bool shared;
  } cases[] = {
      {"none given and all zero", nullptr, &kNone, true},
      {"plain and appending", nullptr, &kAppendOpt, false},
      {"plain and write-through", nullptr, &kThrough, false},
      {"unbuffered and buffered", nullptr, &kBuffered, false},
      {"two buffer sizes", &kBuffer4K, &kBuffer8K, false},
      {"a size the rule does not use", &kBuffered, &kSizeUnused, true},
      {"a flag without effect", nullptr, &kInheritable, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = At("options" + std::to_string(n++) + ".dat");
    BK_SHAREDFILE* a = nullptr;
    BK_SHAREDFILE* b = nullptr;
    ASSERT_EQ(BK_SharedFileOpen(&a, path.c_str(), kWrite, c.first, 60000), QX_OK);
    const int fd = BK_SharedFileHandle(a)->fd;
    ASSERT_EQ(BK_SharedFileRelease(a), QX_OK);
    ASSERT_EQ(BK_SharedFileOpen(&b, path.c_str(), kWrite, c.second, 60000), QX_OK);
    EXPECT_EQ(BK_SharedFileHandle(b)->fd == fd, c.shared);
    ASSERT_EQ(BK_SharedFileRelease(b), QX_OK);
  }

  // Where it shows: a handle for appending, asked for after one that writes at its position,
  // puts its bytes at the end even when another writer made the file longer meanwhile.
  const std::string path = At("append.dat");
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kWrite, nullptr, 60000), QX_OK);
  ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), "abc", 3, nullptr), QX_OK);
  BK_SharedFileRelease(r);
  std::FILE* other = std::fopen(path.c_str(), "ab");
  ASSERT_NE(other, nullptr);
  std::fputs("DEF", other);
  std::fclose(other);
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kWrite, &kAppendOpt, 60000), QX_OK);
  ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), "ghi", 3, nullptr), QX_OK);
  BK_SharedFileRelease(r);
  EXPECT_EQ(Read(path), "abcDEFghi");
}

TEST_F(SharedFileTest, FileReplacedOnDiskIsReopenedAfterTheCheck) {
  const std::string path = At("replaced.dat");
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  const std::uint64_t first = IdentityOf(BK_SharedFileHandle(r));
  BK_SharedFileRelease(r);

  // Another program renames the file away and puts a new one in its place.
  ASSERT_EQ(std::rename(path.c_str(), At("old.dat").c_str()), 0);
  Put(path, "novo");
  QX_Sleep(1100);  // the opens look the path up at most every BK_SHAREDFILE_PATH_CHECK_US
  QX_FILE priv{};
  ASSERT_EQ(BK_SharedFileOpenPrivate(&priv, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  EXPECT_NE(IdentityOf(&priv), first);  // the new file, which the path names now
  BK_SharedFileReleasePrivate(&priv);
  QX_Sleep(300);  // the check runs 50 ms later

  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  EXPECT_NE(IdentityOf(BK_SharedFileHandle(r)), first);
  BK_SharedFileRelease(r);
}

TEST_F(SharedFileTest, DeletedFileIsReopenedOnTheNextOpen) {
  const std::string path = At("deleted.dat");
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  BK_SharedFileRelease(r);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  QX_Sleep(150);  // well past BK_SHAREDFILE_NAME_CHECK_US: the next open asks the descriptor
  // (The file system may hand the new file the old one's number: what counts is where the
  // bytes go.)
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), "novo", 4, nullptr), QX_OK);
  BK_SharedFileRelease(r);
  EXPECT_EQ(Read(path), "novo");
}

// What another program does to a file right after a use, and how long until an open notices.
struct NameLoss {
  const char* name;
  void (*act)(const std::string& path, const std::string& moved);
  std::int64_t noticed_us;
  bool moved;  // the old file lives on under `moved`
};

void Create(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f != nullptr) std::fclose(f);
}

const NameLoss kNameLosses[] = {
    {"deleted", [](const std::string& path, const std::string&) { std::remove(path.c_str()); },
     BK_SHAREDFILE_NAME_CHECK_US, false},
    {"replaced",
     [](const std::string& path, const std::string& moved) {
       Create(moved + ".new");
       std::rename((moved + ".new").c_str(), path.c_str());
     },
     BK_SHAREDFILE_NAME_CHECK_US, false},
    {"moved away",
     [](const std::string& path, const std::string& moved) {
       std::rename(path.c_str(), moved.c_str());
     },
     BK_SHAREDFILE_PATH_CHECK_US, true},
    {"moved away, another made in its place",
     [](const std::string& path, const std::string& moved) {
       std::rename(path.c_str(), moved.c_str());
       Create(path);
     },
     BK_SHAREDFILE_PATH_CHECK_US, true},
};

// Waits until `us` microseconds have passed since `since`.
void WaitPast(std::chrono::steady_clock::time_point since, std::int64_t us) {
  while (std::chrono::steady_clock::now() - since < std::chrono::microseconds(us)) QX_Sleep(1);
}

// Writes `bytes` through the shared handle of `path`.
void WriteShared(const std::string& path, const char* bytes) {
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), bytes, std::strlen(bytes), nullptr), QX_OK);
  BK_SharedFileRelease(r);
}

TEST_F(SharedFileTest, FileWithoutANameIsNeverWrittenToAgain) {
  // After the time each loss takes to be noticed, the next use writes to the file the path
  // names, not to the one nobody will read (or that the other program took).
  for (const NameLoss& c : kNameLosses) {
    SCOPED_TRACE(c.name);
    const std::string path = At(std::string(c.name) + ".dat");
    const std::string moved = At(std::string(c.name) + ".moved");
    WriteShared(path, "velho");
    const auto used = std::chrono::steady_clock::now();
    c.act(path, moved);
    WaitPast(used, c.noticed_us);
    WriteShared(path, "novo");
    EXPECT_EQ(Read(path), "novo");
    if (c.moved) {
      EXPECT_EQ(Read(moved), "velho");
    }
  }
}

TEST_F(SharedFileTest, CheckTellsAtOnceWhetherTheFileStillHasItsName) {
  // Asked after a write, the check tells every loss at once, and the next open opens the path
  // again; a file left alone keeps its handle.
  for (const NameLoss& c : kNameLosses) {
    SCOPED_TRACE(c.name);
    const std::string path = At(std::string(c.name) + ".dat");
    const std::string moved = At(std::string(c.name) + ".moved");
    BK_SHAREDFILE* r = nullptr;
    ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
    ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), "velho", 5, nullptr), QX_OK);
    c.act(path, moved);
    // The descriptor alone tells a file without any name; a moved file still has one.
    EXPECT_EQ(BK_SharedFileLinked(r), c.moved ? QX_OK : QX_ESTALE);
    EXPECT_EQ(BK_SharedFileCheck(r), QX_ESTALE);
    BK_SharedFileRelease(r);
    WriteShared(path, "novo");
    EXPECT_EQ(Read(path), "novo");
    if (c.moved) {
      EXPECT_EQ(Read(moved), "velho");
    }
  }
  const std::string path = At("kept.dat");
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  ASSERT_EQ(QX_FileWrite(BK_SharedFileHandle(r), "velho", 5, nullptr), QX_OK);
  EXPECT_EQ(BK_SharedFileCheck(r), QX_OK);
  EXPECT_EQ(BK_SharedFileLinked(r), QX_OK);
  BK_SharedFileRelease(r);
  WriteShared(path, "novo");
  EXPECT_EQ(Read(path), "velhonovo");
  EXPECT_EQ(BK_SharedFileCheck(nullptr), QX_EINVAL);
  EXPECT_EQ(BK_SharedFileLinked(nullptr), QX_EINVAL);
}

TEST_F(SharedFileTest, IdleHandlesCloseAfterTheirKeepTime) {
  const std::string path = At("idle.dat");
  const std::size_t before = BK_SharedFileOpenCount();
  BK_SHAREDFILE* r = nullptr;
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 300), QX_OK);
  const int fd = BK_SharedFileHandle(r)->fd;
  BK_SharedFileRelease(r);
  EXPECT_EQ(BK_SharedFileOpenCount(), before + 1);
  EXPECT_TRUE(Eventually([&] { return BK_SharedFileOpenCount() == before; }, 3000));

  // Used again within its keep time: the same handle, still open.
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  const int again = BK_SharedFileHandle(r)->fd;
  BK_SharedFileRelease(r);
  QX_Sleep(500);
  ASSERT_EQ(BK_SharedFileOpen(&r, path.c_str(), kAppend, nullptr, 60000), QX_OK);
  EXPECT_EQ(BK_SharedFileHandle(r)->fd, again);
  BK_SharedFileRelease(r);
  (void)fd;
}

TEST_F(SharedFileTest, PrivateDuplicateHasItsOwnPosition) {
  const std::string path = At("private.dat");
  Put(path, "0123456789");
  QX_FILE one{}, two{};
  ASSERT_EQ(BK_SharedFileOpenPrivate(&one, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING,
                                     nullptr, 60000), QX_OK);
  ASSERT_EQ(BK_SharedFileOpenPrivate(&two, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING,
                                     nullptr, 60000), QX_OK);
  char a[4] = {}, b[4] = {};
  std::int64_t done = 0;
  ASSERT_EQ(QX_FileRead(&one, a, 3, &done), QX_OK);
  ASSERT_EQ(QX_FileRead(&two, b, 3, &done), QX_OK);
  EXPECT_STREQ(a, "012");
  EXPECT_STREQ(b, "012");
  const std::size_t open = BK_SharedFileOpenCount();
  EXPECT_EQ(BK_SharedFileReleasePrivate(&one), QX_OK);
  EXPECT_EQ(BK_SharedFileReleasePrivate(&two), QX_OK);
  EXPECT_EQ(BK_SharedFileOpenCount(), open);  // the shared handle stays
  EXPECT_EQ(BK_SharedFileReleasePrivate(&two), QX_EINVAL);
}

}  // namespace
