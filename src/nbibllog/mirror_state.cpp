// The mirror's state, its writing of records and its retry thread.
#include "nbibllog/mirror_state.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <shared_mutex>

#include "basico/fault_point.h"
#include "basico/kovra_path.h"
#include "biblkovra/shared_file.h"
#include "nbibllog/mirror_record.h"
#include "qxpr/clock.h"
#include "qxpr/file_path.h"
#include "qxpr/inifile.h"
#include "qxpr/random.h"
#include "siteconf/config_cache.h"

namespace nbibllog {
namespace {

constexpr char kKovraIni[] = "/kovra/./config/kovra.ini";
constexpr char kExportDir[] = "/kovra/./espelho.log";
constexpr char kSwitchKey[] = "GeraEspelhoLog";

// The retry thread's waits: idle, and the bounds of the random wait between checks.
constexpr std::uint32_t kIdleWaitMs = 60000;
constexpr std::uint32_t kCheckMinMs = 10000;
// At most this many distinct paths are watched; more are dropped as a full queue drops them.
constexpr std::size_t kPendingMax = 64;

// Group codes are remembered this long, for at most this many companies.
constexpr std::int64_t kGroupKeepMs = 60000;
constexpr std::size_t kGroupsMax = 1024;

// A state change can meet another thread's at every step; these many rounds settle any of them.
constexpr int kWriteRounds = 4;

std::array<char, 9> DateOf(const std::tm& t) {
  std::array<char, 9> date{};
  std::strftime(date.data(), date.size(), "%Y%m%d", &t);
  return date;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// The next wait between checks: random in [10 s, limit), the limit shrinking as the previous
// wait grew, so checks come every 10 to 60 seconds.
std::uint32_t NextCheckWait(QX_PCG32* rng, std::uint32_t previous) {
  const std::uint32_t limit = previous < kCheckMinMs ? kIdleWaitMs - previous
                                                     : kIdleWaitMs + kCheckMinMs - previous;
  return QX_Pcg32Range(rng, kCheckMinMs, limit);
}

}  // namespace

bool ReadMirrorEnabled(int instance, bool fallback) {
  const char* file = BK_KovraPath(kKovraIni);
  char section[32];
  std::snprintf(section, sizeof section, "EspelhoLog_%04d", instance);
  std::int32_t v = QX_InifileGetInt(section, kSwitchKey, -1, file);
  if (v < 0) v = QX_InifileGetInt("EspelhoLog", kSwitchKey, fallback ? 1 : 0, file);
  return v != 0;
}

MirrorState::MirrorState(Key, const MirrorOptions& options) : options_(options) {
  char dir[64];
  std::snprintf(dir, sizeof dir, "/kovra/./tmp/espelho/%04d", options.instance);
  temp_dir_ = BK_KovraPath(dir);
  export_dir_ = std::string(BK_KovraPath(kExportDir)) + "/";
}

QX_RESULT MirrorState::Create(const MirrorOptions& options, std::unique_ptr<MirrorState>* out) {
  QX_DirCreate(BK_KovraPath(kExportDir), false);
  QX_RESULT rc = BK_SharedFileStart(0);
  if (rc != QX_OK) return rc;
  auto m = std::make_unique<MirrorState>(Key{}, options);
  QX_Pcg32SeedStream(&m->rng_, QX_RandomU64(), static_cast<std::uint64_t>(options.instance));
  m->enabled_at_start_ = ReadMirrorEnabled(options.instance, false);
  m->enabled_ = m->enabled_at_start_;
  rc = QX_ThreadInit(&m->thread_, &MirrorState::RetryThread, m.get(), 0, nullptr);
  if (rc != QX_OK) {
    m->thread_ = nullptr;
    m->queue_.Close();
    return rc;
  }
  const std::array<char, 9> today = DateOf(LocalNow());
  if (QX_PathExists(m->TemporaryPath(today.data()).c_str())) m->state_ = kMirrorReadyToMerge;
  *out = std::move(m);
  return QX_OK;
}

MirrorState::~MirrorState() {
  queue_.Close();
  if (thread_ != nullptr) QX_ThreadJoin(thread_, nullptr);
}

std::string MirrorState::ExportPath(const char* date, int type) const {
  return export_dir_ + date + "." + MirrorExportExtension(type).data();
}

std::string MirrorState::TemporaryPath(const char* date) const {
  return temp_dir_ + "/" + date + ".log";
}

QX_RESULT MirrorState::Hook(QX_LogContexto* ctx, const LogKey& key,
                            std::span<const std::uint8_t> main, std::span<const std::uint8_t> ext,
                            int operation, int flag) {
  if (!enabled_.load() || ctx == nullptr) return QX_OK;
  return Mirror(ctx->def.type, ctx->def.export_regions, key, main, ext, operation, flag,
                ctx->durable.load(), ctx->group.load());
}

QX_RESULT MirrorState::Mirror(int type, std::span<const ExportRegion> regions, const LogKey& key,
                              std::span<const std::uint8_t> main,
                              std::span<const std::uint8_t> ext, int operation, int flag,
                              bool durable, SyncGroup* sync_group) {
  if (!enabled_.load()) return QX_OK;
  std::array<char, 7> group{};
  std::string_view company(key.company.data());
  if (flag == 0) {
    group = GroupOf(type, key.company.data());
    if (group[0] != '\0') company = std::string_view(group.data());
  }
  MirrorRecordInput in;
  in.operation = operation;
  in.type = type;
  in.when = LocalNow();
  in.date = std::string_view(key.date.data());
  in.company = company;
  in.nsu = std::string_view(key.nsu.data());
  in.main = main;
  in.extension = ext;
  in.regions = regions;
  std::array<std::uint8_t, kMirrorRecordMax> buffer;
  const std::size_t size = BuildMirrorRecord(in, buffer);
  const std::array<char, 9> today = DateOf(in.when);
  return Write(std::span(buffer).first(size), ExportPath(today.data(), type), today.data(),
               durable, sync_group);
}

std::array<char, 7> MirrorState::GroupOf(int type, const char* company) {
  const std::int64_t now = QX_MonotonicCoarseMs();
  std::lock_guard hold(group_lock_);
  for (const GroupEntry& e : groups_)
    if (e.type == type && e.until_ms > now && std::strncmp(e.company.data(), company, 8) == 0)
      return e.group;
  std::erase_if(groups_, [now](const GroupEntry& e) { return e.until_ms <= now; });
  GroupEntry e{};
  std::strncpy(e.company.data(), company, 8);
  e.type = type;
  e.until_ms = now + kGroupKeepMs;
  const MirrorGroupFn lookup = options_.group != nullptr ? options_.group : BK_CnfEmpresaGrupo;
  if (lookup(type, e.company.data(), e.group.data()) != QX_OK) e.group.fill('\0');
  e.group.back() = '\0';
  if (groups_.size() < kGroupsMax) groups_.push_back(e);
  return e.group;
}

QX_RESULT MirrorState::Write(std::span<const std::uint8_t> record, const std::string& export_path,
                             const char* date, bool durable, SyncGroup* sync_group) {
  QX_RESULT last = QX_OK;
  for (int round = 0; round < kWriteRounds; ++round) {
    bool moved = false;  // the state changed under us: look again
    switch (state_.load()) {
      case kMirrorNormal: {
        ExportOutcome outcome;
        last = AppendToExport(export_path.c_str(), record, options_.timing, &outcome, durable,
                              sync_group);
        // A record the export file did not take goes to the temporary file rather than being
        // lost; a record written but left locked is in the file and must not be written twice.
        if (outcome == ExportOutcome::kWritten || outcome == ExportOutcome::kUnlockFailed)
          return last;
        Divert(export_path, durable);
        break;
      }
      case kMirrorDiverted:
        last = WriteTemporary(record, TemporaryPath(date), &moved, durable);
        if (!moved) return last;
        break;
      default:
        last = Merge(export_path, TemporaryPath(date), &moved, durable);
        // Merged: the record follows the merged ones. Not merged: it waits in the temporary
        // file behind them, so a failed merge loses nothing.
        if (!moved && last != QX_OK) Divert(export_path, durable);
        break;
    }
  }
  return last;
}

QX_RESULT MirrorState::WriteTemporary(std::span<const std::uint8_t> record,
                                      const std::string& temp_path, bool* moved,
                                      bool durable) {
  std::lock_guard hold(temp_lock_);
  // A merge may have emptied the temporary file while this thread waited for it.
  if (state_.load() != kMirrorDiverted) {
    *moved = true;
    return QX_OK;
  }
  return AppendToTemporary(temp_path.c_str(), record, options_.timing, durable);
}

QX_RESULT MirrorState::Merge(const std::string& export_path, const std::string& temp_path,
                             bool* moved, bool durable) {
  std::lock_guard hold(temp_lock_);
  if (state_.load() != kMirrorReadyToMerge) {
    *moved = true;  // another thread merged (or diverted) first
    return QX_OK;
  }
  const QX_RESULT rc = MergeTemporary(temp_path.c_str(), export_path.c_str(), options_.timing,
                                        durable);
  if (rc == QX_OK) {
    state_ = kMirrorNormal;
    *moved = true;
  }
  return rc;
}

void MirrorState::Divert(const std::string& export_path, bool durable) {
  state_ = kMirrorDiverted;
  queue_.Put(export_path, 0);  // a full queue drops it: the path is being watched already
  QX_DirCreate(temp_dir_.c_str(), true);
  if (!durable) return;
  // The temporary folder and the two above it (tmp/espelho/NNNN) may have been made now: each
  // name must outlive a power cut, or the records diverted there are lost with it. A failure
  // is left to the record's own sync to report.
  std::string folder = temp_dir_;
  for (int level = 0; level < 3 && !folder.empty(); ++level) {
    QX_DirSyncOf(folder.c_str());
    const auto slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
}

std::intptr_t MirrorState::RetryThread(void* self) {
  static_cast<MirrorState*>(self)->RetryLoop();
  return 0;
}

void MirrorState::CheckPending() {
  std::erase_if(pending_, [](const std::string& path) {
    const QX_RESULT rc = ProbeExport(path.c_str());
    return rc == QX_OK || rc == QX_ENOENT;
  });
}

void MirrorState::RetryLoop() {
  const std::uint32_t divisor =
      options_.timing.retry_divisor == 0 ? 1 : options_.timing.retry_divisor;
  std::uint32_t wait = kIdleWaitMs;
  bool seen = false;
  std::string path;
  while (true) {
    const QX_RESULT rc = queue_.Take(&path, wait / divisor);
    if (rc == QX_EINTR) break;
    basico::PontoDeFalha("espelho_retentativa");
    if (rc == QX_OK) {
      const bool known = std::find(pending_.begin(), pending_.end(), path) != pending_.end();
      if (!known && pending_.size() < kPendingMax) pending_.push_back(path);
      seen = true;
      wait = 0;
      continue;
    }
    if (!pending_.empty()) {
      CheckPending();
      wait = NextCheckWait(&rng_, wait);
    } else {
      if (seen) {
        // Only a diverted mirror is made ready: a merge may already have run meanwhile.
        int diverted = kMirrorDiverted;
        state_.compare_exchange_strong(diverted, kMirrorReadyToMerge);
        pending_.clear();
        pending_.shrink_to_fit();
        seen = false;
      }
      wait = kIdleWaitMs;
    }
    enabled_ = ReadMirrorEnabled(options_.instance, enabled_at_start_);
  }
  pending_.clear();
}

}  // namespace nbibllog
