// The hub's stop signals: SIGTERM and SIGINT are taken by a watcher thread of their own with
// sigwait, never by an asynchronous handler, so what a signal sets going runs as ordinary code.
//
// Every thread of the process keeps both signals blocked (BloqueiaSinaisParada, called before
// any thread exists, is inherited by all of them); only the watcher's sigwait takes them.
//   - the first signal before Ativa (the hub is still starting: no request has been handled):
//     the stop is written and the process ends at once with status 0 (mirvak/shutdown.h,
//     ParadaNaInicializacao);
//   - the first signal once the hub runs: the stop is written and the orderly stop (ParaHub)
//     runs on a thread of its own, so that the watcher goes on taking signals;
//   - any further signal: the process ends at once with status 128 + the signal's number
//     (ParadaImediata).
#pragma once

#include <atomic>
#include <cstdint>

#include "qxpr/result.h"
#include "qxpr/thread.h"

namespace mirvak {

// Blocks SIGTERM and SIGINT in the calling thread; the threads it starts afterwards inherit
// the mask. Call it first in main, before any thread exists. QX_OK, or the platform's failure
// (the signals then keep their default action: the process ends on the first one).
QX_RESULT BloqueiaSinaisParada();

class SinaisParada {
 public:
  SinaisParada() = default;
  SinaisParada(const SinaisParada&) = delete;
  SinaisParada& operator=(const SinaisParada&) = delete;

  // Starts the watcher thread, which uses this object for the life of the process (the
  // object must never go). QX_OK, or the thread's start failure: the calling thread then
  // unblocks both signals, so that they end the process at once, as by default.
  QX_RESULT Inicia();

  // The hub runs: from now on the first signal starts the orderly stop.
  void Ativa() { ativo_.store(true, std::memory_order_release); }

 private:
  static std::intptr_t Corpo(void* self);
  static std::intptr_t CorpoParada(void* nada);
  // The watcher: takes each signal and acts on it as the header says. Never returns.
  std::intptr_t Vigia();

  std::atomic<bool> ativo_{false};
  QX_THREAD* vigia_ = nullptr;
  QX_THREAD* parada_ = nullptr;  // the orderly stop's thread, once started
};

}  // namespace mirvak
