// The layer's reads and writes on files of SQLite's own "unix" layer, one unit at a time.
#include "sqlcrip/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qxpr/byte_order.h"
#include "qxpr/random.h"
#include "qxpr/temp_dir_fixture.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/raw_page_reader.h"
#include "sqlcrip/sqlite_layout.h"
#include "sqlcrip/test_db.h"

namespace sqlcrip {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPage = 4096;

// A file of SQLite's "unix" layer in memory of its own, closed with its owner.
class UnixFile {
 public:
  UnixFile(const std::string& path, int kind) {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    storage_.assign(vfs->szOsFile, 0);
    int out = 0;
    rc_ = vfs->xOpen(vfs, path.c_str(), get(), kind | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &out);
  }
  ~UnixFile() {
    if (get()->pMethods != nullptr) get()->pMethods->xClose(get());
  }
  UnixFile(const UnixFile&) = delete;
  UnixFile& operator=(const UnixFile&) = delete;
  sqlite3_file* get() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
  int rc() const { return rc_; }

 private:
  std::vector<std::uint8_t> storage_;
  int rc_ = SQLITE_ERROR;
};

// A plain page with a header stating 4096 bytes and 96 reserved on page 1, `fill` elsewhere,
// zeros in the reserved tail.
Bytes PlainPage(std::uint8_t fill) {
  Bytes page(kPage, fill);
  std::copy(kPlainMagic.begin(), kPlainMagic.end(), page.begin());
  page[16] = 0x10;
  page[17] = 0x00;
  page[20] = 96;
  std::fill(page.end() - 96, page.end(), 0);
  return page;
}

class FileIoTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_file_ = std::make_unique<UnixFile>(At("x.db"), SQLITE_OPEN_MAIN_DB);
    ASSERT_EQ(db_file_->rc(), SQLITE_OK);
    db_.kind = FileKind::kDatabase;
    db_.real = db_file_->get();
    ASSERT_EQ(PageCodec::Create(QX_CryptoEntropy, nullptr, &db_.codec), 0);
    ASSERT_EQ(db_.codec->SetKey(testing::KeyOf("k1")), 0);
  }
  Bytes Stored(std::size_t pgno) {
    const Bytes file = testing::ReadBytes(At("x.db"));
    return Bytes(file.begin() + (pgno - 1) * kPage, file.begin() + pgno * kPage);
  }

  std::unique_ptr<UnixFile> db_file_;
  CripFile db_;
};

TEST_F(FileIoTest, PartialReadsDecryptTheWholePage) {
  const Bytes one = PlainPage(0x11);
  const Bytes two = PlainPage(0x22);
  ASSERT_EQ(DatabaseWrite(&db_, one, 0), SQLITE_OK);
  ASSERT_EQ(DatabaseWrite(&db_, two, kPage), SQLITE_OK);
  struct Range {
    std::size_t offset, size;
  };
  Bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  for (const Range r : {Range{0, 100}, Range{24, 16}, Range{0, kPage}, Range{kPage, kPage}, Range{4000, 200}}) {
    Bytes out(r.size, 0xEE);
    ASSERT_EQ(DatabaseRead(&db_, out, r.offset), SQLITE_OK) << r.offset;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), both.begin() + r.offset)) << r.offset;
  }
  EXPECT_TRUE(testing::RawOpen(testing::RawDerive("k1"), Stored(2), 96).has_value());
}

// SQLite reads page 1's change counter (16 bytes at 24) at every transaction: it is answered
// from the page last checked while the ciphertext it depends on is unchanged, and from the
// file, checked whole, once that changes.
TEST_F(FileIoTest, HeaderReadsComeFromTheLastCheckedFirstPage) {
  Bytes one = PlainPage(0x11);
  one[24] = 0xC0;
  one[39] = 0xDE;
  ASSERT_EQ(DatabaseWrite(&db_, one, 0), SQLITE_OK);
  Bytes counter(16);
  ASSERT_EQ(DatabaseRead(&db_, counter, 24), SQLITE_OK);
  EXPECT_EQ(counter, Bytes(one.begin() + 24, one.begin() + 40));
  // A byte that does not bear on them: still the checked bytes; the whole page fails its tag.
  Bytes stored = Stored(1);
  stored[2000] ^= 1;
  {
    std::fstream file(At("x.db"), std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(stored.data()), kPage);
  }
  ASSERT_EQ(DatabaseRead(&db_, counter, 24), SQLITE_OK);
  EXPECT_EQ(counter, Bytes(one.begin() + 24, one.begin() + 40));
  Bytes page(kPage);
  EXPECT_EQ(DatabaseRead(&db_, page, 0), IoErrorOf(kErrorPageTag));
  // A byte they depend on: read from the file, which fails.
  stored[2000] ^= 1;
  stored[85] ^= 1;  // ciphertext block 2 (stored 80..95) bears on plain bytes 32..63
  {
    std::fstream file(At("x.db"), std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(stored.data()), kPage);
  }
  EXPECT_EQ(DatabaseRead(&db_, counter, 24), IoErrorOf(kErrorPageTag));
  EXPECT_EQ(DatabaseRead(&db_, counter, 64), SQLITE_OK);  // on ciphertext blocks 3 and 4: unchanged
}

TEST_F(FileIoTest, ReadsPastTheEndAreShortAndAPageCutShortIsDamaged) {
  ASSERT_EQ(DatabaseWrite(&db_, PlainPage(1), 0), SQLITE_OK);
  ASSERT_EQ(DatabaseWrite(&db_, PlainPage(2), kPage), SQLITE_OK);
  Bytes out(kPage, 0xEE);
  EXPECT_EQ(DatabaseRead(&db_, out, 2 * kPage), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(out, Bytes(kPage, 0));
  std::filesystem::resize_file(At("x.db"), kPage + 100);
  EXPECT_EQ(DatabaseRead(&db_, out, kPage), IoErrorOf(kErrorPageTag));
  // Writes that are not whole pages at page boundaries are refused.
  EXPECT_EQ(DatabaseWrite(&db_, Bytes(100, 0), kPage), SQLITE_IOERR_WRITE);
  EXPECT_EQ(DatabaseWrite(&db_, PlainPage(3), kPage + 8), SQLITE_IOERR_WRITE);
}

// During a rekey, pages go to the journal under the old keys, and a page the journal gives back
// (a rollback) goes back to the database under them too; every other page takes the new keys.
TEST_F(FileIoTest, PagesRestoredFromTheJournalDuringARekeyKeepTheOldKeys) {
  UnixFile journal_file(At("x.db-journal"), SQLITE_OPEN_MAIN_JOURNAL);
  ASSERT_EQ(journal_file.rc(), SQLITE_OK);
  CripFile journal;
  journal.kind = FileKind::kJournal;
  journal.real = journal_file.get();
  journal.database = &db_;
  ASSERT_EQ(DatabaseWrite(&db_, PlainPage(1), 0), SQLITE_OK);
  ASSERT_EQ(DatabaseWrite(&db_, PlainPage(2), kPage), SQLITE_OK);
  ASSERT_EQ(db_.codec->write_keys().Derive(testing::KeyOf("k2")), 0);
  db_.codec->set_rekeying(true);
  // The record of page 2 as SQLite writes it: number, page, checksum.
  const Bytes page = PlainPage(2);
  std::array<std::uint8_t, 4> field{};
  qxpr::StoreBE32(field, 0, 2);
  ASSERT_EQ(JournalWrite(&journal, field, 512), SQLITE_OK);
  ASSERT_EQ(JournalWrite(&journal, page, 516), SQLITE_OK);
  qxpr::StoreBE32(field, 0, 1234 + JournalSampleSum(page));
  ASSERT_EQ(JournalWrite(&journal, field, 516 + kPage), SQLITE_OK);
  const Bytes stored_journal = testing::ReadBytes(At("x.db-journal"));
  EXPECT_TRUE(testing::RawTagMatches(testing::RawDerive("k1"), std::span(stored_journal).subspan(516, kPage)));
  // The rollback reads it back (the checksum as SQLite made it) and writes the page.
  Bytes back(kPage);
  ASSERT_EQ(JournalRead(&journal, field, 512), SQLITE_OK);
  ASSERT_EQ(JournalRead(&journal, back, 516), SQLITE_OK);
  EXPECT_EQ(back, page);
  ASSERT_EQ(JournalRead(&journal, field, 516 + kPage), SQLITE_OK);
  EXPECT_EQ(qxpr::LoadBE32(field, 0), 1234 + JournalSampleSum(page));
  ASSERT_EQ(DatabaseWrite(&db_, back, kPage), SQLITE_OK);
  EXPECT_TRUE(testing::RawTagMatches(testing::RawDerive("k1"), Stored(2)));
  // The same page written again is new content of the rekey.
  ASSERT_EQ(DatabaseWrite(&db_, back, kPage), SQLITE_OK);
  EXPECT_TRUE(testing::RawTagMatches(testing::RawDerive("k2"), Stored(2)));
}

TEST_F(FileIoTest, TemporaryFilesReadBackWhatWasWritten) {
  UnixFile temp_file(At("t.tmp"), SQLITE_OPEN_TEMP_JOURNAL);
  CripFile temp;
  temp.kind = FileKind::kTemp;
  temp.real = temp_file.get();
  ASSERT_EQ(TempCipher::Create(&temp.temp), 0);
  const Bytes text = {'t', 'e', 'm', 'p', 'o', 'r', 'a', 'r', 'y', '!'};
  ASSERT_EQ(TempWrite(&temp, text, 100), SQLITE_OK);
  const Bytes stored = testing::ReadBytes(At("t.tmp"));
  ASSERT_EQ(stored.size(), 110u);
  EXPECT_NE(Bytes(stored.begin() + 100, stored.end()), text);
  Bytes out(20, 0xEE);
  EXPECT_EQ(TempRead(&temp, out, 105), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes(text.begin() + 5, text.end()));
  EXPECT_EQ(Bytes(out.begin() + 5, out.end()), Bytes(15, 0));
}

// Through the layer: once a database of the process has a key, a temporary file SQLite opens
// holds no byte in clear.
TEST_F(FileIoTest, TheLayerEncryptsTemporaryFilesOnceKeysAreInUse) {
  ASSERT_EQ(Register(), SQLITE_OK);
  testing::TestDb keyed(At("keyed.db"));
  ASSERT_EQ(keyed.Key("k"), SQLITE_OK);
  sqlite3_vfs* vfs = sqlite3_vfs_find(kLayerName);
  ASSERT_NE(vfs, nullptr);
  Bytes storage(vfs->szOsFile);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int out = 0;
  const std::string path = At("sub.tmp");
  ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                       &out),
            SQLITE_OK);
  const Bytes page = PlainPage(0x5A);
  ASSERT_EQ(file->pMethods->xWrite(file, page.data(), kPage, 4), SQLITE_OK);
  const Bytes stored = testing::ReadBytes(path);
  std::size_t same = 0;
  for (std::size_t i = 0; i < kPage; ++i) same += stored[4 + i] == page[i];
  EXPECT_LT(same, kPage / 16);
  Bytes back(kPage);
  ASSERT_EQ(file->pMethods->xRead(file, back.data(), kPage, 4), SQLITE_OK);
  EXPECT_EQ(back, page);
  void* mapped = &out;
  EXPECT_EQ(file->pMethods->xFetch(file, 0, kPage, &mapped), SQLITE_OK);
  EXPECT_EQ(mapped, nullptr);
  EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
}

}  // namespace
}  // namespace sqlcrip
