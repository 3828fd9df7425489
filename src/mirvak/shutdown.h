// The hub's stop: what a stop signal (mirvak/stop_signals.h) sets going.
//
// The orderly stop of a running hub (ParaHub), told first to a service manager ("STOPPING=1",
// mirvak/service_notify.h):
//   1. the terminal requests queue is given up at once (DesisteComunicacaoPdv): a terminal's
//      send fails from now on and goes to the next hub instead of into a queue that dies with
//      this process; the requests already sent are all handled and answered, however long
//      that takes;
//   2. the switch queue is read and answers and time-outs are handled as before, until no
//      transaction is in flight in this process or [Mirvak] TempoParadaSegundos of
//      config/kovracfg.ini have passed since the stop began (default 10; read then);
//   3. under the hub lock, kept to the end so that no other event is handled meanwhile: the
//      counters' last snapshot (ParaEscritorContadores), "Parada concluida: N transacoes em
//      voo deixadas para recuperacao" as a status message and an audit entry (level 16), the
//      files of the installation root's file system synced to disk, and exit status 0.
// A transaction still in flight then stays in state 1 in the log, for the recovery at the
// next start. The process always ends without static destructors (basico::EncerraProcesso),
// which the other threads may still be using.
#pragma once

#include <array>
#include <cstdint>

namespace mirvak {

// The stop time when none is configured, in seconds.
inline constexpr int kTempoParadaPadrao = 10;

// The stop time of the INI file `arquivo`: [Mirvak] TempoParadaSegundos in seconds; 10 when
// the file, the key or a decimal value is missing, 0 for a negative value (no wait: what is
// in flight is left to the recovery at once).
int LeTempoParada(const char* arquivo);

// The final text for `em_voo` transactions left in flight: "Parada concluida: 1 transacao em
// voo deixada para recuperacao", "... 0 transacoes em voo deixadas ...".
std::array<char, 96> TextoParadaConcluida(std::int64_t em_voo);

// Writes "Parada solicitada (sinal N)" as a status message and an audit entry (level 16).
void AnunciaParada(int sinal);

// The stop that cannot wait (a second signal): "Parada imediata (sinal N)" as a status message
// and an audit entry (level 16), then the end of the process at once with exit status
// 128 + `sinal`, without waiting for anything or syncing files.
[[noreturn]] void ParadaImediata(int sinal);

// A stop before the hub runs (it is still starting, no request has been handled): "Parada
// concluida durante a inicializacao" as a status message and an audit entry (level 16), then
// the end of the process with exit status 0.
[[noreturn]] void ParadaNaInicializacao();

// The orderly stop of the running hub, as the header says, on a thread that does not hold the
// hub lock. Ends the process with exit status 0 (or 1 when the hub lock fails).
[[noreturn]] void ParaHub();

}  // namespace mirvak
