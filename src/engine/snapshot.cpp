// Copying the tests for readers outside the engine's threads.
#include "engine/snapshot.h"

#include <algorithm>
#include <functional>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {

// Tests copied under one hold of the list lock. A whole list at once held
// the lock for about 100 ms at a million tests, and every worker ending its
// run waited that long.
constexpr int kSnapshotChunk = 4096;
// Copies cut short by a deletion before the whole list is copied at once.
constexpr int kChunkedTries = 3;

test_snapshot copy_test(const test_rec* t, bool with_rows) REQUIRES(mutex_tvtests) {
    test_snapshot s;
    if (with_rows) {
        test_row_state state = tst_row_state(t);
        // Without dependencies a test never waits, also before the engine
        // has looked at it (a command on the store).
        if (t->depends.empty()) state.depends_ok = true;
        s.row = tst_row_texts(state);
    }
    s.id = t->id;
    const test_type* type = tst_type_find(t->type);
    s.type_key = type ? type->key : "";
    s.enabled = t->enabled();
    lib_plain_guard guard(result_text_mutex());
    s.description = var_get(t->vars, "DESCRIPTION");
    s.has_result = t->run_count > 0;
    // A failure leaves its message until the next success, which drops it;
    // Clear Counters leaves it alone.
    s.last_passed = !t->last_error.has_value();
    s.last_run = t->last_run;
    s.last_duration_ms = t->last_duration_ms;
    s.good_recent = t->good_recent;
    s.bad_recent = t->bad_recent;
    s.seq_fail_recent = t->seq_fail_recent;
    s.actioned = t->actioned != 0;
    return s;
}

std::function<void(int)>& between_chunks_hook() {
    static std::function<void(int)> hook;
    return hook;
}

enum class copy_outcome { done, busy, lost_place };

// Copies the list into tests, chunk tests per hold of the list lock (0: all
// in one). Between chunks the copy resumes at the next test by its id; when
// that test was deleted meanwhile the place is lost.
copy_outcome copy_list(std::vector<test_snapshot>& tests, int wait_ms, int chunk, bool with_rows) {
    tests.clear();
    bool started = false;
    int resume_id = 0;
    for (;;) {
        if (started && between_chunks_hook()) between_chunks_hook()(resume_id);
        mutex_guard list(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!list) return copy_outcome::busy;
        const test_rec* t = started ? store_find_locked(resume_id) : store().head;
        if (started && !t) return copy_outcome::lost_place;
        if (!started) tests.reserve(static_cast<size_t>(std::max(0, store().count.load())));
        started = true;
        for (int steps = 0; t && (chunk == 0 || steps < chunk); t = t->next, ++steps) tests.push_back(copy_test(t, with_rows));
        if (!t) return copy_outcome::done;
        resume_id = t->id;
    }
}

}  // namespace

void snapshot_set_between_chunks_hook(std::function<void(int)> hook) { between_chunks_hook() = std::move(hook); }

bool tst_snapshot(engine_snapshot* out, int wait_ms, bool with_rows) {
    tst_store_init();
    copy_outcome outcome = copy_outcome::lost_place;
    for (int tries = 0; outcome == copy_outcome::lost_place && tries < kChunkedTries; ++tries)
        outcome = copy_list(out->tests, wait_ms, kSnapshotChunk, with_rows);
    if (outcome == copy_outcome::lost_place) outcome = copy_list(out->tests, wait_ms, 0, with_rows);
    if (outcome != copy_outcome::done) {
        out->tests.clear();
        return false;
    }
    std::sort(out->tests.begin(), out->tests.end(),
              [](const test_snapshot& a, const test_snapshot& b) { return a.id < b.id; });
    out->running = tst_running_count();
    out->queued = tst_queued_count();
    out->queue_wait_seconds = tst_queue_wait_seconds();
    out->passes = engine().passes;
    return true;
}
