#include "biblkovra/pause.h"

#include "qxpr/thread.h"

void BK_Pausa(int ms) {
  // A negative time means "until the process ends": sleep a day at a time.
  constexpr std::uint32_t kDayMs = 86'400'000;
  if (ms < 0) {
    for (;;) QX_Sleep(kDayMs);
  }
  QX_Sleep(static_cast<std::uint32_t>(ms));
}
