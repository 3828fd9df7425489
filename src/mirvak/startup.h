// The hub's start-up and main loop: inicializa brings everything up in its fixed order, then
// the main thread checks the day turnover once a second for the life of the process.
#pragma once

#include <array>
#include <string_view>

#include "basico/module_meta.h"
#include "qxpr/clock.h"

namespace mirvak {

// The day-turnover time used when the configured one is missing or malformed.
inline constexpr char kHoraTransicaoPadrao[] = "060000";

// `texto` as a day-turnover time: exactly six decimal digits "hhmmss" with hours up to 23 and
// minutes and seconds up to 59; anything else gives "060000". The result is NUL-terminated.
std::array<char, 7> ValidaHoraTransicao(std::string_view texto);

// The day-turnover time of the INI file `arquivo`: [HoraTransicao] Mirvak, whole, through
// ValidaHoraTransicao (a value longer than six characters is refused, never cut to six);
// "060000" when the file or the key is missing.
std::array<char, 7> LeHoraTransicao(const char* arquivo);

// The day-turnover check. States: 0 not yet evaluated, 1 waiting for the turnover time,
// 2 turnover time passed today. The day message ("Versao 8.0.0.1 ativo por %d dia%s") is written
// once per day, at the first check after the clock passes the turnover time, never on the day
// the process starts after it.
class TransicaoDia {
 public:
  explicit TransicaoDia(std::string_view hora = kHoraTransicaoPadrao)
      : hora_(ValidaHoraTransicao(hora)) {}

  // One evaluation at the local time `agora`. Returns true when the day message was written.
  bool Verifica(const QX_TIME& agora);

  int Estado() const { return estado_; }
  int DiasAtivo() const { return dias_; }
  const char* Hora() const { return hora_.data(); }

 private:
  std::array<char, 7> hora_;
  int estado_ = 0;
  int dias_ = 1;
};

// The day message for `dias` active days: "Versao 8.0.0.1 ativo por 1 dia", "... 2 dias".
std::array<char, 64> TextoDiasAtivo(int dias);

// The hub's start-up: the steps in their fixed order (hub lock, company table, log definition,
// terminal table, time-out scheduler, the terminal channel with its receiving thread (the
// terminals' answers queue is looked for in the background: no terminal is waited for), the
// switch channel's queue, "READY=1" with "STATUS=Aguardando a central…" to a service manager,
// the switch's queue (waited for) and the switch channel's receiving thread, day-turnover
// time, then the recovery of what an earlier run left in flight, mirvak/recovery.h). The
// audit is the bootstrap's, opened once. The hub lock is held from before the channels start
// until the end, so no request or switch answer is handled before both channels and the
// scheduler are ready and the recovery is done; what arrives meanwhile waits, in order.
// `meta` is the hub's identity; `trace_console` the console trace switch the bootstrap found.
// Returns only when the hub may run; every failure writes its text and ends the process
// without static destructors (basico::EncerraProcesso; status 9 for the lock, 1 otherwise).
void inicializa(const QX_BASICO_META& meta, int trace_console);

}  // namespace mirvak

// One day-turnover evaluation of the process at the local time `agora` (Gsemaforo held), and
// the same at the local clock now.
void verifica_novo_dia(const QX_TIME& agora);
void verifica_novo_dia();

namespace mirvak {

// Writes the activation text, tells a service manager the hub is active ("STATUS=Ativo: …"
// with the counters' headline, again every 5 seconds; mirvak/service_notify.h) and runs the
// one-second main loop. Never returns: a failing lock
// or unlock of Gsemaforo ends the process with status 1.
[[noreturn]] void LacoPrincipal();

}  // namespace mirvak
