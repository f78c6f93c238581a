// The engine's clock. The engine reads "now" only through it, so tests can
// drive passes through minutes, days and month ends without sleeping.
#pragma once

#include "lib/lib.h"

// Seconds since 1970 from the installed clock (the system clock by default).
time32 tst_now();
// Installs a clock (null restores the system clock). Any thread.
void tst_set_clock(time32 (*clock)());
