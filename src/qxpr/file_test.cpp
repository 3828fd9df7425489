/*
 * Tests the QX_File handle API and the qxpr::File owner on files in a temporary directory from the
 * TempDirTest fixture. Results are checked against the disk with stat and the fixture's Read, and
 * against kernel state with fcntl. The cases cover open modes and option checks, refusal of
 * handles that are not open, range checks, position and size behaviour, write access, descriptor
 * flags, appending, link counts, tracing of failed opens and buffer sizing. A parameterised test
 * runs random operations on several buffering kinds and compares each answer with a string model.
 */
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qxpr/trace.h"

namespace {

class FileTest : public qxpr::testing::TempDirTest {
 protected:
  // Gives -1 when stat fails, so a missing file is not mistaken for an empty one.
  static std::int64_t DiskSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

// Only the buffering kind and the buffer size are set; share and flags stay 0.
QX_FILE_OPTIONS Buffering(std::uint32_t buffering, std::uint32_t size = 0) {
  return QX_FILE_OPTIONS{0, 0, buffering, size};
}

// Reads `size` bytes at `offset` into a string; "<rc>" on failure.
std::string ReadAt(QX_FILE* f, std::int64_t offset, std::int64_t size) {
  // The string is sized for the request and cut to the count actually read, so a read past the end
  // gives an empty string.
  std::string out(static_cast<std::size_t>(size), '\0');
  std::int64_t got = -1;
  const QX_RESULT rc = QX_FileReadAt(f, offset, out.data(), size, &got);
  if (rc != QX_OK) return "<" + std::to_string(rc) + ">";
  out.resize(static_cast<std::size_t>(got));
  return out;
}

TEST_F(FileTest, CreationModesDecideBetweenNewExistingAndTruncated) {
  struct Case {
    std::uint32_t creation;
    bool exists;
    QX_RESULT rc;
    const char* content_after;  // null: no file afterwards
  };
  // Each case starts from no file or from a file holding "old". CREATE_ALWAYS truncates an
  // existing file, OPEN_EXISTING on a missing file creates nothing, and a refused CREATE_NEW
  // leaves the old content.
  const Case cases[] = {
      {QX_FILE_CREATE_NEW, false, QX_OK, ""},
      {QX_FILE_CREATE_NEW, true, QX_EEXIST, "old"},
      {QX_FILE_CREATE_ALWAYS, false, QX_OK, ""},
      {QX_FILE_CREATE_ALWAYS, true, QX_OK, ""},
      {QX_FILE_OPEN_EXISTING, false, QX_ENOENT, nullptr},
      {QX_FILE_OPEN_EXISTING, true, QX_OK, "old"},
      {QX_FILE_OPEN_ALWAYS, false, QX_OK, ""},
      {QX_FILE_OPEN_ALWAYS, true, QX_OK, "old"},
  };
  for (const Case& c : cases) {
    const std::string path = At("f");
    std::filesystem::remove(path);
    if (c.exists) Put(path, "old");
    {
      qxpr::File f;
      EXPECT_EQ(f.Open(path.c_str(), QX_FILE_READWRITE | c.creation), c.rc) << c.creation;
      EXPECT_EQ(f.is_open(), c.rc == QX_OK);
    }
    if (c.content_after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.creation;
    } else {
      EXPECT_EQ(Read(path), c.content_after) << c.creation << " " << c.exists;
    }
  }
}

TEST_F(FileTest, UnknownModesAndOptionsAreRefused) {
  const std::string path = At("f");
  // Modes that lack an access or a creation part, or that carry bits the open does not accept,
  // must be refused before anything is created, as checked after both loops.
  const std::uint32_t modes[] = {0,
                                 QX_FILE_READ,
                                 QX_FILE_OPEN_EXISTING,
                                 0x1 | QX_FILE_OPEN_ALWAYS,
                                 QX_FILE_READ | 0x40,
                                 QX_FILE_READ | QX_FILE_OPEN_ALWAYS | 0x100};
  for (std::uint32_t mode : modes) {
    QX_FILE f{};
    EXPECT_EQ(QX_FileOpen(&f, path.c_str(), mode, nullptr), QX_EINVAL) << mode;
  }
  // Options the open does not accept are refused in the same way, and no file is made.
  const QX_FILE_OPTIONS options[] = {
      {1, 0, 0, 0},    {10, 0, 0, 0},    {0, 0x8, 0, 0},
      {0, 0, 0x30, 0}, {0, 0, 0x300, 0}, {0, 0, 0x1000, 0},
  };
  for (const QX_FILE_OPTIONS& o : options) {
    QX_FILE f{};
    EXPECT_EQ(QX_FileOpen(&f, path.c_str(), QX_FILE_READWRITE | QX_FILE_OPEN_ALWAYS, &o), QX_EINVAL)
        << o.share << " " << o.flags << " " << o.buffering;
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  QX_FILE f{};
  EXPECT_EQ(QX_FileOpen(nullptr, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_ALWAYS, nullptr),
            QX_EINVAL);
  EXPECT_EQ(QX_FileOpen(&f, nullptr, QX_FILE_READ | QX_FILE_OPEN_ALWAYS, nullptr), QX_EINVAL);
  ASSERT_EQ(QX_FileOpen(&f, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_ALWAYS, nullptr), QX_OK);
  EXPECT_EQ(QX_FileOpen(&f, path.c_str(), QX_FILE_READ | QX_FILE_OPEN_ALWAYS, nullptr),
            QX_EINVAL);  // still open: reopening would lose the descriptor
  EXPECT_EQ(QX_FileClose(&f), QX_OK);
}

TEST_F(FileTest, HandlesThatAreNotOpenGiveEinvalForEveryOperation) {
  const std::string path = At("f");
  Put(path, "data");
  QX_FILE closed{};
  ASSERT_EQ(QX_FileOpen(&closed, path.c_str(), QX_FILE_READWRITE | QX_FILE_OPEN_EXISTING, nullptr),
            QX_OK);
  ASSERT_EQ(QX_FileClose(&closed), QX_OK);
  // A record that looks like a handle but lacks the marker, over a live descriptor.
  const int live = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // The fields are the marker, the descriptor and two pointers. The marker here is not the one an
  // open handle carries, so the live descriptor must not be touched.
  QX_FILE foreign{0x0AEF00FF, live, nullptr, nullptr};
  QX_FILE zero{};

  std::array<char, 8> buf{};
  std::int64_t n = 7;
  const std::vector<std::function<QX_RESULT(QX_FILE*)>> ops = {
      [&](QX_FILE* f) { return QX_FileRead(f, buf.data(), 4, &n); },
      [&](QX_FILE* f) { return QX_FileWrite(f, buf.data(), 4, &n); },
      [&](QX_FILE* f) { return QX_FileReadAt(f, 0, buf.data(), 4, &n); },
      [&](QX_FILE* f) { return QX_FileWriteAt(f, 0, buf.data(), 4, &n); },
      [&](QX_FILE* f) { return QX_FileSeek(f, 0, QX_SEEK_SET, &n); },
      [&](QX_FILE* f) { return QX_FileSetSize(f, 0); },
      [&](QX_FILE* f) { return QX_FileFlush(f); },
      [&](QX_FILE* f) { return QX_FileSync(f); },
      [&](QX_FILE* f) { return QX_FileClose(f); },
  };
  // Each operation is tried on a closed handle, a foreign record, a zeroed record and null, and
  // every one must give QX_EINVAL.
  for (QX_FILE* f : {&closed, &foreign, &zero, static_cast<QX_FILE*>(nullptr)}) {
    for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](f), QX_EINVAL) << i;
  }
  EXPECT_EQ(n, 0);  // counts are reset, not left from before
  EXPECT_EQ(Read(path), "data");
  EXPECT_EQ(::close(live), 0);  // untouched by the calls above
}

TEST_F(FileTest, NegativeOrOverflowingRangesGiveEinval) {
  qxpr::File f;
  ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW), QX_OK);
  std::array<char, 8> buf{};
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A negative size, or a null buffer with a nonzero size, is refused before any transfer.
  EXPECT_EQ(QX_FileRead(f.get(), buf.data(), -1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileWrite(f.get(), buf.data(), -1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileRead(f.get(), nullptr, 1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileWrite(f.get(), nullptr, 1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileReadAt(f.get(), -1, buf.data(), 1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileWriteAt(f.get(), -1, buf.data(), 1, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileReadAt(f.get(), 0, buf.data(), -8, nullptr), QX_EINVAL);
  // An offset of kMax plus two bytes would end past the largest int64_t offset.
  EXPECT_EQ(QX_FileWriteAt(f.get(), kMax, buf.data(), 2, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileSetSize(f.get(), -1), QX_EINVAL);
  // A whence of 3 is none of the three QX_SEEK_ values.
  EXPECT_EQ(QX_FileSeek(f.get(), 0, 3, nullptr), QX_EINVAL);
  EXPECT_EQ(QX_FileSeek(f.get(), -1, QX_SEEK_SET, nullptr), QX_EINVAL);
  std::int64_t n = -1;
  // A null buffer is allowed when nothing is to be read, and the count is still set to 0.
  EXPECT_EQ(QX_FileRead(f.get(), nullptr, 0, &n), QX_OK);
  EXPECT_EQ(n, 0);
  // None of the refused writes or size changes reached the file.
  EXPECT_EQ(DiskSize(At("f")), 0);
}

TEST_F(FileTest, ReadingAtOrPastTheEndGivesNoBytesAndKeepsThePosition) {
  qxpr::File f;
  // Backslash separators are accepted in open paths as well.
  ASSERT_EQ(f.Open((dir_ + "\\f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW), QX_OK);
  std::int64_t n = 0;
  ASSERT_EQ(QX_FileWrite(f.get(), "0123456789", 10, &n), QX_OK);
  EXPECT_EQ(n, 10);
  // Reads at an offset leave the position where the write put it, 10, as checked after them.
  EXPECT_EQ(ReadAt(f.get(), 10, 4), "");
  EXPECT_EQ(ReadAt(f.get(), 1'000'000, 4), "");
  EXPECT_EQ(ReadAt(f.get(), 8, 4), "89");
  EXPECT_EQ(ReadAt(f.get(), 2, 3), "234");
  std::int64_t position = -1;
  EXPECT_EQ(QX_FileSeek(f.get(), 0, QX_SEEK_CUR, &position), QX_OK);
  EXPECT_EQ(position, 10);
  // Seeking from the end gives 10 - 4 = 6, so the next read of up to 8 bytes gets the four bytes
  // 6789 and the read after it gets none.
  EXPECT_EQ(QX_FileSeek(f.get(), -4, QX_SEEK_END, &position), QX_OK);
  EXPECT_EQ(position, 6);
  std::array<char, 8> buf{};
  EXPECT_EQ(QX_FileRead(f.get(), buf.data(), buf.size(), &n), QX_OK);
  EXPECT_EQ(std::string(buf.data(), n), "6789");
  EXPECT_EQ(QX_FileRead(f.get(), buf.data(), buf.size(), &n), QX_OK);
  EXPECT_EQ(n, 0);
}

TEST_F(FileTest, SetSizeCutsOrExtendsWithZerosAndLeavesThePosition) {
  // The test runs once unbuffered and once buffered, so truncation must also account for bytes
  // still in the buffer.
  for (std::uint32_t buffering : {QX_FILE_UNBUFFERED, QX_FILE_BUFFERED}) {
    const QX_FILE_OPTIONS o = Buffering(buffering);
    qxpr::File f;
    ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_ALWAYS, &o), QX_OK);
    ASSERT_EQ(QX_FileWrite(f.get(), "abcdef", 6, nullptr), QX_OK);
    // Cutting to 3 drops def; growing to 5 adds two zero bytes.
    EXPECT_EQ(QX_FileSetSize(f.get(), 3), QX_OK);
    EXPECT_EQ(ReadAt(f.get(), 0, 10), "abc");
    EXPECT_EQ(QX_FileSetSize(f.get(), 5), QX_OK);
    EXPECT_EQ(ReadAt(f.get(), 0, 10), std::string("abc\0\0", 5));
    std::int64_t position = 0;
    EXPECT_EQ(QX_FileSeek(f.get(), 0, QX_SEEK_CUR, &position), QX_OK);
    // Size changes do not move the position, which stays at 6 from the write even though the file
    // is now 5 bytes long.
    EXPECT_EQ(position, 6);
  }
}

TEST_F(FileTest, WritingNeedsWriteAccessAlsoThroughTheBuffer) {
  Put(At("ro"), "keep");
  for (std::uint32_t buffering : {QX_FILE_UNBUFFERED, QX_FILE_BUFFERED}) {
    const QX_FILE_OPTIONS o = Buffering(buffering);
    qxpr::File f;
    ASSERT_EQ(f.Open(At("ro").c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING, &o), QX_OK);
    // A buffered handle must refuse the write at once rather than take it into the buffer and fail
    // later.
    EXPECT_EQ(QX_FileWrite(f.get(), "x", 1, nullptr), QX_EBADF);
    EXPECT_EQ(QX_FileWriteAt(f.get(), 0, "x", 1, nullptr), QX_EBADF);
    EXPECT_EQ(f.Close(), QX_OK);
  }
  EXPECT_EQ(Read(At("ro")), "keep");
}

TEST_F(FileTest, DescriptorsAreCloseOnExecAndWriteThroughIsHonoured) {
  // QX_FILE_INHERITABLE is passed, yet the test expects FD_CLOEXEC to be set;
  // QX_FILE_WRITE_THROUGH shows up as O_DSYNC.
  const QX_FILE_OPTIONS through{0, QX_FILE_WRITE_THROUGH | QX_FILE_INHERITABLE, 0, 0};
  qxpr::File f;
  ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW, &through), QX_OK);
  EXPECT_NE(::fcntl(f.get()->fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(f.get()->fd, F_GETFL) & O_DSYNC, O_DSYNC);
}

TEST_F(FileTest, AppendWritesLandAtTheEndWhoeverWroteThere) {
  const QX_FILE_OPTIONS append{0, QX_FILE_APPEND, 0, 0};
  qxpr::File a, b;
  ASSERT_EQ(a.Open(At("f").c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW, &append), QX_OK);
  ASSERT_EQ(b.Open(At("f").c_str(), QX_FILE_WRITE | QX_FILE_OPEN_EXISTING), QX_OK);
  // a appends and b writes at offset 3; a's second write lands at 6, after b's bytes, not at a's
  // own position 3.
  ASSERT_EQ(QX_FileWrite(a.get(), "one", 3, nullptr), QX_OK);
  ASSERT_EQ(QX_FileWriteAt(b.get(), 3, "two", 3, nullptr), QX_OK);
  ASSERT_EQ(QX_FileWrite(a.get(), "three", 5, nullptr), QX_OK);
  EXPECT_EQ(a.Close(), QX_OK);
  EXPECT_EQ(b.Close(), QX_OK);
  EXPECT_EQ(Read(At("f")), "onetwothree");
}

TEST_F(FileTest, LinksCountTheNamesTheOpenFileStillHas) {
  qxpr::File f, other;
  std::uint64_t links = 99;
  // On an owner that holds no handle the call fails and leaves the output as it was.
  EXPECT_EQ(QX_FileLinks(f.get(), &links), QX_EINVAL);
  EXPECT_EQ(links, 99u);
  ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW), QX_OK);
  EXPECT_EQ(QX_FileLinks(f.get(), nullptr), QX_EINVAL);
  const auto Links = [&] {
    std::uint64_t n = 99;
    EXPECT_EQ(QX_FileLinks(f.get(), &n), QX_OK);
    return n;
  };
  EXPECT_EQ(Links(), 1u);
  ASSERT_EQ(::link(At("f").c_str(), At("g").c_str()), 0);
  EXPECT_EQ(Links(), 2u);
  ASSERT_EQ(::rename(At("g").c_str(), At("h").c_str()), 0);  // moved: still a name
  EXPECT_EQ(Links(), 2u);
  ASSERT_EQ(::unlink(At("h").c_str()), 0);
  EXPECT_EQ(Links(), 1u);
  // Another file renamed over the last name takes it.
  ASSERT_EQ(other.Open(At("new").c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW), QX_OK);
  // Renaming over f gives that name to the other file, so the open file has no names left and
  // counts 0.
  ASSERT_EQ(::rename(At("new").c_str(), At("f").c_str()), 0);
  EXPECT_EQ(Links(), 0u);
  // The handle still reaches the data.
  EXPECT_EQ(QX_FileWrite(f.get(), "x", 1, nullptr), QX_OK);
  EXPECT_EQ(ReadAt(f.get(), 0, 1), "x");
}

TEST_F(FileTest, OwnerClosesOnDestructionAndMoves) {
  int fd = -1;
  {
    qxpr::File f;
    ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW), QX_OK);
    // Moving leaves the source owner empty: closing it does nothing and reports QX_OK, while the
    // descriptor stays open in moved.
    qxpr::File moved(std::move(f));
    EXPECT_FALSE(f.is_open());
    ASSERT_TRUE(moved.is_open());
    fd = moved.get()->fd;
    EXPECT_EQ(f.Close(), QX_OK);  // the moved-from owner holds nothing
    EXPECT_GE(::fcntl(fd, F_GETFD), 0);
  }
  // Leaving the scope destroyed moved, which closed the descriptor, so fcntl fails with EBADF.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileTest, FailedOpensAreConvertedAndTraced) {
  // The sink derives from QX_TRACESINK, so fn can cast the sink pointer back and record each call
  // name and errno from the libc attachment.
  struct Sink : QX_TRACESINK {
    std::vector<std::string> calls;
    std::vector<int> errors;
  } sink;
  sink.fn = [](const QX_TRACEMSG* record, QX_TRACESINK* s) -> QX_RESULT {
    const auto* part = reinterpret_cast<const QX_TRACEMSG_LIBC*>(record->attachments);
    EXPECT_STREQ(record->category, "qxpr/file");
    static_cast<Sink*>(s)->calls.push_back(part->call);
    static_cast<Sink*>(s)->errors.push_back(part->error);
    return QX_OK;
  };
  QX_TraceRegisterSink(&sink);
  QX_FILE f{};
  EXPECT_EQ(QX_FileOpen(&f, At("missing").c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr),
            QX_ENOENT);
  EXPECT_EQ(QX_FileOpen(&f, At(std::string(5000, 'x')).c_str(),
                        QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr),
            QX_ENAMETOOLONG);
  // The same overlong name with a backslash separator fails with QX_ENAMETOOLONG but adds no
  // record: the sink sees only two open calls.
  EXPECT_EQ(QX_FileOpen(&f, (dir_ + "\\" + std::string(5000, 'x')).c_str(),
                        QX_FILE_READ | QX_FILE_OPEN_EXISTING, nullptr),
            QX_ENAMETOOLONG);
  // The sink is unregistered before its vectors are checked and before it goes out of scope.
  QX_TraceRegisterSink(nullptr);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"open", "open"}));
  EXPECT_EQ(sink.errors, (std::vector<int>{ENOENT, ENAMETOOLONG}));
  EXPECT_FALSE(qxpr::FileIsOpen(&f));
}

// Writing byte by byte shows the buffer's size: each time it fills, it goes to the file.
TEST_F(FileTest, BufferSizeFollowsTheSizeRule) {
  struct Case {
    std::uint32_t buffering;
    std::uint32_t given;
    std::int64_t existing;  // bytes in the file before it is opened
    std::int64_t capacity;
  };
  // Expected capacities: the default is 512, a given size of 0 falls back to 512, sizes are capped
  // at 0x40000, and the file-size rule takes the existing size with 512 as the least.
  const Case cases[] = {
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_DEFAULT, 0, 0, 512},
      {QX_FILE_STREAM | QX_FILE_BUFFER_DEFAULT, 0, 0, 512},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 100, 0, 100},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 0, 0, 512},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 1 << 20, 0, 0x40000},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_FILE_SIZE, 0, 10, 512},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_FILE_SIZE, 0, 1000, 1000},
      {QX_FILE_BUFFERED | QX_FILE_BUFFER_FILE_SIZE, 0, 1 << 20, 0x40000},
  };
  for (const Case& c : cases) {
    const std::string path = At("f");
    std::filesystem::remove(path);
    Put(path, "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.existing));
    const QX_FILE_OPTIONS o = Buffering(c.buffering, c.given);
    qxpr::File f;
    ASSERT_EQ(f.Open(path.c_str(), QX_FILE_READWRITE | QX_FILE_OPEN_EXISTING, &o), QX_OK);
    // Writes start after the existing bytes, so the disk size is the existing size plus whatever
    // has been flushed.
    ASSERT_EQ(QX_FileSeek(f.get(), 0, QX_SEEK_END, nullptr), QX_OK);
    // Two and a half buffers: with a capacity of 100 that is 250 writes, of which 200 reach the
    // file as two full buffers and 50 stay buffered until the flush.
    const std::int64_t count = c.capacity * 2 + c.capacity / 2;
    for (std::int64_t i = 0; i < count; ++i)
      ASSERT_EQ(QX_FileWrite(f.get(), "z", 1, nullptr), QX_OK);
    EXPECT_EQ(DiskSize(path), c.existing + c.capacity * 2) << c.buffering << " " << c.given;
    EXPECT_EQ(QX_FileFlush(f.get()), QX_OK);
    EXPECT_EQ(DiskSize(path), c.existing + count);
  }
}

TEST_F(FileTest, BufferedWritesAreSeenByReadsAtOffsetsAndReachTheFileOnClose) {
  const QX_FILE_OPTIONS o = Buffering(QX_FILE_BUFFERED);
  QX_FILE f{};
  ASSERT_EQ(QX_FileOpen(&f, At("f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW, &o), QX_OK);
  ASSERT_EQ(QX_FileWrite(&f, "[sec]\nkey=1\n", 12, nullptr), QX_OK);
  EXPECT_EQ(DiskSize(At("f")), 0);  // still in the buffer
  // A read at an offset first writes the buffer out, so afterwards the file holds all 12 bytes.
  EXPECT_EQ(ReadAt(&f, 6, 5), "key=1");
  EXPECT_EQ(DiskSize(At("f")), 12);
  ASSERT_EQ(QX_FileWrite(&f, "k2=2\n", 5, nullptr), QX_OK);
  // Sync also writes out the five buffered bytes before the content is read.
  EXPECT_EQ(QX_FileSync(&f), QX_OK);
  EXPECT_EQ(Read(At("f")), "[sec]\nkey=1\nk2=2\n");
  ASSERT_EQ(QX_FileWrite(&f, "end", 3, nullptr), QX_OK);
  EXPECT_EQ(QX_FileClose(&f), QX_OK);
  EXPECT_EQ(Read(At("f")), "[sec]\nkey=1\nk2=2\nend");
  // Close clears the marker, so the record counts as not open afterwards.
  EXPECT_EQ(f.marker, 0u);
}

// Every handle kind must behave as a plain array of bytes: a random series of operations is
// run against the handle and against a string, and every answer is compared.
class FileModelTest : public FileTest, public ::testing::WithParamInterface<QX_FILE_OPTIONS> {};

// A fixed seed keeps the run repeatable, and SCOPED_TRACE names the failing step and operation.
TEST_P(FileModelTest, AgreesWithAByteArrayModel) {
  const QX_FILE_OPTIONS o = GetParam();
  qxpr::File f;
  ASSERT_EQ(f.Open(At("f").c_str(), QX_FILE_READWRITE | QX_FILE_CREATE_NEW, &o), QX_OK);
  std::string model;
  std::int64_t pos = 0;
  std::mt19937 rng(20240517);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto bytes = [&](int n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (char& c : s) c = static_cast<char>('a' + pick(0, 25));
    return s;
  };
  const auto store = [&](std::int64_t at, const std::string& s) {
    if (s.empty()) return;  // writing nothing does not extend the file
    // A write past the end leaves a gap of zero bytes, as the file does.
    if (model.size() < static_cast<std::size_t>(at) + s.size()) model.resize(at + s.size(), '\0');
    model.replace(static_cast<std::size_t>(at), s.size(), s);
  };
  const auto slice = [&](std::int64_t at, int n) {
    // At or past the end a read gives nothing; substr also clips a read that runs past the end.
    return at >= static_cast<std::int64_t>(model.size()) ? std::string() : model.substr(at, n);
  };
  const int kMaxChunk = 70;
  for (int step = 0; step < 3000; ++step) {
    const int op = pick(0, 6);
    const int n = pick(0, kMaxChunk);
    const std::int64_t size = static_cast<std::int64_t>(model.size());
    // Offsets reach up to 10 bytes past the end, so reads and writes beyond the end are exercised.
    const std::int64_t at = pick(0, static_cast<int>(size) + 10);
    std::int64_t done = -1;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op == 0) {
      const std::string s = bytes(n);
      ASSERT_EQ(QX_FileWrite(f.get(), s.data(), n, &done), QX_OK);
      ASSERT_EQ(done, n);
      store(pos, s);
      pos += n;
    } else if (op == 1) {
      std::string got(static_cast<std::size_t>(n), '#');
      ASSERT_EQ(QX_FileRead(f.get(), got.data(), n, &done), QX_OK);
      got.resize(static_cast<std::size_t>(done));
      ASSERT_EQ(got, slice(pos, n));
      pos += done;
    } else if (op == 2) {
      const int whence = pick(0, 2);
      // Relative seeks use offsets from -40 to 20, so some land before the start. pick(0, 2) and
      // the computation of from rely on the three QX_SEEK_ values being 0 to 2.
      const std::int64_t offset = whence == QX_SEEK_SET ? at : pick(-40, 20);
      const std::int64_t from = whence == QX_SEEK_SET ? 0 : (whence == QX_SEEK_CUR ? pos : size);
      std::int64_t now = -1;
      const QX_RESULT rc = QX_FileSeek(f.get(), offset, whence, &now);
      // A target before the start is refused, and the model's position stays as it was.
      if (from + offset < 0) {
        ASSERT_EQ(rc, QX_EINVAL);
      } else {
        ASSERT_EQ(rc, QX_OK);
        pos = from + offset;
        ASSERT_EQ(now, pos);
      }
    } else if (op == 3) {
      ASSERT_EQ(ReadAt(f.get(), at, n), slice(at, n));
    } else if (op == 4) {
      const std::string s = bytes(n);
      ASSERT_EQ(QX_FileWriteAt(f.get(), at, s.data(), n, &done), QX_OK);
      // Writing at an offset does not move the position, so pos is not updated.
      store(at, s);
    } else if (op == 5) {
      // The new size can be up to 5 bytes past the end, so both cutting and zero-extending happen,
      // and pos may end up past the new end.
      const std::int64_t cut = pick(0, static_cast<int>(size) + 5);
      ASSERT_EQ(QX_FileSetSize(f.get(), cut), QX_OK);
      model.resize(static_cast<std::size_t>(cut), '\0');
    } else {
      ASSERT_EQ(QX_FileFlush(f.get()), QX_OK);
    }
  }
  // Closing writes out what is still buffered, so the file on disk must equal the model.
  ASSERT_EQ(f.Close(), QX_OK);
  EXPECT_EQ(Read(At("f")), model);
}

// The given sizes 16 and 33 are below the largest chunk of 70, so transfers often cross buffer
// boundaries.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileModelTest,
    ::testing::Values(QX_FILE_OPTIONS{0, 0, 0, 0}, QX_FILE_OPTIONS{0, 0, QX_FILE_UNBUFFERED, 0},
                      QX_FILE_OPTIONS{0, 0, QX_FILE_BUFFERED | QX_FILE_BUFFER_GIVEN, 16},
                      QX_FILE_OPTIONS{0, 0, QX_FILE_BUFFERED, 0},
                      QX_FILE_OPTIONS{0, 0, QX_FILE_STREAM | QX_FILE_BUFFER_GIVEN, 33}),
    [](const ::testing::TestParamInfo<QX_FILE_OPTIONS>& info) {
      // Test names are built from the buffering value and the buffer size.
      return "Buffering" + std::to_string(info.param.buffering) + "Size" +
             std::to_string(info.param.buffer_size);
    });

}  // namespace
