// The mirror of one process: where each written log record goes (export file, temporary file,
// or a merge first), the diversion state, and the retry thread that notices when the export
// file is reachable again.
//
// Diversion state (read and changed atomically):
//   0 normal          records are appended to the day's export file
//   1 diverted        records are appended to the day's temporary file
//   2 ready to merge  the next record merges the temporary file into the export file first
// 0 -> 1 when the export file cannot be opened, locked or written; 1 -> 2 when the retry thread
// finds every pending export path reachable; 2 -> 0 when a merge succeeds, 2 -> 1 when it fails.
//
// The product has one of these, started by the first log definition (mirror.h). Tests make
// their own, with shorter waits, and end them; ending one closes the queue and joins the
// retry thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "nbibllog/log.h"
#include "nbibllog/log_context.h"
#include "nbibllog/mirror_file.h"
#include "nbibllog/mirror_queue.h"
#include "qxpr/pcg32.h"
#include "qxpr/result.h"
#include "qxpr/thread.h"

namespace nbibllog {

// Values of the diversion state.
enum : int { kMirrorNormal = 0, kMirrorDiverted = 1, kMirrorReadyToMerge = 2 };

// The group-code lookup of the per-company configuration (BK_CnfEmpresaGrupo's signature).
using MirrorGroupFn = QX_RESULT (*)(int rede, const char* empresa, char* grupo);

struct MirrorOptions {
  int instance = 0;             // the log type of the first definition
  MirrorTiming timing{};        // the product's waits; tests shorten them
  MirrorGroupFn group = nullptr;  // null: BK_CnfEmpresaGrupo
};

// The switch GeraEspelhoLog of "/kovra/./config/kovra.ini": section "EspelhoLog_%04d" of
// `instance`; when absent or negative there, section "EspelhoLog"; when absent there too,
// `fallback`. True when the value is not 0.
bool ReadMirrorEnabled(int instance, bool fallback);

class MirrorState {
 public:
  // Makes the mirror of `options`: creates the export directory (an error is ignored), seeds
  // the generator, reads the switch, starts the retry thread, and starts in state 2 when the
  // temporary file of today exists. QX_OK, or the failure of the shared file handles or of
  // the thread's start. The caller owns `*out`.
  static QX_RESULT Create(const MirrorOptions& options, std::unique_ptr<MirrorState>* out);

  // Made only by Create.
  struct Key {
   private:
    friend class MirrorState;
    Key() = default;
  };
  MirrorState(Key, const MirrorOptions& options);
  ~MirrorState();
  MirrorState(const MirrorState&) = delete;
  MirrorState& operator=(const MirrorState&) = delete;

  // The log's hook: mirrors one written record of `ctx` (whose definition the caller holds
  // locked) with the context's log type and export regions, synced to stable storage when the
  // context is durable (QX_LogDefineDuravel). Always QX_OK when the mirror is
  // switched off; otherwise the result of writing the record.
  QX_RESULT Hook(QX_LogContexto* ctx, const LogKey& key, std::span<const std::uint8_t> main,
                 std::span<const std::uint8_t> ext, int operation, int flag);

  // The same with the type and regions given: builds the mirror record (company or group code
  // by `flag`) and writes it to the file the state chooses; with `durable` the record (and a
  // merge before it) reaches stable storage before the call returns, or, with `sync_group`
  // too, an append to the export file is named to that group (AppendToExport).
  QX_RESULT Mirror(int type, std::span<const ExportRegion> regions, const LogKey& key,
                   std::span<const std::uint8_t> main, std::span<const std::uint8_t> ext,
                   int operation, int flag, bool durable = false,
                   SyncGroup* sync_group = nullptr);

  int diversion() const { return state_.load(); }
  bool enabled() const { return enabled_.load(); }

  // The export file of log type `type` and the temporary file of this instance, for the date
  // "YYYYMMDD".
  std::string ExportPath(const char* date, int type) const;
  std::string TemporaryPath(const char* date) const;

 private:
  // Writes `record` of the day `date` ("YYYYMMDD") by the diversion state: to `export_path`,
  // or to the day's temporary file (its path made only then).
  QX_RESULT Write(std::span<const std::uint8_t> record, const std::string& export_path,
                  const char* date, bool durable, SyncGroup* sync_group);
  QX_RESULT WriteTemporary(std::span<const std::uint8_t> record, const std::string& temp_path,
                           bool* moved, bool durable);
  QX_RESULT Merge(const std::string& export_path, const std::string& temp_path, bool* moved,
                  bool durable);
  // Moves to the diversion state, hands `export_path` to the retry thread and makes the
  // temporary folder; with `durable` its name and those of the folders above it are synced.
  void Divert(const std::string& export_path, bool durable);

  // The group code of `company` for network `type` ("" for none), remembered for a minute:
  // the configuration's answer for a company without a group costs a database look-up, which
  // would otherwise come with every record.
  std::array<char, 7> GroupOf(int type, const char* company);

  static std::intptr_t RetryThread(void* self);
  void RetryLoop();
  // Checks the pending paths; drops those that are reachable or gone.
  void CheckPending();

  const MirrorOptions options_;
  std::string temp_dir_;
  std::string export_dir_;  // with its final "/"
  std::atomic<int> state_{kMirrorNormal};
  bool enabled_at_start_ = false;
  std::atomic<bool> enabled_{false};
  std::mutex temp_lock_;  // appends to the temporary file and merges, within the process
  MirrorPathQueue queue_;
  QX_THREAD* thread_ = nullptr;
  struct GroupEntry {
    std::array<char, 9> company;
    int type;
    std::array<char, 7> group;
    std::int64_t until_ms;
  };
  std::mutex group_lock_;
  std::vector<GroupEntry> groups_;
  // The retry thread's own: its pending paths and its generator.
  std::vector<std::string> pending_;
  QX_PCG32 rng_{};
};

}  // namespace nbibllog
