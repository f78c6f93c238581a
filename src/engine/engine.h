// Test engine: settings, test types and default scripts, test records and
// their store, the engine's interface to the screen, the script commands of
// tests, the scheduler, results, statistics, actions and reports.
#pragma once

#include "lib/lib.h"

// ---- Settings ---------------------------------------------------------------
// The configuration table of trevalo.ini: a fixed, ordered set of keys, each
// with an optional text value. Every cfg_ routine may be called from any
// thread; the table has a lock of its own and readers get copies.
#include <span>
#include <string>

// The keys in table order, spelled as in the file.
std::span<const char* const> cfg_keys();
// The table's spelling of name compared without regard to case, or null.
const char* cfg_find_key(const char* name);
// The key's value; empty when unset or not a key of the table.
std::string cfg_get(const char* key);
// Whether the key has a value (set keys are written, unset ones are not).
bool cfg_is_set(const char* key);
// The leading decimal number of the key's value (clamped to int); 0 when
// unset, not numeric or not a key of the table.
int cfg_get_int(const char* key);
// Replaces the key's value by a copy of text; null text unsets the key.
// Ignored for a name that is not a key of the table.
void cfg_set(const char* key, const char* text);

// The "-conf=" path for loading and saving; empty turns the option off.
void cfg_set_conf_path(const std::string& path);
// Applies "-conf=PATH" when it is the first argument (argv[1], prefix
// compared without regard to case); true when it was.
bool cfg_parse_args(int argc, char** argv);
// name in the system folder: "$SystemRoot/name" when SystemRoot is set,
// else in the user's settings folder ($XDG_CONFIG_HOME/trevalo, else
// ~/.config/trevalo). Empty when no folder is known.
std::string cfg_path(const char* name);
// The file cfg_load and cfg_save use: the "-conf=" path, else cfg_path of the
// name last loaded (trevalo.ini). Empty when it cannot be formed.
std::string cfg_file_path();
// The folder of that file, created when missing (files kept "with the
// settings" go here). Empty when there is none or it cannot be created.
std::string cfg_folder();
// The folder of the running program file, without a trailing "/".
std::string cfg_program_folder();

// Discards every value, applies the defaults, reads the file (file_name in
// the system folder unless "-conf=" gave a path) and decodes the times.
// A missing or unreadable file leaves the defaults. False when no path can
// be formed. Lines end in LF or CR LF.
bool cfg_load(const char* file_name);
// Writes every set key as "KEY=value\n" in table order to a temporary file
// and renames it over the settings file. True when the rename succeeded; on
// any failure the old file is untouched.
bool cfg_save();
// Discards every value and applies the defaults; reads no file.
void cfg_reset();
// Start-up: "-conf=" from the arguments, cfg_load("trevalo.ini"), and an
// empty HOMEDIR set to the program's folder. Returns cfg_load's result.
bool cfg_startup(int argc, char** argv);

// A time of day decoded from an HHMM setting, with the day of a weekly
// (wday, 0 = Sunday) or monthly (mday, 1-based) report; 0 when not used.
struct cfg_clock {
    int hour = 0;
    int minute = 0;
    int wday = 0;
    int mday = 0;
};
struct cfg_times {
    cfg_clock disable_from;  // DISABLEALLFROM
    cfg_clock disable_to;    // DISABLEALLTO
    cfg_clock report;        // REPORTTIME with REPORTINTERVAL and REPORTATDAY
};
// Decodes an HHMM text: hour = v / 100 (mod 3600), minute = (v mod 100) mod 60.
cfg_clock cfg_decode_hhmm(const char* text);
// Re-decodes the three times from the current values (after the
// configuration dialog changed them; cfg_load does it itself).
void cfg_decode_times();
// A copy of the decoded times.
cfg_times cfg_decoded_times();

// The date text of t with the current DATEFORMAT.
std::string cfg_date_text(time32 t);


// ---- Test types and default scripts -------------------------------------------
#include <span>

// One row of the built-in test type table. Key and name are empty for the
// internal kinds 13 (e-mail notification) and 14 (report generator).
struct test_type {
    int id;
    int script_kind;    // selects the default script
    const char* key;    // name in the store file
    const char* name;   // display name (Type column, default descriptions)
    const char* defaults;  // default parameter string for var_apply_defaults
};

// The type table in its fixed order.
std::span<const test_type> tst_types();
// The row of type id, or null.
const test_type* tst_type_find(int id);
// Fills the given (non-null) outputs for type id; leaves them untouched and
// returns false when the id is not in the table.
bool tst_type_by_id(int id, int* script_kind, const char** key, const char** name, const char** defaults);
// The type id whose key equals key exactly, filling the non-null outputs;
// -1 (outputs untouched) when no row has that key.
int tst_type_by_key(const char* key, int* script_kind, const char** defaults, const char** name);
// The default script text of a script kind; null for a kind without one
// (kind 10), whose tests run an empty script.
const char* tst_default_script(int script_kind);

// An item of the main window's Test > New submenu, in menu order.
struct new_menu_item {
    const char* item;      // control name, e.g. "mnuNewEcho"
    const char* caption;
    int type_id;
    bool shown;            // hidden items exist but are not offered
    bool separator_before;
};
std::span<const new_menu_item> tst_new_menu();

// An action kind: its id, the keyword used in the store file and the label
// of the test dialog's action list.
struct action_kind {
    int id;
    const char* keyword;
    const char* label;
};
std::span<const action_kind> tst_action_kinds();
// The store keyword of an action id; "UNKNOWN" for an id outside the table.
const char* tst_action_keyword(int action);
// The action id of a store keyword; -1 when the keyword is not in the table.
int tst_action_by_keyword(const char* keyword);


// ---- The screen interface -------------------------------------------------------
#include <array>
#include <cstdint>
#include <string>

struct test_rec;

// A row of the main window's test list; 0 is no row. Handles are never
// reused, so a call with the handle of a removed row does nothing.
using row_handle = int64_t;

// Columns of the test list; the Description is the row's caption.
enum row_column {
    COL_DESCRIPTION = 0, COL_TYPE, COL_STATUS, COL_LAST_TESTED,
    COL_PASSED, COL_FAILED, COL_HOST, COL_LAST_RESULT,
    ROW_COLUMNS
};
using row_texts = std::array<std::string, ROW_COLUMNS>;

// Status bar panels written by the engine.
enum { PANEL_COUNT = 0, PANEL_MESSAGE = 5 };

// Everything the engine asks of the main window. The engine never touches
// widgets; a front end implements this. Every member may be called from any
// thread: a windowed front end carries the call to its own thread, and the
// reads answer from state it keeps current. Row calls with an unknown handle
// are ignored (reads give empty text or false).
class screen {
public:
    virtual ~screen() = default;

    // Appends a row with the given texts and check box, referring to test.
    // With select set, every other row loses its selected and focused marks
    // and the new row gains both, in one batch update.
    virtual row_handle row_add(const row_texts& texts, bool checked, test_rec* test, bool select) = 0;
    virtual void row_remove(row_handle row) = 0;
    virtual std::string row_text(row_handle row, int column) = 0;
    virtual void row_set_text(row_handle row, int column, const std::string& text) = 0;
    virtual bool row_checked(row_handle row) = 0;
    virtual void row_set_checked(row_handle row, bool checked) = 0;
    // The test a row refers to (null for none or an unknown row).
    virtual test_rec* row_test(row_handle row) = 0;
    // True when the row lies strictly inside the visible part of the list.
    virtual bool row_visible(row_handle row) = 0;
    virtual bool row_selected(row_handle row) = 0;
    // Suspends redrawing of the list until the matching end_update; nests.
    virtual void begin_update() = 0;
    virtual void end_update() = 0;
    // Re-sorts the list by the window's current sort column and direction.
    virtual void sort_rows() = 0;

    virtual std::string status_text(int panel) = 0;
    virtual void set_status_text(int panel, const std::string& text) = 0;
    // A message box with an OK button. Need not wait for the user when
    // called away from the front end's own thread.
    virtual void message_box(const std::string& title, const std::string& text) = 0;

    // Enables or disables the commands that need a selected test: Modify,
    // Clone, Delete, Enabled (menu item and button) and Run Selected.
    virtual void enable_test_commands(bool on) = 0;
    // Sets the Enabled button's down state and the Enabled menu ticks
    // without issuing the Enabled command.
    virtual void set_enabled_state(bool on) = 0;
    // Enables or disables the "Enable All" command.
    virtual void enable_enable_all(bool on) = 0;
    // Renames the exit commands of the File and tray menus.
    virtual void rename_exit_items(const std::string& caption) = 0;
    virtual void minimise() = 0;
    // Restores the window when it is minimised or hidden and brings it to
    // the front.
    virtual void bring_to_front() = 0;
    virtual void enable_main_window(bool on) = 0;

    // The log window: append one line, replace the whole text, clear it.
    virtual void log_append(const std::string& line) = 0;
    virtual void log_set_text(const std::string& text) = 0;
    virtual void log_clear() = 0;
};

// Installs the screen the engine talks to (null: none). The caller keeps it
// alive until it installs another or null. Call before the engine starts.
void tst_set_screen(screen* s);
// The installed screen; one that ignores every call when none is installed.
screen& tst_screen();

// A screen that keeps the list rows, panels and window state as data, for
// tests and the console front end. Thread-safe; rows stay in the order they
// were added unless a sort order is given.
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class memory_screen : public screen {
public:
    struct row {
        row_handle handle = 0;
        row_texts texts;
        bool checked = false;
        test_rec* test = nullptr;
        bool visible = true;
        bool selected = false;
        bool focused = false;
    };
    struct message {
        std::string title, text;
    };

    row_handle row_add(const row_texts& texts, bool checked, test_rec* test, bool select) override;
    void row_remove(row_handle r) override;
    std::string row_text(row_handle r, int column) override;
    void row_set_text(row_handle r, int column, const std::string& text) override;
    bool row_checked(row_handle r) override;
    void row_set_checked(row_handle r, bool checked) override;
    test_rec* row_test(row_handle r) override;
    bool row_visible(row_handle r) override;
    bool row_selected(row_handle r) override;
    void begin_update() override;
    void end_update() override;
    void sort_rows() override;
    std::string status_text(int panel) override;
    void set_status_text(int panel, const std::string& text) override;
    void message_box(const std::string& title, const std::string& text) override;
    void enable_test_commands(bool on) override;
    void set_enabled_state(bool on) override;
    void enable_enable_all(bool on) override;
    void rename_exit_items(const std::string& caption) override;
    void minimise() override;
    void bring_to_front() override;
    void enable_main_window(bool on) override;
    void log_append(const std::string& line) override;
    void log_set_text(const std::string& text) override;
    void log_clear() override;

    // What a user or a front end would do to the list.
    void set_row_visible(row_handle r, bool visible);
    void set_row_selected(row_handle r, bool selected);
    // Orders the rows on sort_rows(): less(a, b) true when a comes first.
    // The comparison runs under the screen's lock and must not call back.
    void set_sort_order(std::function<bool(const row&, const row&)> less);

    // Snapshots of the kept state.
    std::vector<row> rows();
    row row_at(row_handle r);  // handle 0 when there is no such row
    std::vector<message> messages();
    std::string log_text();
    int update_depth();
    int sort_count();
    bool test_commands_enabled();
    bool enabled_state();
    bool enable_all_enabled();
    std::string exit_caption();
    bool minimised();
    int front_count();
    bool main_window_enabled();

private:
    row* find(row_handle r);  // caller holds mu_

    std::mutex mu_;
    std::vector<row> rows_;
    row_handle last_handle_ = 0;
    std::map<int, std::string> panels_;
    std::vector<message> messages_;
    std::string log_;
    std::function<bool(const row&, const row&)> less_;
    int update_depth_ = 0;
    int sort_count_ = 0;
    bool test_commands_ = false;
    bool enabled_state_ = false;
    bool enable_all_ = false;
    std::string exit_caption_ = "E&xit";
    bool minimised_ = false;
    int front_count_ = 0;
    bool main_window_ = false;
};


// ---- Test records and store -----------------------------------------------------
#include <optional>
#include <vector>

#include "script/script.h"

struct tcp_channel;
struct thread_holder;
struct lib_mutex;

// Test status values.
enum { TST_IDLE = 0, TST_RUNNING = 1, TST_DISABLED = 2, TST_QUEUED = 3, TST_NEW = 5 };
// Bit 0 of test_rec::flags: the test is enabled.
enum { TST_ENABLED = 1 };

// One action of a test, fired after a number of sequential failures.
struct action_rec {
    int action = 0;          // action kind id; -1 for a keyword this program does not know
    int after = 0;           // run after this many sequential failures
    int enabled = 0;
    int repeat_every = 0;    // always positive
    int repeat = 0;          // repeating on
    int notify_success = 0;  // also run on the success that ends a streak
    var_list vars;           // the action's parameters
    action_rec* next = nullptr;
};

// One configured test. Created zero-filled by tst_new, tst_clone or the
// loader; owned by the test list.
struct test_rec {
    int id = 0;              // 1 or more, unique in the list
    uint8_t flags = 0;       // TST_ENABLED
    int status = TST_IDLE;
    int queue_pos = 0;       // place in the queue from 1 while queued, else 0
    uint64_t queue_ticket = 0;  // order of arrival in the queue (engine thread)
    int type = 0;            // test type id
    int script_kind = 0;
    int good_recent = 0;
    int bad_recent = 0;
    int seq_fail_recent = 0;
    int run_now = 0;
    int aborted = 0;         // the current run took its abort (worker's own field)
    int interval = 0;        // seconds between runs; -1 when on a schedule
    int run_count = 0;
    int log_enabled = 0;
    int live_log = 0;
    int delete_mark = 0;
    time32 run_started = 0;
    int read_timeout = 0;
    int actioned = 0;
    time32 last_failure = 0;
    time32 last_run = 0;
    std::string schedule_text;              // the store's interval field as read, without its line end
    std::optional<std::string> last_error;  // message of the latest failure; none after a success
    std::optional<std::string> script_text; // runs instead of the default script (report runs)
    FILE* log_file = nullptr;               // open during a run
    lib_mutex* lock = nullptr;              // held by the worker for a whole run
    tcp_channel* channel = nullptr;
    thread_holder* thread = nullptr;
    row_handle row = 0;
    void (*on_end)(test_rec* test) = nullptr;
    scr_fail_fn on_fail = nullptr;
    scr_fail_fn on_send_fail = nullptr;
    struct tm schedule = {};  // minute, hour, day of month and weekday are set from the schedule
    var_list vars;            // parameters and published values
    script_run* run = nullptr;  // kept between runs, re-initialised for each
    action_rec* actions = nullptr;
    test_rec* next = nullptr;
    std::vector<int> depends;          // ids this test depends on, front first
    std::vector<int> pending_depends;  // edited by the dependencies dialog
    int pending_valid = 0;
    int depends_ok = 0;
    int cycle_logged = 0;    // a dependency cycle through this test was reported
    int redraw = 0;
    int order = 0;            // explicit list position
    int gateway = 0;          // ping the gateway before running

    bool enabled() const { return flags & TST_ENABLED; }
    void set_enabled(bool on) { flags = on ? TST_ENABLED : 0; }
};

// Guards the test list's links and count (and the engine's counters).
extern lib_mutex* mutex_tvtests;

// Creates mutex_tvtests when it does not exist yet. Any thread; idempotent.
void tst_store_init();

// Reads HOMEDIR/trevalo.dat into the list (engine thread, at start-up).
// False when the file cannot be opened or memory runs out; the loading
// flag is cleared either way. Damaged lines are skipped.
bool tst_load();
// Writes the list to HOMEDIR/trevalo.dat through trevalo.tmp, replacing the
// old store in one step. Reports failures itself (message boxes titled
// "Save Error"); false when the store was not replaced.
bool tst_save();
// Creates a test of the type with the type's defaults, status new, and puts
// it at the front of the list; null when the tests lock cannot be had
// within 10 s or the type is not in the table.
test_rec* tst_new(int type);
// A copy of test (parameters, actions, interval or schedule, enabled bit,
// dependencies that still name a test) with a new id, status idle and
// last_run now, with its row added. Null when the source is running (its
// lock cannot be had at once) or no test can be created.
test_rec* tst_clone(test_rec* test);
// Unlinks and frees test and removes its row. lock_held: the caller holds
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
// Deletes every test (at exit); nothing when the tests lock cannot be had.
void tst_free_all();
// True from program start until the store has been read.
bool tst_loading();

// Adds the test's row with its initial texts; selects and focuses it unless
// the store is loading.
void tst_add_row(test_rec* test);

// Called by tst_load for each loaded test before its row is added (to
// publish its statistics), and once after all rows were added (to show the
// count and refresh the rows). Null: nothing. Install before loading.
void tst_set_load_hooks(void (*publish)(test_rec* test), void (*loaded)());

// One line to the test's log file and, while its progress is shown, to the
// log window. Nothing when the test has no open log file.
int tst_log(test_rec* test, const char* fmt, ...) __attribute__((format(printf, 2, 3)));


// ---- Summary file ----------------------------------------------------------
// tvtsum.dat in the home folder: one 12-byte record per result, no header,
// in the order the results happened. Each record is three signed 32-bit
// little-endian values: test id (0 for temporary records), time of the
// result, run time in seconds (0 or more) or -1 for a failure. A short last
// record is ignored. Every access goes through a summary_file under its lock
// (mutex_summary for the program's own file, 10 s on every call).
//
// The layer keeps an in-memory index of each id's records (8 bytes a
// record), built from the file at first use and kept up to date by append
// and trim, so a scan costs in proportion to that id's own records. When the
// file no longer looks as the index expects (replaced, truncated, grown by
// someone else), the index is rebuilt from the file before it is used.

#include <functional>
#include <vector>

constexpr int SUMMARY_RECORD_SIZE = 12;

struct summary_record {
    int32_t id;
    time32 time;
    int32_t run_time;  // -1 for a failure
};

// One record of a scan's list: run_time is 0 for a failure.
struct summary_node {
    time32 time;
    int32_t run_time;
    bool success;
};

// Figures of one test over a period; all 0 when nothing was found.
struct summary_stats {
    int successes;
    int failures;
    int seq_failures;   // longest run of consecutive failures
    int delay_min;      // least run time of the successes
    int delay_max;
    int delay_avg;      // whole seconds
    int uptime;         // 100 * successes / results, rounded down
    time32 streak_start;  // first failure of the latest failure streak
    time32 streak_end;    // the success that ended it; 0 while it lasts
};

// Writes r as 12 little-endian bytes / reads 12 bytes into r.
void summary_encode(const summary_record& r, unsigned char out[SUMMARY_RECORD_SIZE]);
summary_record summary_decode(const unsigned char in[SUMMARY_RECORD_SIZE]);

struct summary_file;

// A summary file tvtsum.dat in folder, guarded by lock (a new lock of its
// own when lock is null). Opens nothing yet; never null.
summary_file* summary_new(const std::string& folder, lib_mutex* lock);
void summary_free(summary_file* file);
// Points the layer at another folder (drops the index); takes the lock.
void summary_set_folder(summary_file* file, const std::string& folder);

// Appends one record, creating the file when missing. A short last record
// left by an earlier failed write is cut off first so that records stay
// aligned. 1 when appended; 0 when the lock or the file cannot be had (the
// record is lost).
int summary_add(summary_file* file, int32_t id, time32 time, int32_t run_time);

// Rewrites the file through tvtsum.new, keeping the records whose id passes
// keep_id and whose time is not before cutoff, then renames the new file
// over tvtsum.dat. keep_id is called under the summary lock, at most once per
// id: it must not take locks that are held while scanning. 1 when the file
// was rewritten; 0 otherwise, with tvtsum.dat unchanged.
int summary_trim(summary_file* file, time32 cutoff, const std::function<bool(int32_t)>& keep_id);

// Figures of id's records whose time is not before period_start, in file
// order. fail_times receives the n newest failure times, newest first, 0
// where there are fewer (n <= 0: none); list, when given, receives every
// record found, newest first. Returns 0 when the file cannot be opened (all
// figures 0); 1 otherwise, and 1 with all figures 0 when the lock cannot be
// had. Records whose run time is below -1 are damaged and not counted.
int summary_scan(summary_file* file, int32_t id, time32 period_start, summary_stats* stats,
                 int n, time32* fail_times, std::vector<summary_node>* list);

// The program's own summary file: HOMEDIR/tvtsum.dat under mutex_summary.
extern lib_mutex* mutex_summary;
// Creates mutex_summary when it does not exist yet. Any thread; idempotent.
void tst_summary_init();
// Appends one result (run_time -1 for a failure); 1 when appended, 0 when
// the lock or the file cannot be had. Test workers.
int tst_summary_add(int id, time32 time, int run_time);
// Keeps the records of the last KEEPSTATS days whose id names a test in the
// list. The ids are collected under the tests lock, which is released before
// the summary lock is taken. 1 when the file was rewritten. Engine thread.
int tst_summary_trim();
// summary_scan over the statistics period: REPORTPERIOD days back from now,
// or from the time REPORTLAST when REPORTPERIOD is 0. Any thread.
int tst_summary_scan(int id, summary_stats* stats, int n, time32* fail_times,
                     std::vector<summary_node>* list);


// ---- Clock ------------------------------------------------------------------
// The engine reads "now" only through this clock, so tests can drive passes
// through minutes, days and month ends without sleeping.

// Seconds since 1970 from the installed clock (the system clock by default).
time32 tst_now();
// Installs a clock (null restores the system clock). Any thread.
void tst_set_clock(time32 (*clock)());


// ---- Script commands of tests ---------------------------------------------------
// Handlers of the commands that test, notification and report scripts use.
// Each runs in the thread of the run that calls it; run.test is the test_rec.

// Registers SEND, READLN, SMTPREADLN, CONNECT, PRINTF, DISKSPACE, SLEEP,
// FAILURE, SUCCESS, PING, ACT_FAILURE, GETTPLLINE, PUTTPLLINE, GETTESTS,
// OUTPUT, FOPEN, GETUID, GETFAILED, HTTPTOHOSTPORT in that order. Once,
// before the engine starts; later calls do nothing.
void tst_register_commands();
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
// runs a test in the foreground without the scheduler. Idempotent.
void tst_engine_prepare();
// Sets the stop state to 1; the engine forces the disable state, waits for
// running tests and leaves its loop (stop state -1).
void tst_request_stop();
// 0 running, 1 stop requested, -1 the engine thread has left its loop.
int tst_stop_state();
// seconds > 0: disable all tests for that long; -1 indefinitely; 0 enable.
void tst_disable_all(int seconds);
// 0 not disabled, -1 indefinitely, or the seconds of a timed disable.
int tst_disable_state();
// Engine-started runs in progress and tests waiting in the queue.
int tst_running_count();
int tst_queued_count();

// Runs the test's script in the calling thread: takes the test's lock (5 s),
// opens its log, runs the script (default script of its kind unless
// script_text is set), logs the end lines. Engine-started runs then call
// tst_run_end. Used by workers, the gateway check, e-mail actions, reports.
void tst_run(test_rec* test);
// End of an engine-started run: counters, queue positions, resort flag.
void tst_run_end(test_rec* test);

// The abort list: add an id; take the test's entry (true when it was
// there); look without taking. Each takes mutex_term (5 s).
void tst_abort(int id);
bool tst_abort_take(test_rec* test);
bool tst_abort_pending(test_rec* test);

// HOMEDIR/TVTnnnnn_00.log for the test; empty for null.
std::string tst_log_path(test_rec* test);
// The log file of generation gen (0 current) of test id.
std::string tst_log_path_gen(int id, int gen);
// Renames generation n to n + 1 for n = TESTLOGCOUNT - 1 down to 0.
void tst_rotate_logs(int id);

// The dependency rule for test (see the dependency dialog for relations).
bool tst_depends_ok(test_rec* test);
// 1 when id is in list, -1 when reachable through the listed tests'
// dependencies (wins over 1), 0 otherwise.
int tst_depends_relation(const std::vector<int>& list, int id);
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

// Requests from the user interface, applied at the engine's next pass.
void tst_request_run_all();
void tst_request_run_selected(int live);
void tst_request_enable(bool on);
void tst_mark_delete();
void tst_request_stats();
// True while a run-selected or enable request waits for the engine.
bool tst_requests_pending();
// True when at least one selected test is enabled.
bool tst_any_selected_enabled();
// Engine side of Run All / Run Selected, and of Enable / Disable.
void tst_mark_runs(bool selected_only, int live);
void tst_apply_enable(int request);


// ---- Results, statistics and actions ------------------------------------------

// Records the result of run's test: counters, the summary record,
// statistics variables, and the actions whose thresholds are met (in the
// calling worker thread). Returns 1.
int tst_doactions(script_run& run, bool success, const char* message);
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
test_row_state tst_row_state(const test_rec* test);
// Recomputes and sets the test's statistics variables.
void tst_publish_stats(test_rec* test);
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
void tst_clear_counters();
// Fills the log window with the statistics of the selected tests.
void tst_stats_view();
// Writes one test's statistics block.
void tst_stats_text(test_rec* test, FILE* file);
// After the store was loaded: shows the test count and builds every row.
void tst_results_loaded();
// Installs tst_publish_stats and tst_results_loaded as the store's load
// hooks (before tst_load at start-up).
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
// Rewrites the row's cells from the record.
void tst_build_row(test_rec* test, bool full);
// Writes "%d Tests %d Active" to panel 0 when it differs.
void tst_show_count();
