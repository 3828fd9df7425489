// The pacing sleep the hub's loops wait with.
#pragma once

// Sleeps `ms` milliseconds, resuming after signals until the whole time has passed. A negative
// value sleeps for the rest of the process.
void BK_Pausa(int ms);
