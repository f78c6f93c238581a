// Test records, the test list and its store. Inside the engine only: front
// ends name tests by id (engine/editing.h, engine/requests.h).
#pragma once

#include "lib/lib.h"
#include "engine/editing.h"
#include "engine/screen.h"
#include "engine/test_types.h"
#include "settings/settings.h"

// ---- Test records and store -----------------------------------------------------
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "script/script.h"

struct tcp_channel;
struct thread_holder;
struct lib_mutex;

// The list lock and the result lock, described with the lock order below;
// declared here so that the fields of test_rec can name them.
extern lib_mutex* mutex_tvtests;
extern lib_plain_mutex result_text_lock;

// A test's own lock, made on first use: a million tests that never run
// cost no mutex each. It reads as a lib_mutex* wherever one is wanted.
// Temporary records (gateway, notification, report runs) have none and
// read as null, as a record without a lock always did.
class test_lock {
public:
    test_lock() = default;
    ~test_lock() {
        lib_mutex* m = p_.load(std::memory_order_acquire);
        if (m != unmade()) mutex_free(m);
    }
    test_lock(const test_lock&) = delete;
    test_lock& operator=(const test_lock&) = delete;

    // The record has a lock of its own from now on, made when first asked
    // for. Only before the record is shared.
    void make_lazily() {
        if (!p_.load(std::memory_order_relaxed)) p_.store(unmade(), std::memory_order_relaxed);
    }
    // The lock, made now when it was not yet (by whichever thread asks
    // first); null for a record without one, or when it cannot be made yet.
    operator lib_mutex*() const {
        lib_mutex* m = p_.load(std::memory_order_acquire);
        if (m != unmade()) return m;
        lib_mutex* fresh = MUTEX_NEW("test");
        if (!fresh) return nullptr;
        if (p_.compare_exchange_strong(m, fresh, std::memory_order_acq_rel)) return fresh;
        mutex_free(fresh);  // another thread made it first: m is that one
        return m;
    }
    // The lock when it was made already, else null; never makes it. Nobody
    // has ever held a lock that was never made.
    lib_mutex* made() const {
        lib_mutex* m = p_.load(std::memory_order_acquire);
        return m == unmade() ? nullptr : m;
    }

private:
    // Stands for a lock to be made: never a real address.
    static lib_mutex* unmade() { return reinterpret_cast<lib_mutex*>(alignof(std::max_align_t)); }
    mutable std::atomic<lib_mutex*> p_{nullptr};
};

// An optional text kept behind a pointer: 8 bytes while it has none, as
// most tests' failure message and script have. Used like
// std::optional<std::string>.
class optional_text {
public:
    optional_text() = default;
    optional_text(const optional_text&) = delete;
    optional_text& operator=(const optional_text&) = delete;

    optional_text& operator=(std::string text) {
        if (p_) *p_ = std::move(text);
        else p_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    optional_text& operator=(const char* text) { return *this = std::string(text); }
    optional_text& operator=(const std::optional<std::string>& text) {
        if (text) return *this = *text;
        reset();
        return *this;
    }
    optional_text& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    void reset() { p_.reset(); }
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *p_; }
    std::string& operator*() { return *p_; }
    const std::string* operator->() const { return p_.get(); }
    const std::string& value() const {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    std::string value_or(std::string other) const { return p_ ? *p_ : other; }
    operator std::optional<std::string>() const {
        return p_ ? std::optional<std::string>(*p_) : std::nullopt;
    }

private:
    std::unique_ptr<std::string> p_;
};

// One configured test. Created zero-filled by tst_new, tst_clone or the
// loader; owned by the test list.
//
// GUARDED_BY marks what the compiler can check. The counters, last_run,
// run_count and vars are shared under the result lock too, but the worker
// that owns a run also reads them without it (while it holds the test's
// lock nothing else changes them), and the engine reads queue_ticket on its own
// thread only; order is written under both the list and the result lock and
// read under either. The analysis cannot express these, so they carry no
// attribute.
struct test_rec {
    // The fields are grouped by size, widest first, so that a record wastes
    // no padding: a list may hold a million of them. The yes/no fields that
    // only ever hold 0 or 1 are bytes; each is its own memory location, so
    // the threads that write neighbouring ones do not disturb each other.

    // ---- pointers, 64-bit values and objects ----
    uint64_t queue_ticket = 0;  // order of arrival in the queue (engine thread)
    size_t log_bytes = 0;    // what the current run wrote to its log
    int64_t script_started_ms = 0;  // tick_ms() when the current run's script began
    int64_t last_duration_ms = -1;  // how long the last counted run's script took; -1 none yet
    std::string schedule_text;              // the store's interval field as read, without its line end
    optional_text last_error GUARDED_BY(result_text_lock);  // message of the latest failure; none after a success
    optional_text script_text;              // runs instead of the default script (report runs)
    size_t script_line_limit = 0;           // longest line of script_text read whole, NUL included
    log_appender* log_file = nullptr;       // open during a run
    test_lock lock;                         // held by the worker for a whole run
    tcp_channel* channel = nullptr;
    thread_holder* thread = nullptr;
    row_handle row = 0;
    void (*on_end)(test_rec* test) = nullptr;
    scr_fail_fn on_fail = nullptr;
    scr_fail_fn on_send_fail = nullptr;
    struct tm schedule = {};  // minute, hour, day of month and weekday are set from the schedule
    var_list vars;            // parameters and published values
    script_run* run = nullptr;  // kept between runs, re-initialised for each
    test_rec* parent = nullptr; // a temporary record run for this test (a notification) stops with its run
    action_rec* actions = nullptr;
    test_rec* next GUARDED_BY(mutex_tvtests) = nullptr;
    std::vector<int> depends GUARDED_BY(mutex_tvtests);          // ids this test depends on, front first
    std::vector<int> pending_depends GUARDED_BY(mutex_tvtests);  // edited by the dependencies dialog

    // ---- 32-bit values ----
    int id = 0;              // 1 or more, unique in the list
    // status (like flags below) is written by the engine under the list lock
    // and read by the front ends' row snapshots under the result lock.
    std::atomic<int> status{TST_IDLE};
    int queue_pos GUARDED_BY(mutex_tvtests) = 0;  // 1 while queued and noted in the queue the passes keep (its row redrawn when it joined), else 0
    int type = 0;            // test type id
    int script_kind = 0;
    int good_recent = 0;
    int bad_recent = 0;
    int seq_fail_recent = 0;
    std::atomic<int> overdue{0};  // the current run passed its deadline and is being aborted
    int redirects = 0;       // redirections the current run followed
    int interval = 0;        // seconds between runs; -1 when on a schedule
    int run_count = 0;
    std::atomic<int> run_serial{0};  // numbers the engine-started runs, set under the list lock at each start
    std::atomic<int> live_log{0};  // lines also go to the log window; set by the window's thread
    time32 run_started = 0;
    time32 queued_at = 0;    // engine time at which it last joined the queue (engine thread)
    int read_timeout = 0;
    time32 last_failure GUARDED_BY(result_text_lock) = 0;
    time32 last_run = 0;
    time32 first_due = 0;  // an interval test is not due before this (start-up spread)
    std::atomic<int> depends_ok{0};  // written by the engine thread, read by row snapshots
    int order = 0;            // explicit list position
    int gateway GUARDED_BY(mutex_tvtests) = 0;  // ping the gateway before running
    std::atomic<int> editors{0};  // dialogs and reports that have the test open; the engine never frees it meanwhile

    // ---- bytes: yes/no, 0 or 1 ----
    std::atomic<uint8_t> flags{0};  // TST_ENABLED
    uint8_t run_now GUARDED_BY(mutex_tvtests) = 0;
    uint8_t aborted = 0;         // the current run took its abort (worker's own field)
    uint8_t log_capped = 0;      // the current run's log reached its cap
    uint8_t log_enabled = 0;
    uint8_t delete_mark GUARDED_BY(mutex_tvtests) = 0;
    uint8_t actioned GUARDED_BY(result_text_lock) = 0;
    uint8_t pending_valid GUARDED_BY(mutex_tvtests) = 0;
    uint8_t cycle_logged GUARDED_BY(mutex_tvtests) = 0;    // a dependency cycle through this test was reported
    uint8_t redraw = 0;
    uint8_t stats_published GUARDED_BY(result_text_lock) = 0;  // its statistics variables are set (under the result lock)

    bool enabled() const { return flags & TST_ENABLED; }
    void set_enabled(bool on) { flags = on ? TST_ENABLED : 0; }
};

// The engine's locks, and the one order in which they are taken:
//
//   mutex_tvtests (10 s)   the test list: links, by_id, count, ids, each
//                          test's status, queue place and dependencies
//   -> test->lock          a test's own lock, held by its worker for a whole
//                          run; under mutex_tvtests it is only tried (1 ms)
//   -> mutex_redraw (100 ms)  the tests' redraw requests
//   -> result text lock    results_internal.h: a test's counters, last_error,
//                          actioned, last_run, its variable list and its
//                          actions' parameters, as workers and savers share them
//   the save lock          tst_save's own, around a whole save; taken first,
//                          never under another engine lock
//   mutex_summary (10 s)   the summary file; taken alone, never with another
//   mutex_term (5 s)       the abort list; taken alone
//
// A thread that holds a test's lock may wait for mutex_tvtests (a worker at
// the end of its run or stepping through the tests in a report, a dialog's
// OK, a clone): that is the one wait against the order, and it is safe
// because the list lock's holders only ever try a test's lock. Screen calls
// may come while any of these are held.
//
// A test record's lifetime. A test_rec is freed only by the engine thread
// (or, once that thread has ended, by the exit that follows it), only in the
// same hold of mutex_tvtests in which it is found marked for deletion
// (delete_mark), not running and held by nobody (editors 0), and it is taken
// out of the list in that hold. Whoever holds a test outside the list lock
// holds it by a pin taken under the lock: a run (status running), a dialog
// (tst_edit_open) or a report or notification step (GETTESTS); a snapshot
// copies what it needs under the lock and keeps no pointer. Nobody pins a
// test that is marked for deletion: a holder that finds it marked lets go
// without touching it again. Everything else names a test by its id and
// looks it up under the lock. A cancelled new test is marked, not freed, by
// its dialog. At exit, dialogs stacked over a test are closed or cancelled
// first; a test still held is not freed (tst_free_all).
//
// clang's thread-safety analysis checks what it can of this (a build with
// TREVALO_THREAD_SAFETY fails on it): fields say GUARDED_BY, functions that
// need the list lock say REQUIRES, and functions that take the result lock,
// which is not recursive, say EXCLUDES so that a caller holding it fails
// to compile instead of deadlocking.
//
// Guards the test list's links and count.
extern lib_mutex* mutex_tvtests;

// Creates mutex_tvtests when it does not exist yet. Any thread; idempotent.
void tst_store_init();

// Reads HOMEDIR/trevalo.dat into the list (engine thread, at start-up).
// False when the file cannot be opened or memory runs out; the loading
// flag is cleared either way. Damaged lines are skipped.
bool tst_load();
// Writes the list to HOMEDIR/trevalo.dat through trevalo.tmp, replacing the
// old store in one step. False when the store was not replaced: the old one
// is kept and *err (when given) says why, for the caller to show (a window
// in a box titled SAVE_ERROR_TITLE, the console on its error stream, a
// service in its log).
bool tst_save(std::string* err = nullptr) EXCLUDES(result_text_lock);
// Creates a test of the type with the type's defaults, status new, and puts
// it at the front of the list; null when the tests lock cannot be had
// within 10 s or the type is not in the table.
test_rec* tst_new(int type);
// A copy of test (parameters, actions, interval or schedule, enabled bit,
// dependencies that still name a test) with a new id, status idle and
// last_run now, with its row added. Null when the source is running (its
// lock cannot be had at once), is marked for deletion, or no test can be
// created.
test_rec* tst_clone(test_rec* test);
// Unlinks and frees test and removes its row; nothing for a test that is
// not in the list or that a dialog or report step holds (editors). Engine
// thread (see the lifetime rule above). lock_held: the caller holds
// mutex_tvtests; otherwise it is taken (10 s; on failure nothing happens).
void tst_delete(test_rec* test, bool lock_held);
// The test after test (the first for null); null at the end or when the
// tests lock cannot be had within 10 s. Locks for this single step.
test_rec* tst_next(test_rec* test);
// The test whose row is row, or null.
test_rec* tst_find_row(row_handle row);
// The test with that id, or null.
test_rec* tst_find(int id);
// The number of tests in the list.
int tst_count();
// Deletes every test nobody holds (at exit, once the engine thread has
// ended) and returns how many are still held by a dialog: the caller closes
// those dialogs and calls again. Nothing is freed when the tests lock
// cannot be had (all are counted as left).
int tst_free_all();

// Adds the test's row with its initial texts. With select (a test the user
// has just made in the window: New, Clone) the row takes the selection and
// the focus unless the store is loading; a test that arrives from elsewhere
// (the command line, an import, the store) leaves the selection where the
// user put it. Takes mutex_tvtests (recursive): a caller that has just
// linked the test adds its row in the same hold, before anyone can delete it.
void tst_add_row(test_rec* test, bool select);

// Called by tst_load for each loaded test before its row is added (to
// publish its statistics), and once after all rows were added (to show the
// count and refresh the rows). Null: nothing. Install before loading.
void tst_set_load_hooks(void (*publish)(test_rec* test), void (*loaded)());

// One line to the test's log file and, while its progress is shown, to the
// log window. Nothing when the test has no open log file.
int tst_log(test_rec* test, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for the few lines that say how a run ended: written even after
// the run's log reached its cap, so a capped log still ends with its result.
int tst_log_result(test_rec* test, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A run's lines wait in its log file's buffer and reach the file at once
// while the log window follows the test, and otherwise here: before every
// wait of the run (a connection, a read, a sleep, a ping) and at its end.
// The log window reads the file, so it never misses a line written before
// the wait it finds a run in. The run's own thread.
void tst_log_flush(test_rec* test);


// ---- Editing a test inside the engine ----------------------------------------
// The same steps as the front ends' calls in engine/editing.h, for a caller
// that already holds the test (the engine's own code and its tests).

// Opens test for a dialog: fills edit with copies (taken under the result
// lock) and pins the test, which the engine then never frees until
// tst_edit_close. False, with nothing pinned, when the test is marked for
// deletion or is not in the list. Any thread.
bool tst_edit_open(test_rec* test, test_edit* edit) EXCLUDES(result_text_lock);

// OK: takes the test's lock (5 s; EDIT_BUSY when a run holds it longer, and
// nothing changes), then sets the enabled bit, the status to idle, the
// parameters the dialog changed, the interval (at least 60 seconds; a
// negative one keeps the schedule), the working actions (edit gives them
// up) and the pending dependencies; releases the lock, asks for the row to
// be refreshed and saves the store (EDIT_SAVE_FAILED with *err).
edit_result tst_edit_apply(test_rec* test, test_edit& edit, std::string* err) EXCLUDES(result_text_lock);
// Lets go of a test that tst_edit_open pinned (after OK or Cancel). A test
// that was new and was never applied is deleted with its row.
void tst_edit_close(test_rec* test, const test_edit& edit, bool applied);
// tst_edit_close's work for a caller that holds the tests lock: is_new is
// the edit's (a new test never applied is deleted).
void tst_edit_end_locked(test_rec* test, bool applied, bool is_new) REQUIRES(mutex_tvtests);
// Whether a dialog has the test open.
bool tst_edit_pinned(const test_rec* test);

// The dependencies dialog's gateway box: takes effect at once.
void tst_set_gateway(test_rec* test, bool on);
