// Temporary files of a process that uses keys: every byte under the file's own random key.
#include <algorithm>

#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_io.h"

namespace sqlcrip {

int TempRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  const int rc = RealRead(f, out, offset);
  std::size_t valid = out.size();
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Only the bytes the file holds were read; the rest stays zero.
    sqlite3_int64 size = 0;
    if (const int src = f->real->pMethods->xFileSize(f->real, &size); src != SQLITE_OK) return src;
    valid = size > offset ? std::min<std::size_t>(out.size(), static_cast<std::size_t>(size - offset)) : 0;
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  if (f->temp->Apply(offset, out.first(valid)) != 0) return SQLITE_IOERR_READ;
  return rc;
}

int TempWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset) {
  std::span<const std::uint8_t> sealed;
  if (const int code = f->temp->Seal(offset, in, &sealed); code != 0) {
    return SqliteResultOf(code, SQLITE_IOERR_WRITE);
  }
  return RealWrite(f, sealed, offset);
}

}  // namespace sqlcrip
