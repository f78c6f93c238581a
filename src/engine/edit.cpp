// Editing a test through a working copy: opening it for a dialog (and
// pinning it against deletion), applying the dialog's OK, and letting go.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {
// OK waits this long for a run that holds the test's lock.
constexpr int kApplyWaitMs = 5000;
constexpr int kMinInterval = 60;
}  // namespace

test_edit::~test_edit() { tst_actions_free(actions); }

action_rec* tst_actions_copy(const action_rec* actions) {
    action_rec* head = nullptr;
    action_rec** tail = &head;
    for (const action_rec* a = actions; a; a = a->next) {
        auto* c = new action_rec;
        c->action = a->action;
        c->after = a->after;
        c->enabled = a->enabled;
        c->repeat_every = a->repeat_every;
        c->repeat = a->repeat;
        c->notify_success = a->notify_success;
        c->vars = var_copy(a->vars);
        *tail = c;
        tail = &c->next;
    }
    return head;
}

void tst_actions_free(action_rec* actions) { store_free_actions(actions); }

namespace {
// Pins test and fills edit; false for a test marked for deletion. Caller
// holds mutex_tvtests.
bool open_locked(test_rec* test, test_edit* edit) REQUIRES(mutex_tvtests) {
    if (test->delete_mark) return false;
    ++test->editors;
    edit->id = test->id;
    edit->type = test->type;
    edit->script_kind = test->script_kind;
    edit->is_new = test->status == TST_NEW;
    edit->enabled = test->enabled();
    edit->interval = test->interval;
    edit->pending_depends = test->depends;
    edit->pending_valid = false;
    return true;
}

// The copies a pinned test's dialog edits. The worker of a running test
// changes its variables and actions' values under the result lock.
void copy_for_edit(test_rec* test, test_edit* edit) {
    lib_plain_guard results(result_text_mutex());
    edit->vars = var_copy(test->vars);
    edit->opened = var_copy(test->vars);
    tst_actions_free(edit->actions);
    edit->actions = tst_actions_copy(test->actions);
}
}  // namespace

bool tst_edit_open(test_rec* test, test_edit* edit) {
    if (!test || !edit) return false;
    {
        tests_lock_always guard(__FILE__, __LINE__);
        if (store_find_locked(test->id) != test || !open_locked(test, edit)) return false;
    }
    copy_for_edit(test, edit);
    return true;
}

edit_open_result tst_edit_begin(int id, bool refuse_active, test_edit* edit, int wait_ms) {
    if (!edit || id == 0) return OPEN_NONE;
    tst_store_init();
    test_rec* test = nullptr;
    {
        mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!guard) return OPEN_BUSY;
        test = store_find_locked(id);
        if (!test) return OPEN_NONE;
        if (refuse_active && (test->status == TST_RUNNING || test->status == TST_QUEUED)) return OPEN_ACTIVE;
        if (!open_locked(test, edit)) return OPEN_NONE;
    }
    copy_for_edit(test, edit);
    return OPEN_PINNED;
}

edit_open_result tst_edit_begin_new(int type, test_edit* edit, int wait_ms) {
    if (!edit || !tst_type_find(type)) return OPEN_NONE;
    tst_store_init();
    test_rec* test = nullptr;
    {
        mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!guard) return OPEN_BUSY;
        test = tst_new(type);
        if (!test) return OPEN_NONE;
        tst_add_row(test, true);
        open_locked(test, edit);
    }
    copy_for_edit(test, edit);
    return OPEN_PINNED;
}

namespace {
// OK's changes that belong to the result lock. The caller holds the test's
// own lock, so no run is in progress.
void apply_owned(test_rec* test, test_edit& edit) {
    lib_plain_guard results(result_text_mutex());
    test->set_enabled(edit.enabled);
    for (const var_entry* e = edit.vars.head; e; e = e->next) {
        const var_entry* before = var_find(edit.opened, e->name);
        if (before && before->value == e->value) continue;
        var_set(test->vars, e->name, e->value, 1);
    }
    if (edit.interval >= 0) test->interval = std::max(edit.interval, kMinInterval);
    store_free_actions(test->actions);
    test->actions = edit.actions;
    edit.actions = nullptr;
}

// OK's changes that belong to the list lock. A new test becomes an ordinary
// one; a queued one is scheduled again. (A run that has just let go of the
// test's lock ends its status itself.) The dependencies belong to the list
// lock: the engine reads them under it, and a delete removes ids from them
// under it.
void apply_listed(test_rec* test, test_edit& edit) REQUIRES(mutex_tvtests) {
    if (edit.pending_valid) {
        test->depends = edit.pending_depends;
        std::unordered_set<int> ids = store_ids();
        store_drop_missing_depends(test, ids);
    }
    if (test->status != TST_RUNNING) test->status = TST_IDLE;
    test->queue_pos = 0;
    edit.pending_valid = false;
    edit.is_new = false;
    edit.opened = var_copy(edit.vars);
}
}  // namespace

edit_result tst_edit_apply(test_rec* test, test_edit& edit, std::string* err) {
    if (!test) return EDIT_BUSY;
    mutex_guard own(test->lock, kApplyWaitMs, __FILE__, __LINE__);
    if (!own) return EDIT_BUSY;
    apply_owned(test, edit);
    {
        tests_lock_always guard(__FILE__, __LINE__);
        apply_listed(test, edit);
    }
    own.release();
    tst_request_redraw(test);
    tst_wake_engine();  // its interval or enabled bit may have made it due
    return tst_save(err) ? EDIT_APPLIED : EDIT_SAVE_FAILED;
}

bool tst_edit_prepare_new(int type, test_edit* edit) {
    const test_type* tt = tst_type_find(type);
    if (!edit || !tt) return false;
    // As tst_new makes a test, without making one.
    std::unique_ptr<test_rec> model(store_make_test(*tt));
    edit->id = 0;
    edit->type = model->type;
    edit->script_kind = model->script_kind;
    edit->is_new = true;
    edit->enabled = model->enabled();
    edit->interval = model->interval;
    edit->vars = var_copy(model->vars);
    edit->opened = var_copy(model->vars);
    tst_actions_free(edit->actions);
    edit->actions = nullptr;
    edit->pending_depends.clear();
    edit->pending_valid = false;
    return true;
}

edit_result tst_edit_add(test_edit& edit, int wait_ms) {
    const test_type* tt = tst_type_find(edit.type);
    if (!tt || edit.id != 0) return EDIT_BUSY;
    tst_store_init();
    // Built whole before anyone can see it: a test that is refused, or that
    // waits for the lock, has never been in the list, on the screen or in
    // a save.
    std::unique_ptr<test_rec> made(store_make_test(*tt));
    apply_owned(made.get(), edit);
    mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
    if (!guard) return EDIT_BUSY;
    const int id = store_new_id();
    if (id == 0) return EDIT_BUSY;
    test_rec* t = made.release();
    t->id = id;
    store_link_locked(t);
    apply_listed(t, edit);
    edit.id = id;
    tst_add_row(t, false);
    guard.release();
    tst_wake_engine();
    tst_request_save();
    return EDIT_APPLIED;
}

edit_result tst_edit_commit(test_edit& edit, int wait_ms) {
    tst_store_init();
    mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
    if (!guard) return EDIT_BUSY;
    // The dialog's pin keeps the test in the list.
    test_rec* test = store_find_locked(edit.id);
    if (!test) return EDIT_BUSY;
    // Under the list lock a test's own lock is only tried.
    mutex_guard own(test->lock, wait_ms, __FILE__, __LINE__);
    if (!own) return EDIT_BUSY;
    apply_owned(test, edit);
    apply_listed(test, edit);
    own.release();
    guard.release();
    tst_request_redraw(test);
    tst_wake_engine();
    tst_request_save();
    return EDIT_APPLIED;
}

void tst_edit_close(test_rec* test, const test_edit& edit, bool applied) {
    if (!test) return;
    tests_lock_always guard(__FILE__, __LINE__);
    tst_edit_end_locked(test, applied, edit.is_new);
}

void tst_edit_end_locked(test_rec* test, bool applied, bool is_new) {
    if (test->editors > 0) --test->editors;
    // A new test that was never applied goes; like any deletion it is freed
    // by the engine thread once nobody holds it, and from now on nobody may
    // pin it.
    if (!applied && is_new && test->status == TST_NEW) {
        test->delete_mark = 1;
        engine().req_delete = 1;
        tst_wake_engine();
    }
}

bool tst_edit_pinned(const test_rec* test) { return test && test->editors > 0; }

void tst_set_gateway(test_rec* test, bool on) {
    if (!test) return;
    tests_lock_always guard(__FILE__, __LINE__);
    test->gateway = on ? 1 : 0;
}
