// Where the hub's handlers send what they compose, and which log they use.
//
// The running hub sends with the channels' send-and-clear (EnviaELimpaPdv, EnviaELimpaKov) and
// logs into the process's default log context. Tests and the fuzz target install their own
// outputs, so a handler can be run without queues and its messages looked at.
//
// With a sync group installed (the durable log's group commit, nbibllog/sync_group.h) every
// message waits until the log and mirror writes made before it are on stable storage: its
// bytes are copied (the caller's buffer is cleared at once, as a send would), and the group
// sends it, with the masked ranges it was handed over with, in the order the messages were
// handed over. A message whose writes failed to sync is not sent, and that is audited: the
// peer hears nothing, as when a message is lost, and the transaction's time-out ends it.
#pragma once

#include <cstddef>

#include "nbibllog/log.h"

namespace mirvak {

struct SaidasPdv {
  void (*envia_pdv)(void* msg, std::size_t length);  // null: EnviaELimpaPdv
  void (*envia_kov)(void* msg, std::size_t length);  // null: EnviaELimpaKov
  QX_LogContexto* log;                                // null: the process's default context
  nbibllog::SyncGroup* grupo = nullptr;               // null: messages leave at once
};

// Installs `saidas` (copied) for the handlers that follow. Not thread-safe: call before the
// channels start, or between tests.
void DefineSaidasPdv(const SaidasPdv& saidas);

// Send-and-clear of `length` bytes at `msg` to the terminal, or to the switch, through the
// installed outputs: the message is sent (or, with a sync group, handed to it) and its bytes
// zeroed.
void EnviaPdv(void* msg, std::size_t length);
void EnviaKov(void* msg, std::size_t length);

// EnviaKov of a message that must have left before the write that follows it (an undo, sent
// before the rewrite that records it: a record already showing the undo is never undone again).
// With a sync group it keeps its place behind the messages handed over before it, is sent
// even when their sync failed (an undo of a leg that never left is refused harmlessly), and
// the call returns once it has left.
void EnviaKovAntesDaGravacao(void* msg, std::size_t length);

// EnviaKov at once even with a sync group, for a message that must leave before the write
// that follows it and shows nothing the log has not already made stable: the terminal's
// confirmation, forwarded (the terminal confirms an answer that left only once its record was
// on stable storage, the last message of its transaction, so nothing of the transaction is
// still held).
void EnviaKovSemRetencao(void* msg, std::size_t length);

// The log context the handlers use (null: the process's default).
QX_LogContexto* LogSaidas();

// Group commit of the running hub, for [Mirvak] LogDuravel = 1: makes the process's sync group
// (its thread started), hands it to the log context of the outputs and to the outputs. QX_OK,
// or the failure of QX_LogDefineGrupoSync (nothing installed then). A second call does
// nothing. The group lives until the process ends.
QX_RESULT IniciaGrupoSync();

// Waits until every message handed to the sync group so far has been sent (or dropped after a
// failed sync), then writes the group's figures to the audit (rounds, syncs, files named,
// messages and how many of them were held, failed rounds). Nothing at once without a group.
void EsvaziaGrupoSync();

}  // namespace mirvak
