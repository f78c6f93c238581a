// One test run in the calling thread, the end of an engine-started run, the
// abort list and the per-test log files.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "channel/channel.h"
#include "engine/engine_internal.h"
#include "engine/store_internal.h"

lib_mutex* mutex_term = nullptr;

namespace {
constexpr int LIST_WAIT_MS = 10000;
constexpr int TERM_WAIT_MS = 5000;
constexpr int TEST_WAIT_MS = 5000;
// Generations are written with two digits.
constexpr int MAX_LOG_GENERATIONS = 99;
constexpr int E_MAIL_NOTIFICATION = 13;
constexpr const char* kNoResultMessage = "Test ended without a result";
constexpr const char* kDeadlineMessage = "Test aborted: its run took longer than %d seconds";

// A run that is to stop: the test's id and the run it is meant for (its
// run_serial; 0 for whatever run the test has now or next).
struct abort_entry {
    int id;
    int run;
};

// Runs that are to stop, newest first. Guarded by mutex_term.
std::deque<abort_entry>& abort_list() REQUIRES(mutex_term) {
    static std::deque<abort_entry> list;
    return list;
}

// Whether entry is meant for test's current run. An entry for a run that
// has already ended is stale: it must never stop the test's next run.
bool entry_matches(const abort_entry& entry, const test_rec* test) {
    return entry.id == test->id && (entry.run == 0 || entry.run == test->run_serial);
}
bool entry_stale(const abort_entry& entry, const test_rec* test) {
    return entry.id == test->id && entry.run != 0 && entry.run != test->run_serial;
}

// What stops a run besides its own entry: Exit past its grace period (or
// asked twice) stops every run, and a temporary record run for a test (an
// e-mail notification) stops with that test's run.
bool abort_beyond_list(const test_rec* test) {
    if (engine().abort_all) return true;
    return test->parent && tst_abort_pending(test->parent);
}

// A run holds its test's own lock throughout; temporary records (gateway,
// notification, report) have none and run unlocked. The analysis cannot
// follow a lock that exists only on some records, so these two hide the
// choice: run_unlock is called exactly when run_lock returned true.
bool run_lock(test_rec* test) NO_THREAD_SAFETY_ANALYSIS {
    return test->lock == nullptr || MUTEX_LOCK(test->lock, TEST_WAIT_MS);
}

void run_unlock(test_rec* test) NO_THREAD_SAFETY_ANALYSIS {
    if (test->lock) mutex_unlock(test->lock);
}

void close_log(test_rec* test) {
    delete test->log_file;
    test->log_file = nullptr;
}
}  // namespace

engine_state& engine() {
    static engine_state state;
    return state;
}

void engine_init_locks() {
    static std::once_flag once;
    std::call_once(once, [] {
        tst_store_init();
        tst_summary_init();
        mutex_term = MUTEX_NEW("term");
    });
    tst_rows_init();
}

void tst_run(test_rec* test) {
    if (!test) return;
    // Only runs the engine started carry an end routine; it is taken here so
    // that a later synchronous run of the same record does not repeat it.
    void (*on_end)(test_rec*) = test->on_end;
    test->on_end = nullptr;

    // Temporary records (gateway, notification, report) have no lock.
    bool locked = run_lock(test);
    if (locked) {
        test->log_bytes = 0;
        test->log_capped = 0;
        // A run's lines go to the file in a write or two (see
        // tst_log_flush), not one write each.
        // The home folder for this run: its log and trace files are opened
        // in it, never through a link.
        std::shared_ptr<const lib_folder> home = engine_home_dir();
        if (test->log_enabled && home) test->log_file = log_appender::open(*home, tst_log_name(test->id, 0));
        char when[27];
        tst_log(test, "%d: Test \"%s\" started %s\n", test->id, var_get(test->vars, "DESCRIPTION").c_str(),
                time_text(tst_now(), when));
        test->on_fail = tst_report_failure;
        test->on_send_fail = tst_report_failure;
        tst_show_count();
        tst_request_redraw(test);
        // The script may read the test's statistics before its result.
        if (test->lock) tst_publish_stats_once(test);

        delete test->run;
        test->run = new script_run;
        script_run& run = *test->run;
        run.test = test;
        run.fail = tst_report_failure;
        if (test->script_text) {
            run.text = *test->script_text;
            if (test->script_line_limit > run.line_limit) run.line_limit = test->script_line_limit;
        } else if (test->script_kind == TST_CUSTOM_SCRIPT) {
            run.text = var_get(test->vars, TST_SCRIPT_PARAM);
        } else {
            const char* text = tst_default_script(test->script_kind);
            run.text = text ? text : "";
        }
        run.test_vars = &test->vars;
        if (test->type == E_MAIL_NOTIFICATION && home) {
            run.trace_folder = home.get();
            run.trace_path = "email.log";
        }

        const int counted = test->run_count;
        test->aborted = 0;
        test->redirects = 0;
        test->script_started_ms = tick_ms();
        if (!tst_abort_take(test)) scr_run(run);
        // A run that ended by itself just as it passed its deadline leaves
        // the deadline's abort behind; the next run must not take it.
        const bool overdue = test->overdue != 0;
        if (overdue && !test->aborted) tst_abort_take(test);
        // A test's script that ends without SUCCESS or FAILURE (a page
        // without its text, a server that closed without a match) is a
        // failure: left uncounted it would be due again at every pass and
        // the outage would never show. A run aborted at its deadline is one
        // too. Runs aborted by the user count nothing, and temporary records
        // (gateway, notification, report) have no lock.
        if (test->lock && test->run_count == counted) {
            if (overdue) {
                char text[128];
                std::snprintf(text, sizeof text, kDeadlineMessage, engine_run_deadline_seconds());
                tst_report_failure(run, text);
            } else if (!test->aborted) {
                tst_report_failure(run, kNoResultMessage);
            }
        }

        delete test->run;
        test->run = nullptr;
        tst_log_result(test, "%d: STATS - success %d, failure %d, seqfailure %d\n", test->id, test->good_recent,
                test->bad_recent, test->seq_fail_recent);
        tst_log_result(test, "%d: Finished %s\n", test->id, time_text(test->last_run, when));
        if (test->log_file) test->log_file->append(std::string_view("\n\1", 2));
        close_log(test);
        test->live_log = 0;
        // The connection ends with its run, not when the engine next looks
        // at the test: thousands of finished runs must not hold descriptors.
        if (test->lock && test->channel) tcp_socket_close(test->channel);
        run_unlock(test);
    }

    // Idle and the end of the run in one step under the tests lock: once the
    // engine sees the test idle it may free the channel, start the test again
    // or delete it, and once the counters drop the program may exit, so
    // nothing of the test is touched after this.
    tests_lock_always guard(__FILE__, __LINE__);
    engine_state& e = engine();
    if (engine_run_active(test) && e.running > 0) --e.running;
    test->status = TST_IDLE;
    tst_request_redraw(test);
    if (on_end) on_end(test);
}

void tst_run_end(test_rec* test) {
    // The running count fell with the test's status; the queue moves on at
    // the next pass, which also looks at the tests that depend on this one
    // and notes when this one falls due again. The stop state becomes -1 only when the engine thread
    // leaves its loop: the program frees the tests then, which must not
    // happen mid-pass.
    tests_lock_always guard(__FILE__, __LINE__);
    if (test) test->live_log = 0;
    engine().resort = 1;
    engine_note_run_ended();
}

tests_lock_always::tests_lock_always(const char* file, int line) {
    tst_store_init();
    while (!mutex_lock(mutex_tvtests, LIST_WAIT_MS, file, line))
        lib_message(LIB_ERR, "The tests lock is busy for more than %d s (%s:%d); still waiting", LIST_WAIT_MS / 1000,
                    file, line);
}

tests_lock_always::~tests_lock_always() { mutex_unlock(mutex_tvtests); }

void tst_abort(int id) { tst_abort_run(id, 0); }

void tst_abort_run(int id, int run) {
    engine_init_locks();
    mutex_guard guard(mutex_term, TERM_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return;
    abort_list().push_front({id, run});
}

bool tst_abort_take(test_rec* test) {
    if (!test) return false;
    engine_init_locks();
    bool take = false;
    {
        mutex_guard guard(mutex_term, TERM_WAIT_MS, __FILE__, __LINE__);
        if (guard) {
            auto& list = abort_list();
            std::erase_if(list, [test](const abort_entry& e) { return entry_stale(e, test); });
            auto it = std::find_if(list.begin(), list.end(), [test](const abort_entry& e) { return entry_matches(e, test); });
            if (it != list.end()) {
                list.erase(it);
                take = true;
            }
        }
    }
    if (!take) take = abort_beyond_list(test);
    if (!take) return false;
    // The run that takes its abort ends without a result, and is not
    // counted as a run that forgot to report one.
    test->aborted = 1;
    return true;
}

bool tst_abort_pending(test_rec* test) {
    if (!test) return false;
    engine_init_locks();
    {
        mutex_guard guard(mutex_term, TERM_WAIT_MS, __FILE__, __LINE__);
        if (guard) {
            auto& list = abort_list();
            if (std::any_of(list.begin(), list.end(), [test](const abort_entry& e) { return entry_matches(e, test); }))
                return true;
        }
    }
    return abort_beyond_list(test);
}

void engine_clear_aborts() {
    mutex_guard guard(mutex_term, TERM_WAIT_MS, __FILE__, __LINE__);
    if (guard) abort_list().clear();
}

std::string tst_log_name(int id, int gen) {
    char name[64];
    std::snprintf(name, sizeof name, "TVT%05d_%02d.log", id, gen);
    return name;
}

std::string tst_log_path_gen(int id, int gen) { return store_path(tst_log_name(id, gen).c_str()); }

std::string tst_log_path(test_rec* test) { return test ? tst_log_path_gen(test->id, 0) : std::string(); }

int engine_log_generations() { return std::clamp(cfg_get_int("TESTLOGCOUNT"), 0, MAX_LOG_GENERATIONS); }

void tst_rotate_logs(int id) {
    std::shared_ptr<const lib_folder> home = engine_home_dir();
    if (!home) return;
    // Names are moved and removed, never followed: a link in their place
    // is moved or removed itself.
    for (int n = engine_log_generations() - 1; n >= 0; --n) {
        std::string older = tst_log_name(id, n + 1);
        home->unlink_at(older);
        home->rename_at(tst_log_name(id, n), older);
    }
}

void tst_remove_logs(int id) {
    std::shared_ptr<const lib_folder> home = engine_home_dir();
    if (!home) return;
    // Rotation keeps generations up to TESTLOGCOUNT itself.
    for (int gen = engine_log_generations(); gen >= 0; --gen) home->unlink_at(tst_log_name(id, gen));
}
