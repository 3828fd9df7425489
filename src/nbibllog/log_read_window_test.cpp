// The read-ahead window over a file of numbered bytes: every read gives exactly the bytes at
// its offset, whether from the window or from the file, in either direction, and a record the
// file does not wholly hold is a short transfer, as a single record read answers it.
#include "nbibllog/log_read_window.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/file.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using nbibllog::ReadWindow;

constexpr std::int64_t kRecord = 100;
constexpr std::int64_t kFileBytes = 3 * ReadWindow::kBytes + 57;  // a partial window at the end

std::uint8_t ByteAt(std::int64_t offset) { return static_cast<std::uint8_t>(offset * 31 + 7); }

class ReadWindowTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::string bytes(static_cast<std::size_t>(kFileBytes), '\0');
    for (std::int64_t i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(ByteAt(i));
    std::ofstream(At("records"), std::ios::binary) << bytes;
    ASSERT_EQ(file_.Open(At("records").c_str(), QX_FILE_READ | QX_FILE_OPEN_EXISTING), QX_OK);
  }

  // Reads every whole record of the file through `w`, in its direction, checking each byte.
  void WalkAll(ReadWindow& w, bool backward) {
    const std::int64_t count = kFileBytes / kRecord;
    std::vector<std::uint8_t> out(kRecord);
    for (std::int64_t n = 0; n < count; ++n) {
      const std::int64_t offset = (backward ? count - 1 - n : n) * kRecord;
      ASSERT_EQ(w.Read(file_.get(), offset, out), QX_OK) << offset;
      for (std::int64_t i = 0; i < kRecord; ++i) ASSERT_EQ(out[i], ByteAt(offset + i)) << offset + i;
    }
  }

  qxpr::File file_;
};

TEST_F(ReadWindowTest, EveryRecordInEitherDirectionAndAfterAReset) {
  for (const bool backward : {true, false}) {
    ReadWindow w(backward);
    WalkAll(w, backward);
    w.Reset();
    WalkAll(w, !backward);  // against its direction it still reads right, only more often
  }
}

TEST_F(ReadWindowTest, ARecordTheFileDoesNotWhollyHoldIsAShortTransfer) {
  // As a single record read answers it (after its retries): a short transfer.
  std::vector<std::uint8_t> out(kRecord);
  for (const bool backward : {true, false}) {
    for (const std::int64_t offset : {kFileBytes - kRecord / 2, kFileBytes}) {
      ReadWindow w(backward);
      EXPECT_EQ(w.Read(file_.get(), offset, out), QX_EILSEQ)
          << offset << (backward ? " backward" : " forward");
    }
  }
  ReadWindow w(true);
  EXPECT_EQ(w.Read(nullptr, 0, out), QX_ENOENT);
}

}  // namespace
