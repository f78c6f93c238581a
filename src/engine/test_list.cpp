// The test list: creating, cloning, deleting, finding and stepping through
// tests, and each test's row in the main window.
#include "engine/engine_internal.h"
#include "engine/store_internal.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <vector>

lib_mutex* mutex_tvtests = nullptr;

namespace {
constexpr int LIST_WAIT_MS = 10000;
constexpr size_t kLogCapPerRun = 4 * 1024 * 1024;
// A test's own lock is tried only briefly: a running test holds it.
constexpr int TEST_TRY_MS = 1;
}  // namespace

store_state& store() {
    static store_state state;
    return state;
}

void tst_store_init() {
    static std::once_flag once;
    std::call_once(once, [] { mutex_tvtests = MUTEX_NEW("tvtests"); });
}

std::string store_path(const char* file_name) {
    std::string home = cfg_get("HOMEDIR");
    if (home.empty()) home = ".";
    if (home.back() != '/') home += '/';
    return home + file_name;
}

std::unordered_set<int> store_ids() {
    std::unordered_set<int> ids;
    for (test_rec* t = store().head; t; t = t->next) ids.insert(t->id);
    return ids;
}

test_rec* store_find_locked(int id) {
    auto& by_id = store().by_id;
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
}

int store_new_id() {
    store_state& s = store();
    if (s.highest_id < INT_MAX) return ++s.highest_id;
    for (int id = 1; id < INT_MAX; ++id)
        if (!s.by_id.count(id)) return id;
    return 0;
}

void store_drop_missing_depends(test_rec* test, const std::unordered_set<int>& ids) {
    std::erase_if(test->depends, [&ids](int id) { return !ids.count(id); });
}

void store_free_actions(action_rec* a) {
    while (a) {
        action_rec* next = a->next;
        delete a;
        a = next;
    }
}

void store_free_test(test_rec* t) {
    store_free_actions(t->actions);
    delete t->run;
    delete t;
}

bool tst_loading() { return store().loading.load() != 0; }

void tst_set_load_hooks(void (*publish)(test_rec*), void (*loaded)()) {
    store().publish = publish;
    store().loaded = loaded;
}

test_rec* store_make_test(const test_type& type) {
    auto* t = new test_rec;
    var_share(t->vars, tst_default_vars(type.id, true));
    t->lock.make_lazily();
    t->interval = 300;
    t->type = type.id;
    t->script_kind = type.script_kind;
    t->set_enabled(true);
    t->log_enabled = 1;
    t->status = TST_NEW;
    return t;
}

void store_link_locked(test_rec* t) {
    store_state& s = store();
    t->next = s.head;
    s.head = t;
    s.by_id[t->id] = t;
    ++s.count;
}

test_rec* tst_new(int type) {
    const test_type* tt = tst_type_find(type);
    if (!tt) return nullptr;
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return nullptr;
    int id = store_new_id();
    if (id == 0) return nullptr;
    test_rec* t = store_make_test(*tt);
    t->id = id;
    store_link_locked(t);
    return t;
}

test_rec* tst_clone(test_rec* src) {
    // A test marked for deletion is on its way out: it is not copied. The
    // engine sets the mark under the list lock.
    if (!src) return nullptr;
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard || src->delete_mark) return nullptr;
    }
    // The source's variables change while it runs; copy only an idle test.
    mutex_guard src_guard(src->lock, TEST_TRY_MS, __FILE__, __LINE__);
    if (!src_guard) return nullptr;
    test_rec* t = tst_new(src->type);
    if (!t) return nullptr;
    t->interval = src->interval;
    if (src->interval == -1) {
        t->schedule_text = src->schedule_text;
        t->schedule = src->schedule;
    }
    t->set_enabled(src->enabled());
    t->log_enabled = src->log_enabled;
    t->status = TST_IDLE;
    t->last_run = tst_now();
    t->vars = var_copy(src->vars);
    t->actions = tst_actions_copy(src->actions);
    {
        // The clone is in the list already: its row is added in the same
        // hold of the lock as its last fields, before a delete can free it.
        tests_lock_always guard(__FILE__, __LINE__);
        std::unordered_set<int> ids = store_ids();
        for (int id : src->depends)
            if (ids.count(id)) t->depends.push_back(id);
        tst_add_row(t, true);
    }
    src_guard.release();
    tst_wake_engine();
    return t;
}

bool store_unlink_locked(test_rec* test) REQUIRES(mutex_tvtests) {
    store_state& s = store();
    for (test_rec** p = &s.head; *p; p = &(*p)->next) {
        if (*p != test) continue;
        *p = test->next;
        test->next = nullptr;
        s.by_id.erase(test->id);
        --s.count;
        if (!s.head) tst_screen().enable_test_commands(false);
        return true;
    }
    return false;
}

// The lock is taken here or by the caller, as lock_held says; the analysis
// cannot follow a lock chosen at run time, but every path below the guard
// holds mutex_tvtests until the test is unlinked.
void tst_delete(test_rec* test, bool lock_held) NO_THREAD_SAFETY_ANALYSIS {
    if (!test) return;
    mutex_guard guard(lock_held ? nullptr : mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard && !lock_held) return;
    // A test that is not in the list is not ours to free; one that a dialog
    // or a report step holds is freed only once it lets go.
    if (test->editors > 0 || !store_unlink_locked(test)) return;
    guard.release();
    tst_screen().row_remove(test->row);
    store_free_test(test);
}

test_rec* tst_next(test_rec* test) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return nullptr;
    return test ? test->next : store().head;
}

test_rec* tst_find_row(row_handle row) {
    if (row == 0) return nullptr;
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return nullptr;
    for (test_rec* t = store().head; t; t = t->next)
        if (t->row == row) return t;
    return nullptr;
}

test_rec* tst_find(int id) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return nullptr;
    return store_find_locked(id);
}

int tst_count() { return store().count; }

namespace {
// Frees the tests nobody holds (every test with all) and returns how many
// are left.
int free_tests(bool all) {
    std::vector<test_rec*> freed;
    int left = 0;
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard) return tst_count();
        for (test_rec* t = store().head; t;) {
            test_rec* next = t->next;
            if (all || t->editors == 0) {
                store_unlink_locked(t);
                freed.push_back(t);
            } else {
                ++left;
            }
            t = next;
        }
    }
    for (test_rec* t : freed) {
        tst_screen().row_remove(t->row);
        store_free_test(t);
    }
    return left;
}
}  // namespace

int tst_free_all() { return free_tests(false); }

void store_reset_for_tests() {
    tst_store_init();
    free_tests(true);
    // A reset left undone would carry one test's list into the next.
    tests_lock_always guard(__FILE__, __LINE__);
    store_state& s = store();
    s.head = nullptr;
    s.by_id.clear();
    s.count = 0;
    s.highest_id = 0;
    s.loading = 1;
    s.publish = nullptr;
    s.loaded = nullptr;
}

void tst_add_row(test_rec* t, bool select) {
    const test_type* tt = tst_type_find(t->type);
    row_texts texts;
    texts[COL_DESCRIPTION] = var_get(t->vars, "DESCRIPTION");
    texts[COL_TYPE] = tt ? tt->name : "";
    texts[COL_LAST_TESTED] = "Never";
    texts[COL_PASSED] = "0";
    texts[COL_FAILED] = "0";
    texts[COL_HOST] = var_get(t->vars, "HOST") + ":" + var_get(t->vars, "PORT");
    screen& scr = tst_screen();
    // The row handle is read by the engine thread under the list lock.
    tests_lock_always guard(__FILE__, __LINE__);
    std::optional<test_row_state> state;
    if (scr.wants_row_state()) state = tst_row_state(t);
    t->row = scr.row_add(texts, t->enabled(), t->id, select && !tst_loading(), state ? &*state : nullptr);
}

namespace {

int log_line(test_rec* test, const char* fmt, va_list args) {
    const bool live = test->live_log != 0;
    if (live) tst_live_log_catch_up(test);
    int n = log_vwrite(test->log_file, live, fmt, args);
    if (live) tst_log_flush(test);
    test->log_bytes += static_cast<size_t>(std::max(n, 0));
    // A server that never stops sending must not fill the disk: past the
    // cap the rest of this run is not logged.
    if (!test->log_capped && test->log_bytes > kLogCapPerRun && test->log_file) {
        test->log_capped = 1;
        log_write(test->log_file, test->live_log != 0,
                  "%d: The log of this run reached %zu bytes; its further lines are not written\n", test->id,
                  kLogCapPerRun);
    }
    return n;
}

}  // namespace

void tst_log_flush(test_rec* test) {
    if (test && test->log_file) test->log_file->flush();
}

int tst_log(test_rec* test, const char* fmt, ...) {
    if (!test || test->log_capped) return 0;
    va_list args;
    va_start(args, fmt);
    int n = log_line(test, fmt, args);
    va_end(args);
    return n;
}

int tst_log_result(test_rec* test, const char* fmt, ...) {
    if (!test) return 0;
    va_list args;
    va_start(args, fmt);
    int n = log_line(test, fmt, args);
    va_end(args);
    return n;
}
