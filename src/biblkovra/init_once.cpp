/*
 * Runs a caller's initialisation once per state word: one caller claims it by compare-exchange,
 * others poll until it ends.
 */
#include "biblkovra/init_once.h"

#include "biblkovra/pause.h"

namespace {
constexpr int kPollMs = 10;
}

QX_RESULT BK_InitOnce(std::atomic<int>* state, BK_InitFn init, void* data) {
  if (state == nullptr || init == nullptr) return QX_EINVAL;
  for (;;) {
    int seen = BK_ONCE_PENDENTE;
    // On failure, seen holds the current state, which decides below whether to wait.
    if (state->compare_exchange_strong(seen, BK_ONCE_EXECUTANDO, std::memory_order_acq_rel)) {
      const QX_RESULT rc = init(data);
      state->store(rc == QX_OK ? BK_ONCE_PRONTO : BK_ONCE_PENDENTE, std::memory_order_release);
      return rc;
    }
    if (seen != BK_ONCE_EXECUTANDO) return QX_OK;  // done, or a state we do not know
    BK_Pausa(kPollMs);
  }
}
