// Internals of the scheduler: its module-wide state and the single pass of
// its loop. Nobody outside the engine includes this except the engine's own
// tests, which drive passes one at a time with an installed clock.
#pragma once

#include <atomic>
#include <climits>
#include <ctime>
#include <functional>

#include "engine/engine_core.h"

// The scheduler's state. The counters follow from the tests' states: each
// pass counts them again from the list, and between passes the running count
// changes only together with a status, under mutex_tvtests. They are atomics
// so that the status bar and the stop logic may read them without the lock.
// The request flags are written by the user interface and taken by the
// engine thread with an exchange, so a request posted meanwhile is kept.
struct engine_state {
    std::atomic<int> running{0};         // engine-started runs in progress
    std::atomic<int> queued{0};          // tests waiting in the queue
    std::atomic<int> reports{0};         // report threads still running
    std::atomic<int> stop{0};            // 0 running, 1 stop requested, -1 loop left
    std::atomic<int> disable_all{0};     // 0, -1 or seconds
    std::atomic<time32> disabled_until{0};
    std::atomic<int> req_run_all{0};
    std::atomic<int> req_run_selected{0};
    std::atomic<int> req_live{0};
    std::atomic<int> req_enable{0};      // +1, -1 or 0
    std::atomic<int> req_delete{0};
    std::atomic<int> req_stats{0};
    std::atomic<int> req_refresh{0};      // rebuild every row
    std::atomic<int> req_save{0};         // saves asked for (a dialog's OK) and not yet done
    std::atomic<int> resort{0};
    std::atomic<bool> thread_running{false};
    std::atomic<int> passes{0};          // passes begun since start-up
    std::atomic<int> walks{0};           // passes that walked the whole list
    std::atomic<int> abort_now{0};       // a second stop request: abort the runs at once
    std::atomic<time32> stop_at{0};      // engine time of the stop request
    std::atomic<bool> abort_all{false};  // Exit is past its grace period or was asked twice: every run stops
    std::atomic<bool> wake{true};        // a change may have made a test due: walk the list
    // Engine thread only.
    bool first_pass = true;
    bool stop_aborted = false;           // the runs still going at the deadline were aborted
    uint64_t next_ticket = 0;            // queue arrival order
    time32 last_report = 0;
    int last_rotation_day = INT_MIN;     // INT_MIN: none yet
    time32 last_walk = 0;                // engine time of the last walk of the list
    uint64_t visits = 0;                 // tests looked at by passes since start-up
};
engine_state& engine();

// Creates the four locks when they do not exist yet. Any thread; idempotent.
void engine_init_locks();

// Holds mutex_tvtests for a scope, waiting as long as it takes (a log line
// after each 10-second wait). For bookkeeping that must never be skipped or
// done unlocked, such as the end of a run.
class SCOPED_CAPABILITY tests_lock_always {
public:
    tests_lock_always(const char* file, int line) ACQUIRE(mutex_tvtests);
    ~tests_lock_always() RELEASE();
    tests_lock_always(const tests_lock_always&) = delete;
    tests_lock_always& operator=(const tests_lock_always&) = delete;
};

// One pass of the scheduler loop at the installed clock's time. Returns
// false when the loop is to end (a stop was requested and no run or report
// remains); otherwise sets *sleep_ms to the pause before the next pass.
bool engine_pass(int* sleep_ms);
// The engine thread's pause between passes: ms milliseconds, or less when
// engine_note_run_ended rang meanwhile (or had rung since the last pause).
void engine_rest(int ms);
// An engine-started run ended: while tests wait in the queue, every few
// such ends (a quarter of MAXTESTS, at most 32) cut the pause short.
void engine_note_run_ended();
// What the engine thread does once after leaving its loop: frees the
// channels and thread records of ended runs, then sets the stop state to -1.
void engine_after_loop();
// A pass's look at the list (engine_walk.cpp). engine_walk_all walks every
// test: it frees what ended runs left, evaluates dependencies, queues the due
// tests, notes when each idle test falls due, and starts queued tests in the
// free slots; false when it was cut short (the next pass walks again).
// engine_walk_due does the same for the runs in progress, the tests whose
// due time has come and the tests with dependencies, and gives the free
// slots to the head of the queue.
// engine_walk_reset forgets what walks kept (the engine's start, tests).
// engine_queue_place is id's place in the queue from 1, or 0 when it does
// not wait there; engine thread, or tests between passes.
bool engine_walk_all(time32 now, const struct tm& local);
void engine_walk_due(time32 now, const struct tm& local);
void engine_walk_reset();
int engine_queue_place(int id);
// engine_queue_oldest_join is the engine time at which the test that has
// waited longest in the queue joined it, or -1 when none waits; engine
// thread, with the list lock.
int64_t engine_queue_oldest_join() REQUIRES(mutex_tvtests);

// Tests that wait long for a run slot (engine_slot_wait.cpp). After a pass
// has started what it could, engine_watch_slots measures the longest time a
// queued test has waited while every slot is taken (tst_queue_wait_seconds)
// and, once when an episode of waits over ENGINE_SLOT_WAIT_WARN_SECONDS
// begins and once when it ends, logs a line; engine_slot_wait_text is the
// message panel's text while the episode lasts, empty otherwise.
// engine_slot_wait_reset forgets the episode with the queue. Engine thread.
constexpr int ENGINE_SLOT_WAIT_WARN_SECONDS = 60;
void engine_watch_slots(time32 now);
const std::string& engine_slot_wait_text();
void engine_slot_wait_reset();
// Whether test is due at now / local by its interval or schedule.
bool engine_due(const test_rec* test, time32 now, const struct tm& local);
// Frees the thread record and the channel of a run that has ended (status
// not running). Engine thread, under mutex_tvtests.
void engine_release_run(test_rec* test) REQUIRES(mutex_tvtests);
// Whether test is an engine-started run still in progress; caller holds
// mutex_tvtests.
inline bool engine_run_active(const test_rec* test) { return test->thread && test->status == TST_RUNNING; }
// The MAXTESTS setting; an unusable value (below 1, not a number) gives the
// default with one log line per value seen.
int engine_max_tests();
// How long Exit waits for runs before it aborts them: twice TIMEOUT, at
// least 10 seconds.
int engine_stop_grace_seconds();
// The TIMEOUT setting in seconds; 0, a negative or a non-numeric value gives
// the default of 30 with one log line per value seen.
int engine_timeout_seconds();
// How long one run may take before it is aborted and recorded as a failure:
// the RUNDEADLINE setting when it is 1 or more, else ten times TIMEOUT, and
// never less than 60 seconds.
int engine_run_deadline_seconds();
// Aborts the run of test when it has passed its deadline at now; its end
// then records the failure. Returns true when it did.
bool engine_check_deadline(test_rec* test, time32 now);

// Starts the e-mail report and, when REPORTTEMPLATE is set, the file report,
// each in its own thread, counted in engine().reports until it ends.
void engine_start_reports();

// TESTLOGCOUNT kept within the two digits of a generation (0 to 99).
int engine_log_generations();
// Empties the abort list.
void engine_clear_aborts();

// What the engine thread calls first (engine_options::engine_thread_start);
// set by engine_open, cleared by engine_close.
void engine_set_thread_start_hook(std::function<void()> hook);
// Claims the home folder and reads the store without the engine thread (a
// foreground run, a command on the store); loaded is the load's last hook.
// runs: tests will run (the ping worker is started). False, with *err, when
// another process holds the home folder.
bool engine_load_alone(void (*loaded)(), std::string* err, bool runs);
// Lets go of the home folder's lock (engine_claim_home); nothing when not held.
void engine_release_home();
// Records engine_open's refusal (engine_refusal).
void engine_set_open_refusal(const std::string& text);
// Tests: called between two chunks of a snapshot's copy, without the list
// lock, with the id the copy resumes at. Empty for none.
void snapshot_set_between_chunks_hook(std::function<void(int resume_id)> hook);

// Tests: called at named points where the engine lets go of the list lock
// between deciding about tests and acting on them ("delete-collected",
// "walk-scanned"), so that a test can put another thread's step exactly
// there. Empty for none; install only while no engine thread runs.
void engine_set_test_hook(std::function<void(const char* point)> hook);
void engine_test_hook(const char* point);

// Back to the start-up state: counters, flags, first pass, abort list.
// Only while no engine thread and no run is active. For tests.
void engine_reset_for_tests();
