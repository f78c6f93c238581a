// Recording a test's result: counters, the summary record, the published
// statistics variables and the firing of the test's actions.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "engine/results_internal.h"

namespace {

// More failure times than this are never shown; the cap keeps a damaged
// setting from asking for an enormous table.
constexpr int kMaxFailRecords = 1000;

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

void result_set(var_list& list, std::string_view name, std::string_view value, int raw) {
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
    // One walk for the three texts (the first entry of a name is its value,
    // as var_get finds it): the published statistics come before them.
    using namespace std::string_view_literals;
    int found = 0;
    for (const var_entry* e = test->vars.head; e && found != 7; e = e->next) {
        const std::string_view name = e->name;
        if (!(found & 1) && name == "DESCRIPTION"sv) {
            v.description = e->value;
            found |= 1;
        } else if (!(found & 2) && name == "HOST"sv) {
            v.host = e->value;
            found |= 2;
        } else if (!(found & 4) && name == "PORT"sv) {
            v.port = e->value;
            found |= 4;
        }
    }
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

// "LAST_1" .. "LAST_<kMaxFailRecords>", made once: a result sets up to that
// many of them and must not build their names each time.
const char* last_name(int i) {
    static const auto names = [] {
        std::array<std::array<char, 12>, kMaxFailRecords + 1> t{};
        for (int k = 1; k <= kMaxFailRecords; ++k) snprintf(t[k].data(), t[k].size(), "LAST_%d", k);
        return t;
    }();
    return names[static_cast<size_t>(i)].data();
}

// A number's text in a buffer of the caller's, with an optional "%".
struct number_text {
    char buf[24];
    std::string_view text;
    number_text(int64_t value, bool percent_sign = false) {
        auto end = std::to_chars(buf, buf + sizeof buf - 1, value).ptr;
        if (percent_sign) *end++ = '%';
        text = std::string_view(buf, static_cast<size_t>(end - buf));
    }
};

int64_t percent_of(int64_t part, int64_t whole) {
    return part <= 0 || whole <= 0 ? 0 : static_cast<int>(100 * part / whole);
}

// The failure times kept on the stack for the usual few; more go to the heap.
constexpr int kInlineFailTimes = 32;

// What a result adds to the summary file and the statistics variables.
struct result_vars {
    bool success;
    std::string_view error;
    int fail_count;  // result_fail_count(), also the number of LAST_n set
    time32 time;     // the summary record's time and run time (-1: a failure)
    int run_time;
};

// Forms the statistics values and sets them, and a result's own variables
// when given, in one step under the result lock; with only_first, only when
// nothing has set them since the caller looked (a worker's result is newer
// than this scan). Every result comes through here, so the texts are made
// in stack buffers and the names are constants.
void publish_stats(test_rec* test, bool only_first, const result_vars* result = nullptr) {
    const int n = result ? result->fail_count : result_fail_count();
    summary_stats st{};
    time32 inline_fails[kInlineFailTimes + 1] = {};
    std::vector<time32> heap_fails;
    time32* fails = inline_fails;
    if (n > kInlineFailTimes) {
        heap_fails.assign(static_cast<size_t>(n) + 1, 0);
        fails = heap_fails.data();
    }
    // A result's record goes in with the scan that counts it.
    const int scanned = result ? tst_summary_add_scan(test->id, result->time, result->run_time, &st, n, fails)
                               : tst_summary_scan(test->id, &st, n, fails, nullptr);
    if (!scanned) st = summary_stats{};

    // The values are formed first and set in one step under the result lock,
    // so that another thread copying this test's variables (a report or a
    // notification stepping through the tests) never sees the list in change.
    const int good_recent = test->good_recent, bad_recent = test->bad_recent;
    const number_text good(st.successes), good_r(good_recent), bad(st.failures), bad_r(bad_recent),
            seq(st.seq_failures), seq_r(test->seq_fail_recent), dmin(st.delay_min), dmax(st.delay_max),
            davg(st.delay_avg), uptime(st.successes > 0 ? st.uptime : 0, true),
            uptime_r(percent_of(good_recent, static_cast<int64_t>(good_recent) + bad_recent), true);
    // The scan leaves only as many failure times as it found in the period.
    const std::string format = cfg_get("DATEFORMAT");
    const int dated = std::clamp(st.failures, 0, n);
    std::vector<std::string> fail_texts;
    fail_texts.reserve(static_cast<size_t>(dated));
    for (int i = 0; i < dated; ++i) fail_texts.push_back(date_text(fails[i], format.c_str()));
    const std::string run_text = date_text(test->last_run, format.c_str());
    const bool restored = st.streak_end != 0 && st.streak_start != 0;
    const number_text restored_at(st.streak_end), downtime(static_cast<int64_t>(st.streak_end) - st.streak_start);
    const number_text fail_count(result ? result->fail_count : 0);
    static constexpr std::string_view kNoRecord = "No record";

    lib_plain_guard guard(result_text_mutex());
    if (only_first && test->stats_published) return;
    var_list& vars = test->vars;
    result_set(vars, "GOOD", good.text);
    result_set(vars, "GOODRECENT", good_r.text);
    result_set(vars, "BAD", bad.text);
    result_set(vars, "BADRECENT", bad_r.text);
    result_set(vars, "SEQFAILURE", seq.text);
    result_set(vars, "SEQFAILURERECENT", seq_r.text);
    result_set(vars, "DELAYMIN", dmin.text);
    result_set(vars, "DELAYMAX", dmax.text);
    result_set(vars, "DELAYAVG", davg.text);
    result_set(vars, "UPTIME", uptime.text);
    result_set(vars, "UPTIMERECENT", uptime_r.text);
    for (int i = n; i >= 1; --i)
        result_set(vars, last_name(i), i <= dated ? std::string_view(fail_texts[i - 1]) : kNoRecord, 1);
    result_set(vars, "LASTRUN", run_text, 1);
    result_set(vars, "LASTRESTORED", restored ? restored_at.text : kNoRecord);
    result_set(vars, "LASTDOWNTIME", restored ? downtime.text : kNoRecord);
    test->stats_published = 1;
    if (!result) return;
    // Read by the dependency rule of other tests in the engine thread.
    ++test->run_count;
    // The message may come from a monitored server: it is kept as received,
    // so no backslash sequence in it can turn into a line break.
    result_set(vars, "SUCCESS", result->success ? "1" : "0");
    result_set(vars, "ERROR", result->error, 1);
    result_set(vars, "FAILCOUNT", fail_count.text);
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
    const std::string_view msg = success || !message ? "" : message;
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
            test->last_error = std::string(msg);
        }
    }

    // A clock set back during the run would give a negative run time, and -1
    // would record this success as a failure: such a run took no time.
    int run_time = -1;
    if (success) run_time = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(test->last_run) - test->run_started));

    const result_vars vars{success, msg, result_fail_count(), test->last_run, run_time};
    publish_stats(test, false, &vars);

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
