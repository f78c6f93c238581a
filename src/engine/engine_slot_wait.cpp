// Tests that wait long for a run slot. With every slot held by runs that
// wait out their time-outs (hosts that do not answer), due tests queue
// behind them and run late, which nothing else would show: the monitor says
// so once when such an episode begins, in the log and the message panel,
// with the advice to raise MAXTESTS, and once when it ends.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>

#include "engine/engine_internal.h"
#include "engine/store_internal.h"

namespace {
// A short hold of the list lock: a busy lock only delays the measurement.
constexpr int kListWaitMs = 100;

// Engine thread only, but wait_seconds, which any thread may read.
struct slot_watch {
    std::atomic<int> wait_seconds{0};
    bool episode = false;
    std::string text;
};

slot_watch& watch() {
    static slot_watch w;
    return w;
}

// How long, in seconds at now, the test that has waited longest in the queue
// has waited while every run slot is taken; 0 when a slot is free or no test
// waits; -1 when the list lock could not be had.
int64_t longest_wait(time32 now) {
    engine_state& e = engine();
    if (e.queued.load() == 0 || e.running.load() < engine_max_tests()) return 0;
    mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
    if (!guard) return -1;
    const int64_t joined = engine_queue_oldest_join();
    return joined < 0 ? 0 : std::max<int64_t>(0, static_cast<int64_t>(now) - joined);
}
}  // namespace

void engine_watch_slots(time32 now) {
    slot_watch& w = watch();
    const int64_t wait = longest_wait(now);
    if (wait < 0) return;
    w.wait_seconds.store(static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    // The episode ends only once the longest wait has fallen to half the
    // limit: a wait that hovers about the limit is one episode, not many.
    if (!w.episode && wait > ENGINE_SLOT_WAIT_WARN_SECONDS) {
        w.episode = true;
        const int slots = engine_max_tests();
        char text[160];
        std::snprintf(text, sizeof text, "Tests wait over %d s for a run slot: raise MAXTESTS (now %d)",
                      ENGINE_SLOT_WAIT_WARN_SECONDS, slots);
        w.text = text;
        lib_message(LIB_ERR,
                    "A due test has waited %lld s for a run slot: all %d slots (MAXTESTS) are taken, and tests run "
                    "later than their intervals; raise MAXTESTS",
                    static_cast<long long>(wait), slots);
    } else if (w.episode && wait * 2 <= ENGINE_SLOT_WAIT_WARN_SECONDS) {
        w.episode = false;
        w.text.clear();
        lib_message(LIB_INFO, "Due tests no longer wait long for a run slot");
    }
}

const std::string& engine_slot_wait_text() { return watch().text; }

void engine_slot_wait_reset() {
    slot_watch& w = watch();
    w.wait_seconds.store(0);
    w.episode = false;
    w.text.clear();
}

int tst_queue_wait_seconds() { return watch().wait_seconds.load(); }
