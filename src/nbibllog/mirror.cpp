// The process's mirror and the export regions of a context.
#include "nbibllog/mirror.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "nbibllog/log_context.h"
#include "nbibllog/mirror_state.h"

namespace nbibllog {
namespace {

// Makes the mirror's creation and hook installation happen only on the first MirrorStart; later
// calls just return g_start_result.
std::once_flag g_once;
QX_RESULT g_start_result = QX_OK;
// Stays null when creation failed, so MirrorProcessHook then returns QX_OK without mirroring.
std::unique_ptr<MirrorState> g_mirror;

// Adds the region (offset, length) cut to end within an extension of `ext_size` bytes, or
// says why it cannot be added.
QX_RESULT AddRegion(std::vector<ExportRegion>* regions, int offset, int length,
                    std::uint32_t ext_size) {
  // The count is checked before the pair itself, so a 51st pair gets QX_ENOBUFS even when it is
  // also invalid.
  if (regions->size() >= kMaxExportRegions) return QX_ENOBUFS;
  if (offset < 0 || length <= 0 || static_cast<std::uint32_t>(offset) >= ext_size)
    return QX_EINVAL;
  // Worked in 64 bits so the subtraction cannot overflow; e.g. ext_size 100, offset 90, length 30
  // gives room 10 and region (90, 10).
  const std::int64_t room = std::int64_t{ext_size} - offset;
  regions->push_back({offset, static_cast<int>(std::min<std::int64_t>(length, room))});
  return QX_OK;
}

}  // namespace

QX_RESULT MirrorStart(int instance) {
  std::call_once(g_once, [instance] {
    MirrorOptions options;
    options.instance = instance;
    g_start_result = MirrorState::Create(options, &g_mirror);
    // The hook is installed only after the mirror was created.
    if (g_start_result == QX_OK) QX_LogDefineEspelho(MirrorProcessHook);
  });
  return g_start_result;
}

QX_RESULT MirrorProcessHook(QX_LogContexto* contexto, const LogKey& chave,
                            std::span<const std::uint8_t> principal,
                            std::span<const std::uint8_t> extensao, int operacao, int espelho) {
  MirrorState* mirror = g_mirror.get();
  if (mirror == nullptr) return QX_OK;
  return mirror->Hook(contexto, chave, principal, extensao, operacao, espelho);
}

}  // namespace nbibllog

using namespace nbibllog;

QX_RESULT QX_LogDefineExportacaoV(QX_LogContexto* contexto, int primeiro_tamanho,
                                  std::span<const QX_LogPosicao> regioes) {
  QX_LogContexto* ctx = ContextOrDefault(contexto);
  if (ctx == nullptr) return QX_ENOMEM;
  std::unique_lock lock(ctx->definition_lock);
  LogDefinition& def = ctx->def;
  std::vector<ExportRegion>& regions = def.export_regions;
  // Cleared first, so after an error only the regions accepted by this call remain.
  regions.clear();
  QX_RESULT first_error = QX_OK;
  const auto note = [&first_error](QX_RESULT rc) {
    if (first_error == QX_OK) first_error = rc;
  };
  // E.g. primeiro_tamanho 600 with a 521-byte extension gives (0, 521); when rejected, no first
  // region is added but the pairs are still taken.
  if (primeiro_tamanho > 0 && def.HasExtension())
    regions.push_back({0, static_cast<int>(std::min<std::int64_t>(primeiro_tamanho, def.ext_size))});
  else
    note(QX_EINVAL);
  for (const QX_LogPosicao& p : regioes) {
    if (p.offset == -1) break;
    note(AddRegion(&regions, p.offset, p.length, def.ext_size));
  }
  return first_error;
}
