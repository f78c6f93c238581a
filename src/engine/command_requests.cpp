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
    if (err) err->clear();
    if (!engine_claim_home(err)) return false;
    tst_engine_prepare();
    // The commands read no statistics: the summary file stays closed.
    tst_set_load_hooks(nullptr, nullptr);
    tst_summary_set_indexed(false);
    tst_load();
    return true;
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
