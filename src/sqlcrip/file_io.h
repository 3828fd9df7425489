// Reads and writes of the files that carry encrypted pages, one unit per kind of file. Each
// takes the layer's file (whose kind and state the layer's dispatch has checked), the caller's
// bytes and the offset, and returns an SQLite result, as the file methods do: SQLITE_OK,
// SQLITE_IOERR_SHORT_READ with the missing part zeroed, the failure of the layer below, or a
// codec failure (codec_error.h). Bytes the caller passes to a write are never changed.
#pragma once

#include <cstdint>
#include <span>

#include "sqlcrip/crip_file.h"

namespace sqlcrip {

// Database file with a keyed codec (database_io.cpp): whole pages in and out, any range read.
int DatabaseRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset);
int DatabaseWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset);

// Reads the page layout the stored header of database file `f` states into `*g` (not checked:
// see IsValidGeometry). SQLITE_OK (with `*empty` set and `*g` untouched when the file has no
// header yet), IoErrorOf(kErrorReserved) for a file too short to hold the header's layout
// fields, or the failure of the layer below.
int ReadStoredLayout(CripFile* f, PageGeometry* g, bool* empty);

// Reads the page layout from the stored header into the codec of database file `f`: SQLITE_OK
// (with `*empty` set when the file has no header yet, the codec keeping its layout), a codec
// failure for a header that is damaged or unusable, or the failure of the layer below.
int LoadGeometry(CripFile* f, bool* empty);

// Rollback journal of a database file with a codec (journal_io.cpp).
int JournalRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset);
int JournalWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset);

// Write-ahead log of a database file with a codec (wal_io.cpp).
int WalRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset);
int WalWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset);

// Temporary file with a cipher (temp_io.cpp).
int TempRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset);
int TempWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset);

// The layer below, for the units above.
int RealRead(CripFile* f, std::span<std::uint8_t> out, std::int64_t offset);
int RealWrite(CripFile* f, std::span<const std::uint8_t> in, std::int64_t offset);
// A big-endian 32-bit number at `offset` of the file below. SQLITE_OK or the failure.
int RealReadBE32(CripFile* f, std::int64_t offset, std::uint32_t* value);

}  // namespace sqlcrip
