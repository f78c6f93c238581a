// Copying the tests for readers outside the engine's threads.
#include "engine/snapshot.h"

#include <algorithm>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

bool tst_snapshot(engine_snapshot* out, int wait_ms) {
    out->tests.clear();
    tst_store_init();
    {
        mutex_guard list(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!list) return false;
        out->tests.reserve(static_cast<size_t>(std::max(0, store().count.load())));
        for (test_rec* t = store().head; t; t = t->next) {
            test_snapshot s;
            s.id = t->id;
            const test_type* type = tst_type_find(t->type);
            s.type_key = type ? type->key : "";
            s.enabled = t->enabled();
            {
                std::lock_guard<std::mutex> guard(result_text_mutex());
                s.description = var_get(t->vars, "DESCRIPTION");
                s.has_result = t->run_count > 0;
                // A failure leaves its message until the next success, which
                // drops it; Clear Counters leaves it alone.
                s.last_passed = !t->last_error.has_value();
                s.last_run = t->last_run;
                s.last_duration_ms = t->last_duration_ms;
                s.good_recent = t->good_recent;
                s.bad_recent = t->bad_recent;
                s.seq_fail_recent = t->seq_fail_recent;
                s.actioned = t->actioned != 0;
            }
            out->tests.push_back(std::move(s));
        }
    }
    std::sort(out->tests.begin(), out->tests.end(),
              [](const test_snapshot& a, const test_snapshot& b) { return a.id < b.id; });
    out->running = tst_running_count();
    out->queued = tst_queued_count();
    out->passes = engine().passes;
    return true;
}
