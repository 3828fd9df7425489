#include "mirvak/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "basico/fault_point.h"
#include "mirvak/shutdown.h"

namespace mirvak {
namespace {

sigset_t SinaisDeParada() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  return sinais;
}

}  // namespace

QX_RESULT BloqueiaSinaisParada() {
  const sigset_t sinais = SinaisDeParada();
  const int erro = pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  return erro == 0 ? QX_OK : QX_ErrorFromErrno(erro);
}

QX_RESULT SinaisParada::Inicia() {
  const QX_RESULT rc = QX_ThreadInit(&vigia_, Corpo, this, 0, nullptr);
  if (rc != QX_OK) {
    const sigset_t sinais = SinaisDeParada();
    pthread_sigmask(SIG_UNBLOCK, &sinais, nullptr);
  }
  return rc;
}

std::intptr_t SinaisParada::Corpo(void* self) { return static_cast<SinaisParada*>(self)->Vigia(); }

std::intptr_t SinaisParada::CorpoParada(void*) {
  basico::PontoDeFalha("parada_inicio");  // the stop begins while the channels run
  ParaHub();
}

std::intptr_t SinaisParada::Vigia() {
  const sigset_t sinais = SinaisDeParada();
  bool pedida = false;
  for (;;) {
    int sinal = 0;
    if (sigwait(&sinais, &sinal) != 0) continue;  // only for a bad set, which this is not
    if (pedida) ParadaImediata(sinal);
    pedida = true;
    AnunciaParada(sinal);
    if (!ativo_.load(std::memory_order_acquire)) ParadaNaInicializacao();
    // Without a thread of its own the stop runs here: orderly still, but a second signal then
    // waits for its end.
    if (QX_ThreadInit(&parada_, CorpoParada, nullptr, 0, nullptr) != QX_OK) ParaHub();
  }
}

}  // namespace mirvak
