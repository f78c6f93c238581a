// The test list's rows: refresh requests, the row cells built from a test,
// and the test count in the status bar.
#include <atomic>
#include <mutex>

#include "engine/results_internal.h"
#include "engine/store_internal.h"

#include <vector>

lib_mutex* mutex_redraw = nullptr;

namespace {

constexpr int kRedrawWaitMs = 100;
constexpr int kListWaitMs = 10000;

// Some row asked to be refreshed (or kept its request while out of view):
// without one, a refresh that is not full has nothing to do.
std::atomic<bool> redraw_pending{true};

// The ids of the tests that asked for a redraw since the last refresh, in the
// order they asked (an id may repeat), so that a refresh visits them and not
// the whole list. Under mutex_redraw.
std::vector<int> redraw_ids;
// Some ids could not be put back (the lock or memory failed): the next
// refresh looks at every test's flag instead.
std::atomic<bool> redraw_ids_lost{false};

// text's first max characters into cell, reusing its storage.
void put_cut(std::string& cell, const std::string& text, size_t max) { cell.assign(text, 0, max); }

const char* status_text(int status) {
    switch (status) {
        case TST_RUNNING: return "Running";
        case TST_DISABLED: return "Disabled";
        case TST_QUEUED: return "Queued";
        default: return "";
    }
}


// Tells the screen the row changed, with the state it colours by when it
// wants it. Not under the result lock, which the copy takes.
void updated(screen& scr, test_rec* test) {
    if (!scr.wants_row_state()) {
        scr.row_updated(test->row, nullptr);
        return;
    }
    const test_row_state state = tst_row_state(test);
    scr.row_updated(test->row, &state);
}
}  // namespace

row_texts tst_row_texts(const test_row_state& v) {
    row_texts texts;
    const test_type* type = tst_type_find(v.type);
    put_cut(texts[COL_DESCRIPTION], v.description, 1023);
    texts[COL_TYPE] = type ? type->name : "";
    const int status = !v.enabled && v.status == TST_IDLE ? TST_DISABLED : v.status;
    texts[COL_STATUS] = v.depends_ok ? status_text(status) : "Dependent";
    texts[COL_LAST_TESTED] = v.run_count == 0 ? std::string("Never") : cfg_date_text(v.last_run);
    texts[COL_PASSED] = std::to_string(v.good_recent);
    texts[COL_FAILED] = std::to_string(v.bad_recent);
    std::string& host = texts[COL_HOST];
    if (v.script_kind == 0) {
        host.reserve(v.host.size() + 1 + v.port.size());
        host.append(v.host).append(1, ':').append(v.port);
        if (host.size() > 255) host.resize(255);
    } else {
        put_cut(host, v.host, 255);
    }
    if (v.last_error && v.seq_fail_recent > 0) texts[COL_LAST_RESULT] = *v.last_error;
    else if (v.run_count > 0) texts[COL_LAST_RESULT] = "Passed";
    return texts;
}

void tst_rows_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!mutex_redraw) mutex_redraw = MUTEX_NEW("redraw");
    });
}

void tst_request_redraw(test_rec* test) {
    if (!test) return;
    tst_rows_init();
    mutex_guard guard(mutex_redraw, kRedrawWaitMs, __FILE__, __LINE__);
    if (guard) {
        // Every request is noted, even when the flag is set already: the
        // id may have been dropped (a test not yet in the list when it asked).
        try {
            redraw_ids.push_back(test->id);
        } catch (const std::bad_alloc&) {
            redraw_ids_lost = true;
        }
        test->redraw = 1;
        redraw_pending = true;
    }
}

void tst_build_row(test_rec* test) {
    if (!test || test->row == 0) return;
    screen& scr = tst_screen();
    const row_handle row = test->row;
    // Only what changed is written; the row's colour comes from its test's
    // state, so the screen repaints the row once at the end.
    auto put = [&](int column, const std::string& text) {
        if (scr.row_text(row, column) != text) scr.row_set_text(row, column, text);
    };

    if (scr.row_checked(row) != test->enabled()) scr.row_set_checked(row, test->enabled());
    // A running test's worker changes its variables and counters under the
    // test's lock: while it holds it only Status is rewritten, and the run
    // asks for a full refresh when it ends. A lock not made yet was never
    // held and is not made for this: a list of tests that never ran keeps
    // none (what is read below is shared under the result lock as well).
    // The lock is only tried, never waited for: a run holds it throughout,
    // and this is done under the list lock, which every ending run needs.
    lib_mutex* const made = test->lock.made();
    mutex_guard own(made, 0, __FILE__, __LINE__);
    if (!own && made) {
        put(COL_STATUS, tst_depends_ok(test) ? status_text(test->status) : "Dependent");
        updated(scr, test);
        // Held by something other than a run (an edit being applied): the
        // whole row is built again at a later pass.
        if (test->status != TST_RUNNING) tst_request_redraw(test);
        return;
    }
    if (!test->enabled() && test->status == TST_IDLE) test->status = TST_DISABLED;
    // The row shows the dependency state as it is now; the screen is handed
    // the state as the copy took it.
    test_row_state v = tst_row_state(test);
    const bool copied_depends_ok = v.depends_ok;
    v.depends_ok = tst_depends_ok(test);
    const row_texts texts = tst_row_texts(v);
    v.depends_ok = copied_depends_ok;
    for (int column : {COL_DESCRIPTION, COL_STATUS, COL_LAST_TESTED, COL_PASSED, COL_FAILED, COL_HOST, COL_LAST_RESULT})
        put(column, texts[column]);
    scr.row_updated(row, scr.wants_row_state() ? &v : nullptr);
}

void tst_refresh_rows(bool full) {
    tst_rows_init();
    tst_store_init();
    if (!full && !redraw_pending.exchange(false)) return;
    mutex_guard list(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
    if (!list) {
        redraw_pending = true;
        return;
    }
    screen& scr = tst_screen();
    if (full) {
        for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) {
            {
                mutex_guard guard(mutex_redraw, kRedrawWaitMs, __FILE__, __LINE__);
                // A row out of view keeps its request until it is scrolled back.
                if (guard && t->redraw && scr.row_visible(t->row)) t->redraw = 0;
            }
            tst_build_row(t);
        }
        return;
    }
    // Only the tests that asked: a busy monitor of many tests would otherwise
    // walk them all at every pass.
    std::vector<int> asked;
    {
        mutex_guard guard(mutex_redraw, kRedrawWaitMs, __FILE__, __LINE__);
        if (!guard) {
            redraw_pending = true;
            return;
        }
        asked.swap(redraw_ids);
    }
    if (redraw_ids_lost.exchange(false)) {
        asked.clear();
        for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) asked.push_back(t->id);
    }
    std::vector<int> kept;
    for (int id : asked) {
        test_rec* t = store_find_locked(id);
        if (!t) continue;  // deleted since it asked
        bool refresh = false;
        {
            mutex_guard guard(mutex_redraw, kRedrawWaitMs, __FILE__, __LINE__);
            if (!guard || (t->redraw && !scr.row_visible(t->row))) {
                kept.push_back(id);  // out of view: kept until it is scrolled back
            } else if (t->redraw) {
                t->redraw = 0;
                refresh = true;
            }
        }
        if (refresh) tst_build_row(t);
    }
    if (kept.empty()) return;
    redraw_pending = true;
    mutex_guard guard(mutex_redraw, kRedrawWaitMs, __FILE__, __LINE__);
    if (guard) redraw_ids.insert(redraw_ids.end(), kept.begin(), kept.end());
    else redraw_ids_lost = true;
}

void tst_show_count() {
    char text[64];
    snprintf(text, sizeof text, "%d Tests %d Active", tst_count(), tst_running_count());
    screen& scr = tst_screen();
    if (scr.status_text(PANEL_COUNT) != text) scr.set_status_text(PANEL_COUNT, text);
}
