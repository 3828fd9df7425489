// The records the transaction log's units share: the transaction key of an operation, the
// state of a day's LOG/EXT file pair, the numbering settings of a log context.
//
// The log itself (log.h) is built from several units: files and headers (log_files),
// numbering (log_nsu), records (log_records), searches (log_search). They all see these
// records; none of them is part of the public interface of the log.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace nbibllog {

// File flags: the placement kind in the low bits and the numbering bits.
enum : std::uint32_t {
  kFlag500K = 0x10,
  kFlag1M = 0x20,
  kFlagGroup = 0x100,
  kFlagSkip = 0x200,
  kFlagInverted = 0x400,
};

// The bits of the file flags that say how its records are numbered.
inline constexpr std::uint32_t kNumberingFlags = kFlag500K | kFlag1M | kFlagSkip | kFlagInverted;

// The transaction key built for every operation: who, which NSU, when.
struct LogKey {
  std::array<char, 9> company{};   // at most 8 characters
  std::array<char, 9> terminal{};  // at most 8 characters ("" when not given)
  std::array<char, 7> nsu{};       // six digits
  std::time_t time = 0;            // transaction time, seconds since 1970
  std::tm local{};                 // the same, broken down in local time
  std::array<char, 9> date{};      // "YYYYMMDD" of `local`
  bool read = false;               // the operation must not create files
  bool read_only = false;          // the context's read-only flag
};

// The state of one day's LOG/EXT pair, as the file-state table keeps it.
struct LogFileState {
  std::string log_path;
  std::uint64_t log_identity = 0;  // per-file identity when last seen; 0 for none
  std::string ext_path;
  std::uint64_t ext_identity = 0;
  std::uint32_t flags = 0;          // file flags (placement kind | numbering bits)
  std::uint32_t nsu_base = 0;       // added to the index in 500K and 1M modes
  std::uint32_t minimum_index = 0;  // indexes at or below it are never assigned or accepted
  std::uint32_t log_record = 0;     // LOG record length
  std::uint32_t ext_record = 0;     // EXT record length (0: no extension file)
  // The values were read from the LOG file's header, or written into it, under its lock. A
  // state placed before its file existed holds values worked out beforehand, which another
  // writer may have beaten to the header.
  bool from_header = false;
  // The identities of the LOG and EXT files whose names a durable operation has synced into
  // their folders (0: none yet). A file created by an operation whose sync failed, or replaced
  // since, has another identity, so the next durable operation syncs its folder again.
  std::uint64_t log_folder_synced = 0;
  std::uint64_t ext_folder_synced = 0;
};

// The numbering settings of a log context (read when the log is defined) and the dump memory.
struct NsuSettings {
  int log_type = 0;                 // N, 0..999
  bool offsets_enabled = false;     // HabilitaOffsetNsu and an offset that is not 0
  std::uint32_t offset_nsu = 0;     // OffsetNsu
  std::uint32_t offset_nsu_500k = 0;  // OffsetNsu500K
  std::string offset_date;          // DataVigenciaOffsetNsu, "YYYYMMDD" or ""
  bool dump_enabled = false;        // HabilitaDumpIndicesUsados > 0

  // The dump memory, shared by every file of the context.
  std::mutex dump_lock;
  std::string dump_date;            // "YYYYMMDD" of the last dump
  std::uint32_t dump_last = 0;      // the last dumped index
};

}  // namespace nbibllog
