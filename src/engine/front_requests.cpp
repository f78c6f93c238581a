// What front ends ask by id: done at once when the tests lock is free within
// a few milliseconds, otherwise handed to the engine's next pass, so that a
// window's thread never waits on the engine.
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {

// One call a front end could not make at once.
struct posted_request {
    enum kind { END_EDIT, GATEWAY, LIVE_LOG, CLONE, ORDERS, DELETE, CLEAR } what = END_EDIT;
    int id = 0;
    bool on = false;      // END_EDIT: applied; GATEWAY, LIVE_LOG: the new state
    bool is_new = false;  // END_EDIT: the edit's test was new
    std::vector<std::pair<row_handle, int>> orders;
    std::vector<int> ids;  // DELETE, CLEAR
};

lib_plain_mutex posted_lock;
std::vector<posted_request>& posted() REQUIRES(posted_lock) {
    static std::vector<posted_request> list;
    return list;
}

void set_orders_locked(const std::vector<std::pair<row_handle, int>>& orders) REQUIRES(mutex_tvtests) {
    std::unordered_map<row_handle, int> by_row(orders.begin(), orders.end());
    lib_plain_guard results(result_text_mutex());
    for (test_rec* t = store().head; t; t = t->next) {
        auto it = by_row.find(t->row);
        if (it != by_row.end()) t->order = it->second;
    }
}

// Marks each listed test for deletion, or clears its counters; a running
// test (its worker holds its lock) is skipped.
void apply_to_ids(const posted_request& r) REQUIRES(mutex_tvtests) {
    for (int id : r.ids) {
        test_rec* t = store_find_locked(id);
        if (!t) continue;
        if (r.what == posted_request::DELETE) tst_mark_for_delete_locked(t);
        else tst_clear_counters_of(t);
    }
}

void apply(const posted_request& r) REQUIRES(mutex_tvtests) {
    if (r.what == posted_request::ORDERS) {
        set_orders_locked(r.orders);
        return;
    }
    if (r.what == posted_request::DELETE || r.what == posted_request::CLEAR) {
        apply_to_ids(r);
        return;
    }
    test_rec* t = store_find_locked(r.id);
    if (!t) return;
    switch (r.what) {
        case posted_request::END_EDIT:
            tst_edit_end_locked(t, r.on, r.is_new);
            break;
        case posted_request::GATEWAY:
            t->gateway = r.on ? 1 : 0;
            break;
        case posted_request::LIVE_LOG:
            t->live_log = r.on ? 1 : 0;
            break;
        case posted_request::CLONE:
            tst_clone(t);  // refuses a running test or one marked for deletion
            tst_wake_engine();
            break;
        case posted_request::ORDERS:
        case posted_request::DELETE:
        case posted_request::CLEAR:
            break;
    }
}

// Hands r to the engine's next pass; true. With only_behind, only when
// other requests already wait (false otherwise), so that r keeps its place
// behind them.
bool post(posted_request& r, bool only_behind) {
    {
        lib_plain_guard g(posted_lock);
        if (only_behind && posted().empty()) return false;
        posted().push_back(std::move(r));
    }
    tst_wake_engine();
    return true;
}

// Does r now when the tests lock comes within TST_FRONT_WAIT_MS; otherwise
// the engine does it at its next pass, in the order the requests came.
void apply_or_post(posted_request r) {
    tst_store_init();
    if (post(r, true)) return;
    {
        mutex_guard guard(mutex_tvtests, TST_FRONT_WAIT_MS, __FILE__, __LINE__);
        if (guard) {
            apply(r);
            return;
        }
    }
    post(r, false);
}

}  // namespace

void tst_run_posted() {
    {
        lib_plain_guard g(posted_lock);
        if (posted().empty()) return;
    }
    // Taken under the tests lock, so that whoever sees the queue empty and
    // then takes the lock finds every request done.
    tests_lock_always guard(__FILE__, __LINE__);
    std::vector<posted_request> list;
    {
        lib_plain_guard g(posted_lock);
        list.swap(posted());
    }
    for (const posted_request& r : list) apply(r);
}

void tst_edit_end(const test_edit& edit, bool applied) {
    if (edit.id == 0) return;
    posted_request r;
    r.what = posted_request::END_EDIT;
    r.id = edit.id;
    r.on = applied;
    r.is_new = edit.is_new;
    apply_or_post(std::move(r));
}

void tst_set_gateway_id(int id, bool on) {
    posted_request r;
    r.what = posted_request::GATEWAY;
    r.id = id;
    r.on = on;
    apply_or_post(std::move(r));
}

void tst_set_live_log(int id, bool on, int64_t shown_to) {
    // Noted before the request can apply: the run's first live line looks for it.
    tst_note_live_start(id, on ? shown_to : -1);
    posted_request r;
    r.what = posted_request::LIVE_LOG;
    r.id = id;
    r.on = on;
    apply_or_post(std::move(r));
}

void tst_request_clone(int id) {
    if (id == 0) return;
    posted_request r;
    r.what = posted_request::CLONE;
    r.id = id;
    // Always at the engine's pass: the copy waits there for the tests lock
    // however long a walk holds it, and the click never does.
    post(r, false);
}

void tst_set_orders(const std::vector<std::pair<row_handle, int>>& orders) {
    posted_request r;
    r.what = posted_request::ORDERS;
    r.orders = orders;
    apply_or_post(std::move(r));
}

bool tst_depends_choices(int id, std::vector<depends_choice>* others, std::vector<int>* depends, bool* gateway,
                         int wait_ms) {
    tst_store_init();
    {
        mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!guard) return false;
        for (test_rec* t = store().head; t; t = t->next) {
            if (t->id == id) {
                if (depends) *depends = t->depends;
                if (gateway) *gateway = t->gateway != 0;
                continue;
            }
            if (!others) continue;
            depends_choice c;
            c.id = t->id;
            c.depends = t->depends;
            // The description is the worker's to change, under the result lock.
            {
                lib_plain_guard results(result_text_mutex());
                c.description = var_get(t->vars, "DESCRIPTION");
            }
            others->push_back(std::move(c));
        }
    }
    return true;
}

std::string tst_log_path_id(int id) { return id > 0 ? tst_log_path_gen(id, 0) : std::string(); }

void tst_request_delete(const std::vector<int>& ids) {
    posted_request r;
    r.what = posted_request::DELETE;
    r.ids = ids;
    apply_or_post(std::move(r));
    // On disk at the next pass, which applies a posted delete first.
    tst_request_commit(ids);
}

void tst_request_clear_counters(const std::vector<int>& ids) {
    posted_request r;
    r.what = posted_request::CLEAR;
    r.ids = ids;
    apply_or_post(std::move(r));
}

namespace {
// The commits asked for and not yet made; tickets count them.
struct commit_queue {
    std::vector<int> ids GUARDED_BY(lock);
    uint64_t asked GUARDED_BY(lock) = 0;
    std::atomic<uint64_t> done{0};
    lib_plain_mutex lock;
};
commit_queue& commits() {
    static commit_queue q;
    return q;
}
}  // namespace

uint64_t tst_request_commit(const std::vector<int>& ids) {
    commit_queue& q = commits();
    uint64_t ticket;
    {
        lib_plain_guard g(q.lock);
        q.ids.insert(q.ids.end(), ids.begin(), ids.end());
        ticket = ++q.asked;
    }
    tst_wake_engine();
    return ticket;
}

bool tst_commit_done(uint64_t ticket) { return commits().done.load() >= ticket; }

void tst_run_commits() {
    commit_queue& q = commits();
    std::vector<int> ids;
    uint64_t asked;
    {
        lib_plain_guard g(q.lock);
        if (q.asked == q.done.load()) return;
        ids.swap(q.ids);
        asked = q.asked;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string err;
    if (!tst_commit_ids(ids, &err)) tst_screen().message_box(SAVE_ERROR_TITLE, err);
    q.done = asked;
}

bool tst_posted_pending() {
    lib_plain_guard g(posted_lock);
    return !posted().empty();
}

void tst_request_refresh_all() { engine().req_refresh = 1; }

void tst_request_save() {
    ++engine().req_save;
    tst_wake_engine();
}
