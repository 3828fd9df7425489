// The log context: a definition as QX_LogDefineEstrutura resolved it, the settings read with
// it, the file-state table and the alert queue. Shared by the log's units; not public.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "biblkovra/radix.h"
#include "biblkovra/timed_queue.h"
#include "nbibllog/log.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

namespace nbibllog {

// Trace category of the log.
inline constexpr char kTraceCategory[] = "NBIBLLOG";

// A protected-field pair resolved against the record sizes; a side of length 0 is absent.
struct ProtectedPair {
  QX_LogCampo plain;
  QX_LogCampo protected_copy;
};

// An export region of the extension record (offset, length), for the mirror.
struct ExportRegion {
  int offset;
  int length;
};

// What a definition leaves in the context. Copyable; read under the context's definition lock.
struct LogDefinition {
  bool defined = false;
  std::uint32_t flags = 0;
  int type = 0;                          // N
  std::array<char, 4> type_text{};      // "%03d" of N
  std::array<char, 4> name{};           // lower case
  std::string directory;                 // PathLogsKovra, root-relative literal mapped
  int placement_mode = 0;                // 0, 1, 2, 3 or 5
  std::array<char, 16> section{};        // "LogFlex_%03d"
  std::uint32_t main_size = 0;
  std::uint32_t ext_size = 0;            // 0: no extension record
  std::uint32_t ext_index_offset = 0;
  QX_LOG_TEM_EXTENSAO has_extension = nullptr;
  bool read_only = false;
  std::array<QX_LogCampo, 2> scrambled{};  // [0] main record, [1] extension record
  std::array<QX_LogCampo, QX_LOG_CAMPOS> fields{};
  std::vector<ProtectedPair> pairs;      // only when D1, D3 and D5 are present
  std::uint32_t linger_ms = 3600000;     // TempoLingerHandlesMs
  bool company_nocase = false;
  int default_500k = 0;
  std::vector<ExportRegion> export_regions;

  bool HasExtension() const { return ext_size > 0; }
  const QX_LogCampo& Field(int d) const { return fields[static_cast<std::size_t>(d)]; }
};

// Longest path of a LOG or EXT file the file-state table keeps (with its NUL).
inline constexpr std::size_t kStatePathSize = 320;

}  // namespace nbibllog

struct QX_LogContexto {
  // Held shared by every operation, exclusively by a (re)definition.
  std::shared_mutex definition_lock;
  nbibllog::LogDefinition def;
  bool defined_once = false;       // the default of HabilitaModo500K is fixed at the first
  nbibllog::NsuSettings nsu;       // offsets, dump switch and dump memory

  BK_RADIX* states = nullptr;      // file states by "%.8s%.8s%.8s%04d"
  BK_TIMEDQUEUE* alerts = nullptr; // rate limit of alerts by name

  std::mutex counter_lock;
  std::uint64_t inserts = 0;       // insertion counter

  // Inserts and rewrites (and their mirror records) reach stable storage before they answer.
  std::atomic<bool> durable{false};
  // With `durable`: the group whose sync thread syncs the files instead of each operation
  // (QX_LogDefineGrupoSync; not owned). Null: each operation syncs its own files.
  std::atomic<nbibllog::SyncGroup*> group{nullptr};

  ~QX_LogContexto();
};

namespace nbibllog {

// The context an operation works on: `given`, or the default one (created on first use with
// the process's shared file handles). Null when the default cannot be made.
QX_LogContexto* ContextOrDefault(QX_LogContexto* given);

// Resolves a definition's (offset, length) against the record sizes as the descriptors of
// the definition are resolved: absent (length 0) for a negative offset or a length below 1,
// length clamped into [minimum, maximum] and cut at the end of its record.
QX_LogCampo ResolveField(QX_LogPosicao pos, int minimum, int maximum, std::uint32_t main_size,
                         std::uint32_t ext_size);

// Bumps the insertion counter and returns its previous value.
std::uint64_t CountInsert(QX_LogContexto* ctx);

// The mirror hook installed now (null: none).
QX_LOG_ESPELHO MirrorHook();

}  // namespace nbibllog
