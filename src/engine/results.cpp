// Recording a test's result: counters, the summary record, the published
// statistics variables and the firing of the test's actions.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/results_internal.h"

namespace {

// More failure times than this are never shown; the cap keeps a damaged
// setting from asking for an enormous table.
constexpr int kMaxFailRecords = 1000;

std::string percent(int64_t part, int64_t whole) {
    if (part <= 0 || whole <= 0) return "0%";
    return std::to_string(static_cast<int>(100 * part / whole)) + "%";
}

// Whether action fires for this result. ended is the failure streak that a
// success has just ended; seq the current streak after a failure.
bool fires(const action_rec* a, bool success, int ended, int seq) {
    if (!a->enabled) return false;
    // A success fires only when it ends a streak; with "Run after" 0 the
    // plain rule would notify "succeeded" on every run without any failure.
    if (success) return a->notify_success && ended > 0 && ended >= a->after;
    if (seq == a->after) return true;
    // repeat_every is kept positive by the store; a 0 must not divide.
    return seq > a->after && a->repeat && a->repeat_every > 0 && (seq - a->after) % a->repeat_every == 0;
}

void run_action(test_rec* test, action_rec* a) {
    switch (a->action) {
        case 0: tst_action_totop(test, a); break;
        case 1: tst_action_sound(test, a); break;
        case 2: tst_action_email(test, a); break;
        case 3: tst_action_exec(test, a); break;
        default: break;  // a kind this program does not know: nothing to call
    }
}

}  // namespace

constinit lib_plain_mutex result_text_lock;

lib_plain_mutex& result_text_mutex() { return result_text_lock; }

std::optional<std::string> result_last_error(const test_rec* test) {
    lib_plain_guard guard(result_text_mutex());
    return test->last_error;
}

void result_set(var_list& list, const std::string& name, const std::string& value, int raw) {
    // var_set leaves an unchanged entry's flag alone; a computed value must
    // never reach the store whatever flag the entry had.
    if (var_entry* e = var_set(list, name, value, raw)) e->default_flag = 1;
}

test_row_state tst_row_state(const test_rec* test) {
    test_row_state v;
    if (!test) return v;
    lib_plain_guard guard(result_text_mutex());
    v.id = test->id;
    v.type = test->type;
    v.script_kind = test->script_kind;
    v.status = test->status;
    v.enabled = test->enabled();
    v.depends_ok = test->depends_ok != 0;
    v.interval = test->interval;
    v.order = test->order;
    v.description = var_get(test->vars, "DESCRIPTION");
    v.host = var_get(test->vars, "HOST");
    v.port = var_get(test->vars, "PORT");
    v.good_recent = test->good_recent;
    v.bad_recent = test->bad_recent;
    v.seq_fail_recent = test->seq_fail_recent;
    v.run_count = test->run_count;
    v.actioned = test->actioned != 0;
    v.last_run = test->last_run;
    v.last_failure = test->last_failure;
    v.last_error = test->last_error;
    return v;
}

int result_fail_count() { return std::clamp(cfg_get_int("FAILRECORDCNT"), 0, kMaxFailRecords); }

namespace {

// Sets the statistics variables; with only_first, only when nothing has set
// them since the caller looked (a worker's result is newer than this scan).
void publish_stats(test_rec* test, bool only_first) {
    const int n = result_fail_count();
    summary_stats st{};
    std::vector<time32> fails(static_cast<size_t>(n) + 1, 0);
    if (!tst_summary_scan(test->id, &st, n, fails.data(), nullptr)) st = summary_stats{};

    // The values are formed first and set in one step under the result lock,
    // so that another thread copying this test's variables (a report or a
    // notification stepping through the tests) never sees the list in change.
    struct published {
        std::string name, value;
        int raw;
    };
    std::vector<published> v;
    auto put = [&v](std::string name, std::string value, int raw = 0) {
        v.push_back({std::move(name), std::move(value), raw});
    };
    put("GOOD", std::to_string(st.successes));
    put("GOODRECENT", std::to_string(test->good_recent));
    put("BAD", std::to_string(st.failures));
    put("BADRECENT", std::to_string(test->bad_recent));
    put("SEQFAILURE", std::to_string(st.seq_failures));
    put("SEQFAILURERECENT", std::to_string(test->seq_fail_recent));
    put("DELAYMIN", std::to_string(st.delay_min));
    put("DELAYMAX", std::to_string(st.delay_max));
    put("DELAYAVG", std::to_string(st.delay_avg));
    put("UPTIME", std::to_string(st.successes > 0 ? st.uptime : 0) + "%");
    put("UPTIMERECENT", percent(test->good_recent, static_cast<int64_t>(test->good_recent) + test->bad_recent));
    // The scan leaves only as many failure times as it found in the period.
    for (int i = n; i >= 1; --i) {
        std::string text = i <= st.failures ? cfg_date_text(fails[i - 1]) : "No record";
        put("LAST_" + std::to_string(i), text, 1);
    }
    put("LASTRUN", cfg_date_text(test->last_run), 1);
    if (st.streak_end != 0 && st.streak_start != 0) {
        put("LASTRESTORED", std::to_string(st.streak_end));
        put("LASTDOWNTIME", std::to_string(static_cast<int64_t>(st.streak_end) - st.streak_start));
    } else {
        put("LASTRESTORED", "No record");
        put("LASTDOWNTIME", "No record");
    }
    lib_plain_guard guard(result_text_mutex());
    if (only_first && test->stats_published) return;
    for (const published& p : v) result_set(test->vars, p.name, p.value, p.raw);
    test->stats_published = 1;
}

}  // namespace

void tst_publish_stats(test_rec* test) {
    if (test) publish_stats(test, false);
}

void tst_publish_stats_once(test_rec* test) {
    if (!test) return;
    {
        lib_plain_guard guard(result_text_mutex());
        if (test->stats_published) return;
    }
    publish_stats(test, true);
}

int tst_doactions(script_run& run, bool success, const char* message) {
    auto* test = static_cast<test_rec*>(run.test);
    if (!test) return 1;
    const std::string msg = success || !message ? "" : message;
    tst_log_result(test, "%d: tst_doactions %s (%s)\n", test->id, success ? "SUCCESS" : "FAILURE",
            message ? message : "");

    int ended = 0;
    {
        lib_plain_guard guard(result_text_mutex());
        // Measured on the monotonic clock, before any action runs.
        test->last_duration_ms = test->script_started_ms != 0 ? tick_ms() - test->script_started_ms : -1;
        if (success) {
            ++test->good_recent;
            ended = test->seq_fail_recent;
            test->seq_fail_recent = 0;
            test->actioned = 0;
            test->last_error.reset();
        } else {
            ++test->bad_recent;
            ++test->seq_fail_recent;
            test->last_failure = tst_now();
            test->last_error = msg;
        }
    }

    // A clock set back during the run would give a negative run time, and -1
    // would record this success as a failure: such a run took no time.
    int run_time = -1;
    if (success) run_time = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(test->last_run) - test->run_started));
    tst_summary_add(test->id, test->last_run, run_time);

    tst_publish_stats(test);
    {
        // Read by the dependency rule of other tests in the engine thread.
        lib_plain_guard guard(result_text_mutex());
        ++test->run_count;
    }

    // The message may come from a monitored server: it is kept as received,
    // so no backslash sequence in it can turn into a line break.
    {
        lib_plain_guard guard(result_text_mutex());
        result_set(test->vars, "SUCCESS", success ? "1" : "0");
        result_set(test->vars, "ERROR", msg, 1);
        result_set(test->vars, "FAILCOUNT", std::to_string(result_fail_count()));
    }

    for (action_rec* a = test->actions; a; a = a->next) {
        if (!fires(a, success, ended, test->seq_fail_recent)) continue;
        run_action(test, a);
        lib_plain_guard guard(result_text_mutex());
        test->actioned = 1;
    }
    return 1;
}

void tst_clear_counters() {
    tst_store_init();
    mutex_guard list(mutex_tvtests, 10000, __FILE__, __LINE__);
    if (!list) return;
    screen& scr = tst_screen();
    for (test_rec* t = tst_next(nullptr); t; t = tst_next(t))
        if (scr.row_selected(t->row)) tst_clear_counters_of(t);
}

bool tst_clear_counters_of(test_rec* t) {
    // A running test holds its lock; it is skipped.
    mutex_guard own(t->lock, 1, __FILE__, __LINE__);
    if (!own) return false;
    {
        lib_plain_guard guard(result_text_mutex());
        t->good_recent = t->bad_recent = t->seq_fail_recent = 0;
    }
    tst_request_redraw(t);
    return true;
}
