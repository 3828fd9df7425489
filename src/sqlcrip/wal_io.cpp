// The write-ahead log of a database with a codec: each frame's page is stored encrypted under
// the write key set, and the frame's checksum is made again over the stored page, continuing
// the checksum of the frame before it as it is on disk. A log so written is what SQLite itself
// would have written had it been handed the stored pages: its recovery, which reads whole
// frames, checks them as they are. Reads of a frame's page alone are decrypted; every other
// read passes as stored.
#include <algorithm>
#include <array>
#include <cstring>

#include "qxpr/byte_order.h"
#include "sqlcrip/codec_error.h"
#include "sqlcrip/file_io.h"
#include "sqlcrip/sqlite_layout.h"

namespace sqlcrip {
namespace {

// Writes the frame header `header` at `offset` with its checksum made over `stored`, the page
// that follows it.
int RewriteFrameHeader(CripFile* f, std::int64_t offset, std::array<std::uint8_t, 24> header,
                       std::span<const std::uint8_t> stored, std::uint32_t page_size) {
  std::array<std::uint8_t, 8> previous{};
  const std::int64_t previous_at =
      offset == kWalHeaderSize ? static_cast<std::int64_t>(kWalHeaderChecksumOffset)
                               : offset - (page_size + kWalFrameHeaderSize) + kWalFrameChecksumOffset;
  if (const int rc = RealRead(f, previous, previous_at); rc != SQLITE_OK) return rc;
  std::uint32_t magic = 0;
  if (const int rc = RealReadBE32(f, kWalMagicOffset, &magic); rc != SQLITE_OK) return rc;
  const bool big_endian = (magic & 1) != 0;
  std::array<std::uint32_t, 2> sum = {qxpr::LoadBE32(previous, 0), qxpr::LoadBE32(previous, 4)};
  WalChecksum(big_endian, std::span(header).first(kWalFrameChecksummed), &sum);
  WalChecksum(big_endian, stored, &sum);
  qxpr::StoreBE32(header, kWalFrameChecksumOffset, sum[0]);
  qxpr::StoreBE32(header, kWalFrameChecksumOffset + 4, sum[1]);
  return RealWrite(f, header, offset);
}

// Makes sure the codec of the log's database knows the page layout when it holds keys.
// SQLITE_OK when it does or needs none; a page-sized transfer of a keyed log whose layout
// cannot be known is refused (kErrorReserved) rather than passed in clear.
int CheckLayout(CripFile* db, std::size_t size) {
  PageCodec& codec = *db->codec;
  if (codec.configured() || !codec.keyed()) return SQLITE_OK;
  bool empty = false;
  if (const int rc = LoadGeometry(db, &empty); rc != SQLITE_OK) return rc;
  if (!codec.configured() && size >= kMinPageSize) return IoErrorOf(kErrorReserved);
  return SQLITE_OK;
}

}  // namespace

int WalWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset) {
  PageCodec& codec = *f->database->codec;
  WalTrack& t = f->wal;
  const std::int64_t header_offset = t.header_offset;
  t.header_offset = -1;
  if (const int rc = CheckLayout(f->database, in.size()); rc != SQLITE_OK) return rc;
  if (!codec.configured()) return RealWrite(f, in, offset);
  const std::uint32_t page_size = codec.geometry().page_size;
  if (in.size() == static_cast<std::size_t>(kWalFrameHeaderSize) && IsWalFrameHeader(offset, page_size)) {
    const int rc = RealWrite(f, in, offset);
    if (rc == SQLITE_OK) {
      std::copy(in.begin(), in.end(), t.header.begin());
      t.header_offset = offset;
    }
    return rc;
  }
  if (in.size() != page_size || !IsWalFramePage(offset, page_size)) return RealWrite(f, in, offset);
  // A frame's page: after its header (a new frame), or alone (a frame of the open transaction
  // written again; SQLite makes the checksums again at its commit).
  const std::int64_t frame = offset - kWalFrameHeaderSize;
  const bool whole_frame = header_offset == frame;
  std::uint32_t pgno = 0;
  if (whole_frame) {
    pgno = qxpr::LoadBE32(t.header, kWalFramePgnoOffset);
  } else if (const int rc = RealReadBE32(f, frame + kWalFramePgnoOffset, &pgno); rc != SQLITE_OK) {
    return rc;
  }
  std::span<const std::uint8_t> stored;
  if (const int code = codec.Encrypt(pgno, in, codec.write_keys(), &stored); code != 0) {
    return SqliteResultOf(code, SQLITE_IOERR_WRITE);
  }
  if (const int rc = RealWrite(f, stored, offset); rc != SQLITE_OK) return rc;
  return whole_frame ? RewriteFrameHeader(f, frame, t.header, stored, page_size) : SQLITE_OK;
}

int WalRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset) {
  f->wal.header_offset = -1;
  PageCodec& codec = *f->database->codec;
  if (const int rc = CheckLayout(f->database, out.size()); rc != SQLITE_OK) return rc;
  if (!codec.configured() || out.empty() || out.size() > codec.geometry().page_size ||
      !IsWalFramePage(offset, codec.geometry().page_size)) {
    return RealRead(f, out, offset);
  }
  const int rc = RealRead(f, codec.stored_scratch(), offset);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    std::fill(out.begin(), out.end(), 0);
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  if (const int code = codec.Decrypt(codec.stored_scratch(), codec.plain_scratch()); code != 0) {
    return SqliteResultOf(code, IoErrorOf(kErrorPageTag));
  }
  std::memcpy(out.data(), codec.plain_scratch().data(), out.size());
  return SQLITE_OK;
}

}  // namespace sqlcrip
