// The program's life cycle, the same for every front end: the console monitor,
// the window and the service each open the engine, start it, ask it to exit
// and poll until it has finished, or run one test in the foreground.
#pragma once

#include <functional>
#include <string>

#include "engine/screen.h"
#include "engine/sound.h"

// What a front end hands the engine at start-up.
struct engine_options {
    int argc = 0;                 // the program's arguments: "-conf=PATH" when first
    char** argv = nullptr;
    screen* scr = nullptr;        // the front end's screen; null: none
    sound_player player = nullptr;  // plays a SOUND action's file; null: the beep only
    beep_fn beep = nullptr;       // null: the terminal bell
    // Receives the engine's log lines (a damaged store, an unusable setting,
    // a lock that is slow to come). Null: they are dropped.
    lib_message_hook messages = nullptr;
    // Running as a service: the home folder defaults to /var/lib/trevalo.
    bool service = false;
    // Called once when the engine has stopped, just before the settings are
    // saved, so that the window can store its column widths and sort order.
    std::function<void()> before_save;
    // Called first thing on the engine thread, before the store loads: where
    // a program started as a service connects to the service layer.
    std::function<void()> engine_thread_start;
};

// Start-up shared by every mode: the settings ("-conf=", trevalo.ini, HOMEDIR
// and its default folder), the crash record's folder, the %DATE% formatter,
// COMPUTERNAME, the script commands, the screen and the hooks. False, with
// *err, when the settings could not be read (the defaults then apply). Call
// once, from the main thread, before any other thread starts.
// The settings file and folder and the home folder must be such that no
// other user can change them (for root: owned by root or the caller with
// every folder on their paths, writable by nobody else; for everyone: no
// symbolic link of another user on the way). Otherwise nothing is read,
// engine_refusal() and *err name the path and why, and the result is false:
// the front end then ends (engine_close) with a non-zero status.
bool engine_open(const engine_options& options, std::string* err);
// Why engine_open refused the settings or the home folder ("PATH: not
// trusted: WHY"), or empty. engine_claim_home fails with it too.
std::string engine_refusal();
// One monitor per home folder. After engine_open: takes the home folder's
// lock for this process until engine_close. False, with *err "Trevalo
// already runs on HOME (pid N)", when another process holds it.
bool engine_claim_home(std::string* err);
// The pid of the process that holds the home folder's lock (this one's own
// once claimed), -1 when one holds it without having written its pid yet,
// 0 when none does.
int engine_home_owner();
// HOMEDIR, after engine_open.
std::string engine_home_folder();

// Starts the engine thread: ping, locks, the store's load, the passes.
// False, with *err, when it could not start.
bool engine_start(std::string* err);
// File > Exit: no test starts any more and the runs in progress finish. A
// second call, or a wait longer than the grace period, aborts them.
void engine_request_exit();
// Never blocks: false while the engine still runs. Once its thread has left
// its loop, stops ping, calls before_save, saves the store and the settings
// (once) and frees the tests, then returns true with *err holding what could
// not be saved (empty when everything was). False, with the saves done,
// while a dialog still holds a test: the front end closes its dialogs and
// asks again. Later calls return true at once.
bool engine_finished(std::string* err);

// How a foreground run ended.
enum run_outcome { RUN_PASSED = 0, RUN_FAILED = 1, RUN_NO_RESULT = 2, RUN_NO_TEST = 3 };
// Runs the test with id once in the calling thread as the engine runs it
// (counted, recorded, its actions fired; its log lines go to the log window
// hook), then saves the store. After engine_open, without engine_start;
// claims the home folder first (RUN_NO_RESULT, with *err, when another
// process holds it).
// *err says what went wrong beside the test's own result.
run_outcome engine_run_once(int id, std::string* err);
// Commands on the store when no monitor runs on the home folder: after
// engine_open, claims the home folder and reads the store (no engine
// thread, no runs, no statistics). False, with *err, when another process
// holds the home folder.
bool engine_store_open(std::string* err);
// Ends what engine_store_open began: with save, deletes the tests marked
// for deletion and saves the store (false, with *err, when it could not be
// saved); frees the tests. engine_close follows.
bool engine_store_close(bool save, std::string* err);

// Runs the test with id through the running engine, as Run Selected does
// (only an enabled test, when its dependencies allow), and waits for the run
// to end: counted, recorded and its actions fired by the engine. *why says
// why a run counted nothing before it began. After engine_start; any thread
// but a window's.
run_outcome tst_run_and_wait(int id, std::string* why);

// Uninstalls the screen and the hooks engine_open installed and lets go of
// the home folder; after
// engine_finished returned true or after engine_run_once.
void engine_close();
