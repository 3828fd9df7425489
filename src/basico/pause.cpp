/*
 * Sleeps `ms` milliseconds, resuming after signal interruptions with the time left; a negative
 * value sleeps forever.
 */
#include "basico/pause.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

void BK_Pausa(int ms) {
  if (ms < 0) {
    for (;;) ::pause();
  }
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
