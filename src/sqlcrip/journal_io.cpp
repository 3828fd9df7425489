// The rollback journal of a database with a codec: each record's page is stored encrypted under
// the read key set (so that a rollback in the middle of a rekey puts back pages under the old
// keys), and the record's checksum is kept over the stored page, as SQLite would have made it
// from those bytes. Headers and page numbers pass as SQLite writes them.
#include <algorithm>
#include <array>
#include <new>

#include "qxpr/byte_order.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_io.h"
#include "sqlcrip/sqlite_layout.h"

namespace sqlcrip {
namespace {

// The codec's page size, reading the database's header when the codec has none yet. 0 when
// the database has no header (nothing of it is journaled then).
int PageSizeOf(CripFile* db, std::uint32_t* page_size) {
  *page_size = 0;
  if (!db->codec->configured()) {
    bool empty = false;
    if (const int rc = LoadGeometry(db, &empty); rc != SQLITE_OK) return rc;
    if (empty) return SQLITE_OK;
  }
  *page_size = db->codec->geometry().page_size;
  return SQLITE_OK;
}

// True when a 4-byte transfer at `offset` is a record's page number.
bool IsPgnoField(std::int64_t offset, std::size_t size) {
  return size == kJournalPgnoSize && offset % kJournalAlign == 0;
}

}  // namespace

int JournalWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset) {
  CripFile* db = f->database;
  std::uint32_t page_size = 0;
  if (const int rc = PageSizeOf(db, &page_size); rc != SQLITE_OK) return rc;
  JournalTrack& t = f->journal;
  if (page_size != 0 && IsJournalPage(offset, in.size(), page_size)) {
    std::uint32_t pgno = t.pgno;
    if (t.pgno_offset != offset - static_cast<std::int64_t>(kJournalPgnoSize)) {
      if (const int rc = RealReadBE32(f, offset - kJournalPgnoSize, &pgno); rc != SQLITE_OK) return rc;
    }
    PageCodec& codec = *db->codec;
    std::span<const std::uint8_t> stored;
    if (const int code = codec.Encrypt(pgno, in, codec.read_keys(), &stored); code != 0) {
      return SqliteResultOf(code, SQLITE_IOERR_WRITE);
    }
    t.page_offset = offset;
    t.plain_sum = JournalSampleSum(in);
    t.stored_sum = JournalSampleSum(stored);
    return RealWrite(f, stored, offset);
  }
  if (page_size != 0 && in.size() == kJournalChecksumSize && t.page_offset >= 0 &&
      offset == t.page_offset + page_size) {
    std::array<std::uint8_t, kJournalChecksumSize> checksum{};
    qxpr::StoreBE32(checksum, 0, qxpr::LoadBE32(in, 0) - t.plain_sum + t.stored_sum);
    return RealWrite(f, checksum, offset);
  }
  if (IsPgnoField(offset, in.size())) {
    t.pgno_offset = offset;
    t.pgno = qxpr::LoadBE32(in, 0);
  }
  return RealWrite(f, in, offset);
}

int JournalRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  CripFile* db = f->database;
  std::uint32_t page_size = 0;
  if (const int rc = PageSizeOf(db, &page_size); rc != SQLITE_OK) return rc;
  JournalTrack& t = f->journal;
  if (page_size != 0 && IsJournalPage(offset, out.size(), page_size)) {
    PageCodec& codec = *db->codec;
    const std::span<std::uint8_t> stored = codec.stored_scratch();
    const int rc = RealRead(f, stored, offset);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      std::fill(out.begin(), out.end(), 0);  // a record cut short ends the journal
      return rc;
    }
    if (rc != SQLITE_OK) return rc;
    if (const int code = codec.Decrypt(stored, out); code != 0) {
      return SqliteResultOf(code, IoErrorOf(kErrorPageTag));
    }
    t.page_offset = offset;
    t.plain_sum = JournalSampleSum(out);
    t.stored_sum = JournalSampleSum(stored);
    if (codec.rekeying()) {
      db->restored_pgno = t.pgno_offset == offset - static_cast<std::int64_t>(kJournalPgnoSize) ? t.pgno : 0;
      try {
        db->restored.assign(out.begin(), out.end());
      } catch (const std::bad_alloc&) {
        db->restored_pgno = 0;
        return IoErrorOf(kErrorNoMemory);
      }
    }
    return SQLITE_OK;
  }
  const int rc = RealRead(f, out, offset);
  if (rc != SQLITE_OK) return rc;
  if (page_size != 0 && out.size() == kJournalChecksumSize && t.page_offset >= 0 &&
      offset == t.page_offset + page_size) {
    qxpr::StoreBE32(out, 0, qxpr::LoadBE32(out, 0) - t.stored_sum + t.plain_sum);
  } else if (IsPgnoField(offset, out.size())) {
    t.pgno_offset = offset;
    t.pgno = qxpr::LoadBE32(out, 0);
  }
  return SQLITE_OK;
}

}  // namespace sqlcrip
