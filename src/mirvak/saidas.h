// Where the hub's handlers send what they compose, and which log they use.
//
// The running hub sends with the channels' send-and-clear (EnviaELimpaPdv, EnviaELimpaKov) and
// logs into the process's default log context. Tests and the fuzz target install their own
// outputs, so a handler can be run without queues and its messages looked at.
#pragma once

#include <cstddef>

#include "nbibllog/log.h"

namespace mirvak {

struct SaidasPdv {
  void (*envia_pdv)(void* msg, std::size_t length);  // null: EnviaELimpaPdv
  void (*envia_kov)(void* msg, std::size_t length);  // null: EnviaELimpaKov
  QX_LogContexto* log;                                // null: the process's default context
};

// Installs `saidas` (copied) for the handlers that follow. Not thread-safe: call before the
// channels start, or between tests.
void DefineSaidasPdv(const SaidasPdv& saidas);

// Send-and-clear of `length` bytes at `msg` to the terminal, or to the switch, through the
// installed outputs: the message is sent and its bytes zeroed.
void EnviaPdv(void* msg, std::size_t length);
void EnviaKov(void* msg, std::size_t length);

// The log context the handlers use (null: the process's default).
QX_LogContexto* LogSaidas();

}  // namespace mirvak
