// The scheduler: engine start-up, its thread, one pass of its loop, the stop
// and disable-all states, and the start of the periodic reports.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "channel/channel.h"
#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"
#include "ping/ping.h"

namespace {
constexpr int LIST_WAIT_MS = 10000;
constexpr int SORT_WAIT_MS = 100;
constexpr int QUEUED_SLEEP_MS = 10;
constexpr int IDLE_SLEEP_MS = 100;
// Ended runs that cut the pause short while tests wait (fewer for a small
// MAXTESTS).
constexpr int kEndedPerPass = 32;
constexpr int kDefaultMaxTests = 10;
constexpr int kDefaultTimeout = 30;
constexpr int kMinRunDeadline = 60;
constexpr int kMinStopGraceSeconds = 10;
// A walk of the whole list comes at least this often.
constexpr int kWalkAtLeastEverySeconds = 2;

int discard_channel_message(const char*, ...) { return 0; }

bool abort_check(void* test) { return tst_abort_take(static_cast<test_rec*>(test)); }

void show_message(const std::string& text) {
    screen& scr = tst_screen();
    if (scr.status_text(PANEL_MESSAGE) != text) scr.set_status_text(PANEL_MESSAGE, text);
}


void report_thread(void* request) {
    tst_doreport_thread(request);
    --engine().reports;
}

void start_report(const std::string& tpl, const std::string& outfile, int method) {
    auto* request = new report_request{tpl, outfile, method};
    ++engine().reports;
    thread_holder* holder = thread_start(report_thread, request);
    if (!holder) {
        --engine().reports;
        delete request;
        return;
    }
    thread_forget(&holder);
}

// DELAYSTART: no test runs in its first interval, and the first runs are
// spread evenly over the second one, so that a large list does not fire in
// one second at start-up and again at every interval after it.
void delay_first_runs(time32 now) {
    tests_lock_always guard(__FILE__, __LINE__);
    int64_t count = 0;
    for (test_rec* t = store().head; t; t = t->next) ++count;
    int64_t index = 0;
    for (test_rec* t = store().head; t; t = t->next, ++index) {
        t->last_run = now;
        if (t->interval < 1) continue;
        int64_t offset = index * t->interval / count;
        t->first_due = static_cast<time32>(
            std::min<int64_t>(static_cast<int64_t>(now) + t->interval + offset, std::numeric_limits<time32>::max()));
    }
}

// The engine thread's pause between passes, which ending runs cut short
// while tests wait in the queue (engine_note_run_ended): in a burst the
// slots they free would otherwise stay empty until the pause is over.
struct pass_bell {
    std::mutex mutex;
    std::condition_variable rung_cv;
    bool rung = false;
    std::atomic<int> ended{0};  // runs ended since the bell last rang
    std::atomic<int> batch{1};  // ends that ring it, set at every pass
};

// Never destroyed: a run may still end while the program exits.
pass_bell& bell() {
    static pass_bell& b = *new pass_bell;
    return b;
}

std::function<void()>& thread_start_hook() {
    static std::function<void()> hook;
    return hook;
}

void engine_thread(void*) {
    engine_state& e = engine();
    if (auto& hook = thread_start_hook()) hook();
    tst_screen().enable_main_window(true);
    tst_load();
    scr_set_stop_check(abort_check);
    if (cfg_get_int("DELAYSTART") != 0) delay_first_runs(tst_now());
    int sleep = IDLE_SLEEP_MS;
    while (engine_pass(&sleep)) engine_rest(sleep);
    engine_after_loop();
    e.thread_running = false;
}






// Frees what ended runs left behind and counts the runs still going; used
// while passes do not walk the list. -1 when the list could not be had.
int release_ended_runs() {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return -1;
    int running = 0;
    for (test_rec* t = store().head; t; t = t->next) {
        engine_release_run(t);
        if (engine_run_active(t)) ++running;
    }
    engine().running = running;
    return running;
}

// Exit waits for the runs in progress; past the grace period, or on a second
// stop request, it aborts every run: the tests' runs, report runs and
// e-mail notifications end at their next line or read (READLN, SMTPREADLN
// and SLEEP end on an abort, EXEC ends its command), so that nothing can
// hold the program for ever.
void abort_runs_when_overdue(time32 now) {
    engine_state& e = engine();
    if (e.stop_aborted) return;
    bool overdue = static_cast<int64_t>(now) - e.stop_at.load() >= engine_stop_grace_seconds();
    if (!overdue && !e.abort_now) return;
    e.abort_all = true;
    e.stop_aborted = true;
    lib_message(LIB_INFO, "Exit: aborting %d test run(s) and %d report(s) still in progress", e.running.load(),
                e.reports.load());
}
}  // namespace

void engine_release_run(test_rec* t) {
    if (!t->thread || t->status == TST_RUNNING) return;
    thread_forget(&t->thread);
    if (t->channel) {
        tcp_set_exit(t->channel);
        tcp_free(&t->channel);
    }
}

void tst_engine_prepare(bool with_ping) {
    tcp_init(discard_channel_message);
    if (with_ping) ping_start();
    engine_init_locks();
    scr_set_stop_check(abort_check);
}

bool tst_engine_start() {
    engine_state& e = engine();
    if (e.thread_running.exchange(true)) return false;
    tst_engine_prepare();
    e.stop = 0;
    e.abort_now = 0;
    e.abort_all = false;
    e.stop_aborted = false;
    e.first_pass = true;
    e.passes = 0;
    e.wake = true;
    e.last_walk = 0;
    engine_walk_reset();
    tst_install_load_hooks();
    thread_holder* holder = thread_start(engine_thread, nullptr);
    if (!holder) {
        e.thread_running = false;
        return false;
    }
    thread_forget(&holder);
    return mutex_tvtests != nullptr;
}

bool engine_pass(int* sleep_ms) {
    engine_state& e = engine();
    ++e.passes;
    time32 now = tst_now();
    struct tm local = {};
    local_time(now, &local);

    // Rotate at the first pass of each new day: a pass that blocks (a
    // gateway ping) can miss the very second at which the day begins.
    int day = static_cast<int>(now / 86400);
    if (e.last_rotation_day == INT_MIN) {
        e.last_rotation_day = day;
    } else if (day != e.last_rotation_day) {
        e.last_rotation_day = day;
        // The ids are taken in one hold of the list lock; the files are
        // renamed without it.
        std::vector<int> ids;
        {
            tests_lock_always guard(__FILE__, __LINE__);
            for (test_rec* t = store().head; t; t = t->next) ids.push_back(t->id);
        }
        for (int id : ids) tst_rotate_logs(id);
    }

    // What front ends handed over: a dialog letting go of its test comes
    // before the deletions below.
    tst_run_posted();
    tst_run_commits();
    // Counted down only once saved, so that no request seems done early.
    if (int saves = e.req_save.load()) {
        std::string err;
        if (!tst_save(&err)) tst_screen().message_box(SAVE_ERROR_TITLE, err);
        e.req_save -= saves;
    }

    if (e.stop != 0) {
        e.disable_all = -1;
        if (e.stop < 0) return false;
        int running = release_ended_runs();
        if (running == 0 && e.reports == 0) return false;
        abort_runs_when_overdue(now);
    }

    if (int request = e.req_enable.exchange(0)) {
        tst_apply_enable(request);
        e.wake = true;
    }
    if (e.req_refresh.exchange(0)) tst_refresh_rows(true);
    if (e.req_delete.exchange(0)) {
        tst_delete_marked();
        e.wake = true;
    }

    if (cfg_get_int("AUTOSORT") != 0) {
        mutex_guard guard(mutex_tvtests, SORT_WAIT_MS, __FILE__, __LINE__);
        if (guard && e.resort) {
            tst_screen().sort_rows();
            e.resort = 0;
        }
    }

    // No report starts once Exit has begun.
    if (e.stop == 0 && tst_report_due(now, local)) {
        start_report(tst_report_template(), "", REPORT_EMAIL);
        std::string tpl = cfg_get("REPORTTEMPLATE");
        if (!tpl.empty()) start_report(tpl, cfg_get("REPORTOUTFILE"), REPORT_FILE);
        tst_summary_trim();
    }

    int disabled_state = e.disable_all;
    bool disabled = disabled_state != 0;
    if (!disabled) {
        if (tst_window_disabled(local)) {
            cfg_times times = cfg_decoded_times();
            char text[100];
            std::snprintf(text, sizeof text, "All tests disabled between %.2d:%.2d and %.2d:%.2d daily",
                          times.disable_from.hour, times.disable_from.minute, times.disable_to.hour,
                          times.disable_to.minute);
            show_message(text);
            disabled = true;
        } else {
            show_message(engine_slot_wait_text());
        }
    }
    if (disabled) {
        e.req_run_all = 0;
        e.req_run_selected = 0;
        e.req_live = 0;
        if (disabled_state > 0) {
            time32 until = e.disabled_until;
            if (now >= until) {
                e.disable_all = 0;
                tst_screen().enable_enable_all(false);
            } else if (e.stop == 0) {
                struct tm at = {};
                local_time(until, &at);
                char text[64];
                std::snprintf(text, sizeof text, "All tests disabled until %.2d:%.2d:%.2d", at.tm_hour, at.tm_min,
                              at.tm_sec);
                show_message(text);
            }
        } else if (disabled_state == -1 && e.stop == 0) {
            show_message("All tests disabled");
        }
        // Ended runs still hold their channels (and perhaps a socket).
        release_ended_runs();
        *sleep_ms = QUEUED_SLEEP_MS;
        return true;
    }

    bool walk = e.wake.exchange(false);
    if (e.req_run_all.exchange(0)) {
        tst_mark_runs(false, 0);
        walk = true;
    }
    if (e.req_run_selected.exchange(0)) {
        tst_mark_runs(true, e.req_live.exchange(0));
        walk = true;
    }
    if (e.req_stats.exchange(0)) tst_stats_view();

    // Between changes a pass looks only at what is due, running, queued or
    // dependent; the whole list is walked after a change and every few
    // seconds (for changes that make a test due without waking the engine,
    // such as a setting that changes the dependency rule).
    walk = walk || e.first_pass || static_cast<int64_t>(now) - e.last_walk >= kWalkAtLeastEverySeconds ||
           now < e.last_walk;
    if (walk) {
        ++e.walks;
        engine_walk_all(now, local);
        e.last_walk = now;
    } else {
        engine_walk_due(now, local);
    }
    engine_watch_slots(now);

    tst_refresh_rows(false);
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (guard) tst_show_count();
    }
    *sleep_ms = e.queued != 0 ? QUEUED_SLEEP_MS : IDLE_SLEEP_MS;
    // A pass for every few freed slots, not for each: a pass walks the runs
    // in progress, and in a burst it then starts a chunk of tests at once.
    bell().batch.store(std::clamp(engine_max_tests() / 4, 1, kEndedPerPass), std::memory_order_relaxed);
    e.first_pass = false;
    return true;
}

void tst_wake_engine() { engine().wake = true; }

void engine_rest(int ms) {
    if (ms <= 0) return;
    pass_bell& b = bell();
    std::unique_lock<std::mutex> lock(b.mutex);
    b.rung_cv.wait_for(lock, std::chrono::milliseconds(ms), [&b] { return b.rung; });
    b.rung = false;
}

void engine_note_run_ended() {
    engine_state& e = engine();
    if (e.queued.load(std::memory_order_relaxed) == 0) return;
    pass_bell& b = bell();
    if (b.ended.fetch_add(1, std::memory_order_relaxed) + 1 < b.batch.load(std::memory_order_relaxed)) return;
    b.ended.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.rung = true;
    }
    b.rung_cv.notify_one();
}

void engine_after_loop() {
    release_ended_runs();
    engine().stop = -1;
}

void tst_request_stop() {
    engine_state& e = engine();
    // The stop time is set before the stop state, which the engine thread
    // reads first: it never sees a stop without its time (and so never
    // skips the grace period). Two requests at once are taken one by one.
    static std::mutex requests;
    std::lock_guard<std::mutex> guard(requests);
    if (e.stop == 0) {
        e.stop_at = tst_now();
        e.stop = 1;
    } else if (e.stop == 1) {
        // Asked again while waiting: the user does not want to wait.
        e.abort_now = 1;
    }
}

int tst_stop_state() { return engine().stop; }

namespace {
// A numeric setting that must be 1 or more: its value, else fallback with
// one log line for each unusable text seen.
int positive_setting(const char* key, int fallback) {
    std::string text = cfg_get(key);
    int value = lib_read_int(text);
    bool number = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '-');
    if (number && value >= 1) return value;
    static std::mutex mu;
    static std::map<std::string, std::string> reported;
    std::lock_guard<std::mutex> guard(mu);
    auto [it, fresh] = reported.try_emplace(key, text);
    if (fresh || it->second != text) {
        it->second = text;
        lib_message(LIB_ERR, "%s \"%s\" is not usable; using %d", key, text.c_str(), fallback);
    }
    return fallback;
}
}  // namespace

// Below 1 no test would ever start: every test would queue for ever.
int engine_max_tests() { return positive_setting("MAXTESTS", kDefaultMaxTests); }

int engine_timeout_seconds() { return positive_setting("TIMEOUT", kDefaultTimeout); }

int engine_run_deadline_seconds() {
    int64_t deadline = cfg_is_set("RUNDEADLINE") ? lib_read_int(cfg_get("RUNDEADLINE")) : 0;
    if (deadline < 1) deadline = 10LL * engine_timeout_seconds();
    return static_cast<int>(std::clamp<int64_t>(deadline, kMinRunDeadline, INT_MAX));
}

bool engine_check_deadline(test_rec* test, time32 now) {
    if (test->overdue) return false;
    if (static_cast<int64_t>(now) - test->run_started < engine_run_deadline_seconds()) return false;
    test->overdue = 1;
    return true;
}

int engine_stop_grace_seconds() {
    int timeout = engine_timeout_seconds();
    return std::max(kMinStopGraceSeconds, static_cast<int>(std::min<int64_t>(2LL * timeout, 1 << 30)));
}

void tst_disable_all(int seconds) {
    engine_state& e = engine();
    e.disabled_until = static_cast<time32>(tst_now() + static_cast<int64_t>(seconds));
    e.disable_all = seconds;
    tst_screen().enable_enable_all(seconds != 0);
}

int tst_disable_state() { return engine().disable_all; }
int tst_running_count() { return engine().running; }
int tst_queued_count() { return engine().queued; }

void engine_set_thread_start_hook(std::function<void()> hook) { thread_start_hook() = std::move(hook); }

namespace {
std::function<void(const char*)>& test_hook() {
    static std::function<void(const char*)> hook;
    return hook;
}
}  // namespace

void engine_set_test_hook(std::function<void(const char* point)> hook) { test_hook() = std::move(hook); }

void engine_test_hook(const char* point) {
    if (auto& hook = test_hook()) hook(point);
}

void engine_reset_for_tests() {
    engine_state& e = engine();
    e.running = 0;
    e.queued = 0;
    e.reports = 0;
    e.stop = 0;
    e.disable_all = 0;
    e.disabled_until = 0;
    e.req_run_all = 0;
    e.req_run_selected = 0;
    e.req_live = 0;
    e.req_enable = 0;
    e.req_delete = 0;
    e.req_stats = 0;
    e.req_refresh = 0;
    e.req_save = 0;
    e.resort = 0;
    e.first_pass = true;
    e.passes = 0;
    e.abort_now = 0;
    e.stop_at = 0;
    e.abort_all = false;
    e.stop_aborted = false;
    e.next_ticket = 0;
    e.last_report = 0;
    e.last_rotation_day = INT_MIN;
    e.wake = true;
    e.walks = 0;
    e.visits = 0;
    e.last_walk = 0;
    engine_walk_reset();
    engine_init_locks();
    engine_clear_aborts();
}
