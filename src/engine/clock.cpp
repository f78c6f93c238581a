// The engine's clock: the system clock unless a test installs another.
#include <atomic>
#include <ctime>

#include "engine/engine_core.h"

namespace {
std::atomic<time32 (*)()> installed_clock{nullptr};
}

time32 tst_now() {
    time32 (*clock)() = installed_clock.load();
    return clock ? clock() : static_cast<time32>(std::time(nullptr));
}

void tst_set_clock(time32 (*clock)()) { installed_clock.store(clock); }
