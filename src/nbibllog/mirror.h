// The mirror log: every record the transaction log inserts or rewrites is also appended, as a
// self-contained mirror record (mirror_record.h), to the day's export file in
// "/kovra/./espelho.log", which the platform's other programs read.
//
// The mirror starts with the first log definition of the process and lives until the process
// ends. It is switched by GeraEspelhoLog in "/kovra/./config/kovra.ini" (section
// "EspelhoLog_%04d" of the instance, else "EspelhoLog"), re-read at least once a minute. When
// the export file cannot be reached, records wait in a temporary file of the day under
// "/kovra/./tmp/espelho/%04d" and are merged into the export file, ahead of the next record,
// once it can be reached again (mirror_state.h). The mirror never makes a log operation fail:
// its failures end in the audit and in status messages under context "ESPELHO".
#pragma once

#include <cstdint>
#include <span>

#include "nbibllog/log.h"
#include "nbibllog/log_types.h"
#include "qxpr/result.h"

// Replaces the export regions of `contexto` (null: the default context, created when needed):
// the parts of the extension record that mirror records carry, in order. The first region is
// (0, smaller of `primeiro_tamanho` and the extension size); then each pair of `regioes` until
// its end or an offset of -1, cut to end within the extension record. At most 50 regions.
// Returns the first error met, with the regions accepted before and after it kept: QX_EINVAL
// for a first length of 0 or less or a log without extension records, and for a pair with a
// negative offset, a length of 0 or less or an offset past the extension record; QX_ENOBUFS
// for a pair beyond the 50th; QX_ENOMEM when there is no default context. QX_OK otherwise.
// Every log definition puts back one region covering the whole extension record.
QX_RESULT QX_LogDefineExportacaoV(QX_LogContexto* contexto, int primeiro_tamanho,
                                  std::span<const QX_LogPosicao> regioes);

namespace nbibllog {

// Most export regions a context keeps.
inline constexpr std::size_t kMaxExportRegions = 50;

// Starts the mirror of the process with instance number `instance` (the log type of the first
// definition) and installs its hook with QX_LogDefineEspelho. Runs once per process; later
// calls return the first call's result. QX_OK, or the failure of the shared file handles or of
// the retry thread's start.
QX_RESULT MirrorStart(int instance);

// The hook MirrorStart installs: hands the record to the process's mirror. QX_OK when the
// mirror is not started or switched off.
QX_RESULT MirrorProcessHook(QX_LogContexto* contexto, const LogKey& chave,
                            std::span<const std::uint8_t> principal,
                            std::span<const std::uint8_t> extensao, int operacao, int espelho);

}  // namespace nbibllog
