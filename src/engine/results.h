// Results, statistics, actions, the program's summary file, the script
// commands of tests, reports and the list rows.
#pragma once

#include "engine/store.h"
#include "summary/summary.h"

// ---- The program's summary file ------------------------------------------------
// The program's own summary file: HOMEDIR/tvtsum.dat under mutex_summary.
extern lib_mutex* mutex_summary;
// Creates mutex_summary when it does not exist yet. Any thread; idempotent.
void tst_summary_init();
// Appends one result (run_time -1 for a failure); 1 when appended or
// queued for the next holder of the summary lock, 0 when the file cannot be
// written. Test workers.
int tst_summary_add(int id, time32 time, int run_time);
// Writes results still queued; at the end of the engine.
int tst_summary_flush();
// Off for a program that runs one test once: its scans then read that test's
// records alone instead of every test's (see summary_set_indexed).
void tst_summary_set_indexed(bool indexed);
// Keeps the records of the last KEEPSTATS days whose id names a test in the
// list. The ids are collected under the tests lock, which is released before
// the summary lock is taken. 1 when the file was rewritten. Engine thread.
int tst_summary_trim();
// summary_scan over the statistics period: REPORTPERIOD days back from now,
// or from the time REPORTLAST when REPORTPERIOD is 0. Any thread.
int tst_summary_scan(int id, summary_stats* stats, int n, time32* fail_times,
                     std::vector<summary_node>* list);


// ---- Script commands of tests ---------------------------------------------------
// Handlers of the commands that test, notification and report scripts use.
// Each runs in the thread of the run that calls it; run.test is the test_rec.

// Registers SEND, READLN, SMTPREADLN, CONNECT, PRINTF, DISKSPACE, SLEEP,
// FAILURE, SUCCESS, PING, ACT_FAILURE, GETTPLLINE, PUTTPLLINE, GETTESTS,
// OUTPUT, FOPEN, GETUID, GETFAILED, HTTPTOHOSTPORT in that order. Once,
// before the engine starts; later calls do nothing.
void tst_register_commands();
// The syntax check of a user's script against the commands above (registered
// first when they are not yet): true when it loads, else the problems with
// their line numbers. Any thread; takes no engine lock.
bool tst_check_script(std::string_view text, std::vector<scr_problem>* problems);
// The test's failure callback (on_fail, on_send_fail): ends the run and
// records a failure with message, exactly as a FAILURE line would.
int tst_report_failure(script_run& run, const char* message);
// Sets COMPUTERNAME to the machine's host name when it is unset or empty
// (at start-up, before any thread starts).
void tst_set_computername();
// The drives DISKSPACE knows by letter: index 0 ("c") is the root file
// system "/", then "d", "e", ... the other mounted local file systems in the
// order of /proc/self/mounts (pseudo, network and file bind mounts left
// out). DISKSPACE also takes an absolute path. Any thread.
std::vector<std::string> tst_drive_roots();

// A report to produce: the template (the text itself for the e-mail report,
// a file path for the file report), the output file (file report) and the
// method. Each report run owns its own copy.
enum { REPORT_EMAIL = 0, REPORT_FILE = 1 };
struct report_request {
    std::string tpl;
    std::string outfile;
    int method = REPORT_EMAIL;
};
// The built-in template of the e-mailed report.
const char* tst_report_template();
// Runs one report in the calling thread (both script runs).
void tst_doreport(const report_request& request);
// Thread entry for thread_start: runs and deletes a heap report_request.
void tst_doreport_thread(void* request);


// ---- Results, statistics and actions ------------------------------------------

// Records the result of run's test: counters, the summary record,
// statistics variables, and the actions whose thresholds are met (in the
// calling worker thread). Returns 1.
int tst_doactions(script_run& run, bool success, const char* message) EXCLUDES(result_text_lock);
// One consistent copy of what a row, a sort or a statistics text shows of a
// test. Its worker changes these while it records a result, under the result
// lock; the copy is taken under the same lock, so any thread may call
// tst_row_state, also while the test runs.
struct test_row_state {
    int id = 0;
    int type = 0;
    int script_kind = 0;
    int status = TST_IDLE;
    bool enabled = false;
    bool depends_ok = false;
    int interval = 0;
    int order = 0;
    std::string description;
    std::string host;
    std::string port;
    int good_recent = 0;
    int bad_recent = 0;
    int seq_fail_recent = 0;
    int run_count = 0;
    bool actioned = false;
    time32 last_run = 0;
    time32 last_failure = 0;
    std::optional<std::string> last_error;
};
test_row_state tst_row_state(const test_rec* test) EXCLUDES(result_text_lock);
// Recomputes and sets the test's statistics variables.
void tst_publish_stats(test_rec* test) EXCLUDES(result_text_lock);
// Sets them when nothing has yet: a loaded test has none until its run, a
// report or its first result needs them, so that start-up neither scans
// every test's statistics nor keeps them for tests that never run.
void tst_publish_stats_once(test_rec* test) EXCLUDES(result_text_lock);
// The action handlers.
void tst_action_totop(test_rec* test, action_rec* action);
void tst_action_sound(test_rec* test, action_rec* action);
void tst_action_email(test_rec* test, action_rec* action);
void tst_action_exec(test_rec* test, action_rec* action);
// Plays a wave file asynchronously; false when it cannot be played (the
// caller then beeps). The console front end installs a command-line
// player, the windowed one real audio. Null restores the default (none).
using sound_player = bool (*)(const char* file);
void tst_set_sound_player(sound_player player);
// Sounds the default beep (the terminal bell by default).
using beep_fn = void (*)();
void tst_set_beep(beep_fn beep);
// A sound_player that starts the first of aplay, paplay or pw-play found on
// PATH with the file as its one argument, and does not wait for it. False
// when the file is not readable, no player is installed or it cannot start.
bool tst_command_sound_player(const char* file);
// The Clear Counters command for the selected tests.
void tst_clear_counters() EXCLUDES(result_text_lock);
// Fills the log window with the statistics of the selected tests.
void tst_stats_view();
// Writes one test's statistics block.
void tst_stats_text(test_rec* test, FILE* file);
// After the store was loaded: shows the test count and builds every row.
void tst_results_loaded();
// Installs tst_results_loaded as the store's load hook (before tst_load at
// start-up); statistics are published when first needed.
void tst_install_load_hooks();


// ---- Requests and list rows ------------------------------------------------------

// Guards the redraw fields (100 ms).
extern lib_mutex* mutex_redraw;
// Creates mutex_redraw when it does not exist yet. Any thread; idempotent
// (the functions below call it themselves).
void tst_rows_init();
// Asks for the test's row to be refreshed at the engine's next pass.
void tst_request_redraw(test_rec* test);
// Refreshes the rows that asked (and are visible), or all with full.
void tst_refresh_rows(bool full);
// Rewrites the row's cells that differ from the record, then tells the
// screen the row was updated.
void tst_build_row(test_rec* test);
// Writes "%d Tests %d Active" to panel 0 when it differs.
void tst_show_count();
