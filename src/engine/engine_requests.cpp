// Requests that the user interface posts and the engine applies at its next
// pass, and the deletion of marked tests.
#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/store_internal.h"

namespace {
constexpr int LIST_WAIT_MS = 10000;
// A running test holds its own lock: trying it briefly skips running tests.
constexpr int TEST_TRY_MS = 1;

bool selected(test_rec* t) { return tst_screen().row_selected(t->row); }
}  // namespace

void tst_request_run_all() {
    engine_state& e = engine();
    if (e.disable_all != 0) return;
    e.req_run_all = 1;
}

void tst_request_run_selected(int live) {
    engine_state& e = engine();
    if (e.disable_all != 0) return;
    e.req_live = live;
    e.req_run_selected = 1;
}

void tst_request_enable(bool on) { engine().req_enable = on ? 1 : -1; }

void tst_request_stats() { engine().req_stats = 1; }

bool tst_requests_pending() {
    engine_state& e = engine();
    return e.req_run_selected != 0 || e.req_enable != 0;
}

bool tst_any_selected_enabled() {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return false;
    for (test_rec* t = store().head; t; t = t->next)
        if (t->enabled() && selected(t)) return true;
    return false;
}

void tst_mark_runs(bool selected_only, int live) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return;
    for (test_rec* t = store().head; t; t = t->next) {
        mutex_guard own(t->lock, TEST_TRY_MS, __FILE__, __LINE__);
        if (!own) continue;
        if (!t->enabled() || t->status != TST_IDLE) continue;
        if (selected_only && !selected(t)) continue;
        t->live_log = selected_only ? live : 0;
        t->run_now = 1;
    }
}

bool tst_enable_locked(test_rec* t, bool on) {
    mutex_guard own(t->lock, TEST_TRY_MS, __FILE__, __LINE__);
    if (!own) return false;
    if (on || t->enabled()) {
        // A queued or running test keeps its bit until it is idle again.
        if (t->status != TST_IDLE && t->status != TST_DISABLED) return false;
        t->status = TST_IDLE;
        t->set_enabled(on);
        tst_request_redraw(t);
    }
    return true;
}

void tst_apply_enable(int request) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return;
    for (test_rec* t = store().head; t; t = t->next)
        if (selected(t)) tst_enable_locked(t, request > 0);
    tst_screen().set_enabled_state(tst_any_selected_enabled());
}

bool tst_mark_for_delete_locked(test_rec* t) {
    mutex_guard own(t->lock, TEST_TRY_MS, __FILE__, __LINE__);
    // A run that has just released its lock is still running until the
    // engine has seen it end.
    if (!own || t->status == TST_RUNNING) return false;
    t->delete_mark = 1;
    engine().req_delete = 1;
    tst_wake_engine();
    return true;
}

void tst_mark_delete() {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return;
    for (test_rec* t = store().head; t; t = t->next)
        if (selected(t)) tst_mark_for_delete_locked(t);
}

bool tst_request_delete(int id) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return false;
    test_rec* t = store_find_locked(id);
    return t && tst_mark_for_delete_locked(t);
}

void tst_free_unlinked(const std::vector<test_rec*>& unlinked) {
    for (test_rec* t : unlinked) {
        tst_screen().row_remove(t->row);
        tst_remove_logs(t->id);
        store_free_test(t);
    }
}

void tst_delete_marked() {
    std::vector<test_rec*> unlinked;
    bool deferred = false;
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard) {
            engine().req_delete = 1;  // try again next pass
            return;
        }
        // Found marked, free and taken out of the list in this one hold of
        // the lock: once the lock goes, no report step or dialog can find
        // the test and pin it.
        std::unordered_set<int> ids;
        for (test_rec* t = store().head; t;) {
            test_rec* next = t->next;
            if (t->delete_mark) {
                if (t->status == TST_RUNNING || t->editors > 0) {
                    deferred = true;  // deleted once its run has ended or its holder let go
                } else {
                    engine_release_run(t);
                    store_unlink_locked(t);
                    ids.insert(t->id);
                    unlinked.push_back(t);
                }
            }
            t = next;
        }
        if (!ids.empty())
            for (test_rec* t = store().head; t; t = t->next)
                std::erase_if(t->depends, [&ids](int id) { return ids.count(id) != 0; });
    }
    engine_test_hook("delete-collected");
    tst_free_unlinked(unlinked);
    if (deferred) engine().req_delete = 1;
    // A pass that only waits for a running test has nothing to trim.
    if (!unlinked.empty() || !deferred) tst_summary_trim();
}
