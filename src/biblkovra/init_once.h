// One-time initialisation that is tried again after a failure.
#pragma once

#include <atomic>

#include "qxpr/result.h"

// States of a one-time initialisation, kept by the caller beside what it initialises.
enum : int { BK_ONCE_PENDENTE = 0, BK_ONCE_EXECUTANDO = 1, BK_ONCE_PRONTO = 2 };

using BK_InitFn = QX_RESULT (*)(void* data);

// Runs `init(data)` at most once successfully per `state`. The caller that runs it gets its
// result; a failure puts the state back to pending so the next call runs it again. Callers that
// find it running poll every 10 ms, holding no lock; callers that find it done get QX_OK.
QX_RESULT BK_InitOnce(std::atomic<int>* state, BK_InitFn init, void* data);
