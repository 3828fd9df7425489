// The database file of a keyed connection: every page stored encrypted (page_format.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_io.h"

namespace sqlcrip {
namespace {

// Reads stored page at `start` into `page`: SQLITE_OK, with `*beyond_end` set when the file
// ends before the page begins; a page cut short by the end of the file is damaged.
int ReadStoredPage(CripFile* f, std::int64_t start, std::span<std::uint8_t> page, bool* beyond_end) {
  *beyond_end = false;
  const int rc = RealRead(f, page, start);
  if (rc != SQLITE_IOERR_SHORT_READ) return rc;
  sqlite3_int64 size = 0;
  if (const int src = f->real->pMethods->xFileSize(f->real, &size); src != SQLITE_OK) return src;
  if (size > start) return IoErrorOf(kErrorPageTag);
  *beyond_end = true;
  return SQLITE_OK;
}

// True when `page` going to page `pgno` is the page the journal just gave back during a rekey:
// it goes back under the old keys, as it was.
bool IsRestoredPage(const CripFile* f, std::uint32_t pgno, std::span<const std::uint8_t> page) {
  return f->codec->rekeying() && f->restored_pgno == pgno && f->restored.size() == page.size() &&
         std::equal(page.begin(), page.end(), f->restored.begin());
}

}  // namespace

int ReadStoredLayout(CripFile* f, PageGeometry* g, bool* empty) {
  *empty = false;
  std::array<std::uint8_t, kHeaderReservedOffset + 1> head{};
  const int rc = RealRead(f, head, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (const int src = f->real->pMethods->xFileSize(f->real, &size); src != SQLITE_OK) return src;
    if (size != 0) return IoErrorOf(kErrorReserved);
    *empty = true;
    return SQLITE_OK;
  }
  if (rc == SQLITE_OK) *g = GeometryOfHeader(head);
  return rc;
}

int LoadGeometry(CripFile* f, bool* empty) {
  PageGeometry g;
  if (const int rc = ReadStoredLayout(f, &g, empty); rc != SQLITE_OK || *empty) return rc;
  const int code = f->codec->Configure(g);
  return code == 0 ? SQLITE_OK : IoErrorOf(code);
}

namespace {

// Answers a read of a few bytes of page 1 (SQLite reads its change counter at every
// transaction) from the page the codec remembers, when the stored bytes they depend on are
// unchanged. True when `out` was filled.
bool ReadFromFirstPage(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  PageCodec& codec = *f->codec;
  if (!codec.configured() || offset < 0) return false;
  const StoredRange range = CipherBytesOf(codec.geometry(), static_cast<std::size_t>(offset), out.size());
  if (range.length == 0) return false;
  const std::span<std::uint8_t> part = codec.stored_scratch().first(range.length);
  return RealRead(f, part, static_cast<std::int64_t>(range.start)) == SQLITE_OK &&
         codec.RecallFirstPage(static_cast<std::size_t>(offset), part, out);
}

}  // namespace

int DatabaseRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  PageCodec& codec = *f->codec;
  if (ReadFromFirstPage(f, out, offset)) return SQLITE_OK;
  // Page 1 always reads the layout again: another connection may have changed it.
  if (offset < static_cast<std::int64_t>(kHeaderSize) || !codec.configured()) {
    bool empty = false;
    if (const int rc = LoadGeometry(f, &empty); rc != SQLITE_OK) return rc;
    if (empty) return RealRead(f, out, offset);
  }
  const std::int64_t page_size = codec.geometry().page_size;
  bool short_read = false;
  for (std::size_t done = 0; done < out.size();) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const std::int64_t start = at - at % page_size;
    const std::size_t within = static_cast<std::size_t>(at - start);
    const std::size_t take = std::min(out.size() - done, static_cast<std::size_t>(page_size) - within);
    bool beyond_end = false;
    if (const int rc = ReadStoredPage(f, start, codec.stored_scratch(), &beyond_end); rc != SQLITE_OK) {
      return rc;
    }
    if (beyond_end) {
      std::fill_n(out.begin() + done, take, 0);
      short_read = true;
    } else {
      const int code = codec.Decrypt(codec.stored_scratch(), codec.plain_scratch());
      if (code != 0) return SqliteResultOf(code, IoErrorOf(kErrorPageTag));
      if (start == 0) codec.RememberFirstPage(codec.stored_scratch(), codec.plain_scratch());
      std::memcpy(out.data() + done, codec.plain_scratch().data() + within, take);
    }
    done += take;
  }
  return short_read ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int DatabaseWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset) {
  PageCodec& codec = *f->codec;
  if (offset == 0) {
    // Page 1 states the layout it is written with (a new database, or a new page size).
    if (in.size() <= kHeaderReservedOffset) return SQLITE_IOERR_WRITE;
    const PageGeometry g = GeometryOfHeader(in);
    if (g.page_size != in.size()) return IoErrorOf(kErrorReserved);
    if (const int code = codec.Configure(g); code != 0) return IoErrorOf(code);
  } else if (!codec.configured()) {
    bool empty = false;
    if (const int rc = LoadGeometry(f, &empty); rc != SQLITE_OK) return rc;
    if (empty) return SQLITE_IOERR_WRITE;
  }
  const std::int64_t page_size = codec.geometry().page_size;
  if (static_cast<std::int64_t>(in.size()) != page_size || offset % page_size != 0) return SQLITE_IOERR_WRITE;
  const std::int64_t pgno = offset / page_size + 1;
  if (pgno > UINT32_MAX) return SQLITE_IOERR_WRITE;
  const std::uint32_t number = static_cast<std::uint32_t>(pgno);
  KeySet& keys = IsRestoredPage(f, number, in) ? codec.read_keys() : codec.write_keys();
  f->restored_pgno = 0;
  std::span<const std::uint8_t> stored;
  if (const int code = codec.Encrypt(number, in, keys, &stored); code != 0) {
    return SqliteResultOf(code, SQLITE_IOERR_WRITE);
  }
  const int rc = RealWrite(f, stored, offset);
  if (number == 1) {
    if (rc == SQLITE_OK && &keys == &codec.write_keys() && !codec.rekeying()) {
      codec.RememberFirstPage(stored, in);
    } else {
      codec.ForgetFirstPage();
    }
  }
  return rc;
}

}  // namespace sqlcrip
