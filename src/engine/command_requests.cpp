// Requests by id from callers that may wait for the tests lock: the control
// channel of a running monitor and the commands that work on the store when
// no monitor runs. Each test's outcome is told back, so that a command can
// say which tests it left alone and why.
#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"
#include "ping/ping.h"

std::vector<id_outcome> tst_apply_ids(id_command command, const std::vector<int>& ids, int wait_ms) {
    tst_store_init();
    std::vector<id_outcome> outcomes(ids.size(), ID_BUSY);
    mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
    if (!guard) return outcomes;
    for (size_t i = 0; i < ids.size(); ++i) {
        test_rec* t = store_find_locked(ids[i]);
        if (!t || t->delete_mark) {
            outcomes[i] = ID_NO_TEST;
            continue;
        }
        bool done = false;
        switch (command) {
            case IDS_ENABLE: done = tst_enable_locked(t, true); break;
            case IDS_DISABLE: done = tst_enable_locked(t, false); break;
            case IDS_DELETE: done = tst_mark_for_delete_locked(t); break;
            case IDS_CLEAR: done = tst_clear_counters_of(t); break;
        }
        outcomes[i] = done ? ID_DONE : ID_ACTIVE;
    }
    return outcomes;
}

bool engine_store_open(std::string* err) {
    // The commands read no statistics and run no test.
    return engine_load_alone(nullptr, err, false);
}

bool engine_store_close(bool save, std::string* err) {
    if (err) err->clear();
    bool saved = true;
    if (save) {
        tst_delete_marked();
        std::string text;
        saved = tst_save(&text);
        if (!saved && err) *err = text;
    }
    tst_summary_flush();
    ping_stop();
    tst_free_all();
    return saved;
}

namespace {

constexpr int kRunPollMs = 20;
// How long a run's look waits for the tests lock before it looks again.
constexpr int LIST_WAIT_MS = 10000;

// Where a run asked of the running engine has got to.
enum class run_state { waiting, ended, gone, not_queued };

// passes_since: the engine's passes since the run was asked for.
run_state look_at_run(int id, int serial, int good, int bad, int64_t passes_since, run_outcome* outcome) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return run_state::waiting;
    test_rec* t = store_find_locked(id);
    if (!t || t->delete_mark) return run_state::gone;
    const int status = t->status;
    if (t->run_serial == serial) {
        // A pass queues a test that asks to run when it may; still idle and
        // asking after two whole passes, it may not (disabled meanwhile,
        // waiting for its dependencies, or the monitor is exiting).
        if (t->run_now && status == TST_IDLE && passes_since >= 2) {
            t->run_now = 0;
            return run_state::not_queued;
        }
        return run_state::waiting;
    }
    if (status == TST_RUNNING || status == TST_QUEUED) return run_state::waiting;
    lib_plain_guard results(result_text_mutex());
    *outcome = t->good_recent > good ? RUN_PASSED : t->bad_recent > bad ? RUN_FAILED : RUN_NO_RESULT;
    return run_state::ended;
}

}  // namespace

run_outcome tst_run_and_wait(int id, std::string* why) {
    tst_store_init();
    int serial = 0, good = 0, bad = 0;
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard) {
            *why = "the monitor is busy; try again";
            return RUN_NO_RESULT;
        }
        test_rec* t = store_find_locked(id);
        if (!t || t->delete_mark) return RUN_NO_TEST;
        if (!t->enabled()) {
            *why = "test " + std::to_string(id) + " is disabled; the monitor runs only enabled tests";
            return RUN_NO_RESULT;
        }
        if (t->status != TST_IDLE) {
            *why = "test " + std::to_string(id) + " is busy";
            return RUN_NO_RESULT;
        }
        serial = t->run_serial;
        {
            lib_plain_guard results(result_text_mutex());
            good = t->good_recent;
            bad = t->bad_recent;
        }
        t->run_now = 1;
    }
    const int64_t passes = engine().passes;
    tst_wake_engine();
    for (;;) {
        if (!engine().thread_running) {
            *why = "the monitor ended before the run";
            return RUN_NO_RESULT;
        }
        run_outcome outcome = RUN_NO_RESULT;
        switch (look_at_run(id, serial, good, bad, engine().passes - passes, &outcome)) {
            case run_state::ended: return outcome;
            case run_state::gone: *why = "test " + std::to_string(id) + " was deleted"; return RUN_NO_RESULT;
            case run_state::not_queued:
                *why = "test " + std::to_string(id) + " could not run: it was disabled, waits for its dependencies, "
                       "or the monitor is exiting";
                return RUN_NO_RESULT;
            case run_state::waiting: break;
        }
        sleep_ms(kRunPollMs);
    }
}
