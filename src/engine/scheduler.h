// The engine's clock, scheduler, runs, requests and life cycle.
#pragma once

#include "engine/clock.h"
#include "engine/requests.h"
#include "engine/store.h"

// ---- Engine ------------------------------------------------------------------
// The scheduler thread, test runs, the abort list, dependencies, the gateway
// check, disable periods, the report trigger and per-test log files.

// Guards the abort list (5 s).
extern lib_mutex* mutex_term;

// Installs the channel hooks, starts the ping facility, creates the locks,
// installs the abort check and starts the engine thread, which loads the
// store and passes until a stop. True when the tests lock exists and the
// thread started; false while an engine thread is already running.
bool tst_engine_start();
// What tst_engine_start does before it starts the thread, for a program that
// runs a test in the foreground without the scheduler. Idempotent. with_ping
// false: no ping worker, for a program that reads and edits tests but runs
// none.
void tst_engine_prepare(bool with_ping = true);
// Sets the stop state to 1; the engine forces the disable state, waits for
// running tests and leaves its loop (stop state -1).
void tst_request_stop();
// 0 running, 1 stop requested, -1 the engine thread has left its loop.
int tst_stop_state();
// Engine-started runs in progress and tests waiting in the queue.
int tst_running_count();
int tst_queued_count();
// The longest time, in seconds, that a due test waiting in the queue has
// waited while every run slot (MAXTESTS) is taken; 0 when none waits for a
// slot. As of the last pass that could start tests. Any thread.
int tst_queue_wait_seconds();

// A change may have made a test due or startable (an edit, a new or cloned
// test, an enable or delete request): the engine walks the whole list at its
// next pass. Between such changes a pass looks only at the runs in progress,
// the tests whose due time has come, the tests with dependencies and the
// queue, and the whole list is walked every few seconds. Any thread.
void tst_wake_engine();

// Runs the test's script in the calling thread: takes the test's lock (5 s),
// opens its log, runs the script (default script of its kind unless
// script_text is set), logs the end lines. Engine-started runs then call
// tst_run_end. Used by workers, the gateway check, e-mail actions, reports.
void tst_run(test_rec* test);
// End of an engine-started run: counters, queue positions, resort flag.
void tst_run_end(test_rec* test);

// The abort list: add an id (tst_abort: whatever run the test has now or
// next; tst_abort_run: only the run whose run_serial is run, so that an
// abort that comes late never stops the next run); take the test's entry
// (true when it was there); look without taking. Each takes mutex_term
// (5 s). Taking and looking also answer true once Exit aborts every run,
// and for a temporary record whose parent test's run is being aborted.
void tst_abort_run(int id, int run);
bool tst_abort_take(test_rec* test);
bool tst_abort_pending(test_rec* test);

// HOMEDIR/TVTnnnnn_00.log for the test; empty for null.
std::string tst_log_path(test_rec* test);
// The log file of generation gen (0 current) of test id, and its name in
// the home folder ("TVT00001_00.log").
std::string tst_log_path_gen(int id, int gen);
std::string tst_log_name(int id, int gen);
// Renames generation n to n + 1 for n = TESTLOGCOUNT - 1 down to 0, in the
// home folder and never through a link.
void tst_rotate_logs(int id);
// Removes every generation of test id's log.
void tst_remove_logs(int id);

// The dependency rule for test (see the dependency dialog for relations).
bool tst_depends_ok(test_rec* test) EXCLUDES(result_text_lock);
// Removes test's id from every test's depends and empties its own.
void tst_remove_depends(test_rec* test);
// Pings GWDEPENDHOST once through a temporary ping test; true on success.
bool tst_gateway_ok();
// Whether the daily disable window holds at local time tm (DISABLEBYTIME).
bool tst_window_disabled(const struct tm& local);
// Whether the periodic report is due at now / local; remembers the minute.
bool tst_report_due(time32 now, const struct tm& local);
// Deletes the tests marked for deletion (the delete request).
void tst_delete_marked();
// The end of a deletion, once the tests are out of the list (without the
// list lock): their rows and log files go, and they are freed.
void tst_free_unlinked(const std::vector<test_rec*>& unlinked);

// The engine side of the front ends' requests (engine/requests.h).
// Marks test for deletion unless it is running (its worker holds its lock);
// false when it was left alone.
bool tst_mark_for_delete_locked(test_rec* test) REQUIRES(mutex_tvtests);
// Sets test's enabled bit unless it is queued or running (false: left
// alone).
bool tst_enable_locked(test_rec* test, bool on) REQUIRES(mutex_tvtests);
// Marks the selected tests that are not running for deletion.
void tst_mark_delete();
// Marks the test with id for deletion as Delete does for a selected row;
// false when there is no such test or it is running. Any thread.
bool tst_request_delete(int id);
// True when at least one selected test is enabled.
bool tst_any_selected_enabled();
// Engine side of Run All / Run Selected, and of Enable / Disable.
void tst_mark_runs(bool selected_only, int live);
void tst_apply_enable(int request);
// Runs what front ends handed over because the tests lock was taken when
// they asked (engine/requests.h): at each pass, and at exit before the
// tests are freed. Takes the tests lock as long as it takes.
void tst_run_posted();
// Makes the commits front ends asked for (tst_request_commit): at each
// pass, after tst_run_posted. Engine thread.
void tst_run_commits();
