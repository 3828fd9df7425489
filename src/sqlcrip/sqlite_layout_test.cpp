// The journal and log layouts the layer relies on, checked against files the system SQLite
// writes through its own file layer.
#include "sqlcrip/sqlite_layout.h"

#include <gtest/gtest.h>

#include "qxpr/byte_order.h"
#include "qxpr/temp_dir_fixture.h"
#include "sqlcrip/test_db.h"

namespace sqlcrip {
namespace {

using testing::ReadBytes;
using testing::TestDb;

class SqliteLayoutTest : public qxpr::testing::TempDirTest {};

// A record is the page number, the page as it was, and the header's start value plus the
// page's samples; the page starts 4 bytes after a multiple of 8.
TEST_F(SqliteLayoutTest, RollbackJournalRecords) {
  const std::string path = At("j.db");
  TestDb db(path, "unix");
  db.Fill(200);
  const std::vector<std::uint8_t> before = ReadBytes(path);
  ASSERT_EQ(db.Exec("BEGIN; UPDATE t SET s = upper(s) WHERE i % 4 = 0"), SQLITE_OK);
  const std::vector<std::uint8_t> journal = ReadBytes(path + "-journal");  // written as pages change
  ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
  constexpr std::uint32_t kPage = 4096;
  const std::uint32_t start = qxpr::LoadBE32(journal, 12);
  const std::uint32_t header = qxpr::LoadBE32(journal, 20);  // the sector size: the header's room
  ASSERT_EQ(qxpr::LoadBE32(journal, 24), kPage);
  int records = 0;
  for (std::size_t at = header; at + kPage + 8 <= journal.size(); at += kPage + 8, ++records) {
    const std::uint32_t pgno = qxpr::LoadBE32(journal, at);
    ASSERT_GE(pgno, 1u);
    const std::span<const std::uint8_t> page(journal.data() + at + 4, kPage);
    EXPECT_TRUE(IsJournalPage(static_cast<std::int64_t>(at + 4), kPage, kPage));
    EXPECT_FALSE(IsJournalPage(static_cast<std::int64_t>(at), kPage, kPage));
    EXPECT_TRUE(std::equal(page.begin(), page.end(), before.begin() + (pgno - 1) * kPage)) << pgno;
    EXPECT_EQ(qxpr::LoadBE32(journal, at + 4 + kPage), start + JournalSampleSum(page)) << pgno;
  }
  EXPECT_GT(records, 3);
}

// Each frame's checksum continues the one before (the log header's for the first) over the
// frame header's first 8 bytes and the page.
TEST_F(SqliteLayoutTest, WriteAheadLogFrames) {
  const std::string path = At("w.db");
  TestDb db(path, "unix");
  ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
  ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  db.Fill(300);
  ASSERT_EQ(db.Exec("UPDATE t SET s = lower(s) WHERE i % 3 = 0"), SQLITE_OK);
  const std::vector<std::uint8_t> wal = ReadBytes(path + "-wal");
  constexpr std::uint32_t kPage = 4096;
  const std::uint32_t magic = qxpr::LoadBE32(wal, kWalMagicOffset);
  ASSERT_EQ(magic & ~1u, kWalMagic);
  std::array<std::uint32_t, 2> sum = {qxpr::LoadBE32(wal, kWalHeaderChecksumOffset),
                                      qxpr::LoadBE32(wal, kWalHeaderChecksumOffset + 4)};
  int frames = 0;
  for (std::size_t at = kWalHeaderSize; at + kWalFrameHeaderSize + kPage <= wal.size();
       at += kWalFrameHeaderSize + kPage, ++frames) {
    EXPECT_TRUE(IsWalFrameHeader(static_cast<std::int64_t>(at), kPage));
    EXPECT_TRUE(IsWalFramePage(static_cast<std::int64_t>(at + kWalFrameHeaderSize), kPage));
    EXPECT_FALSE(IsWalFramePage(static_cast<std::int64_t>(at), kPage));
    WalChecksum((magic & 1) != 0, std::span(wal).subspan(at, kWalFrameChecksummed), &sum);
    WalChecksum((magic & 1) != 0, std::span(wal).subspan(at + kWalFrameHeaderSize, kPage), &sum);
    EXPECT_EQ(qxpr::LoadBE32(wal, at + kWalFrameChecksumOffset), sum[0]) << frames;
    EXPECT_EQ(qxpr::LoadBE32(wal, at + kWalFrameChecksumOffset + 4), sum[1]) << frames;
  }
  EXPECT_GT(frames, 10);
}

}  // namespace
}  // namespace sqlcrip
