// What the console and the window share: one run of the engine from its
// start to the end of its exit, the program as the service "trevalo", and
// the names of the list's columns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"

// The column names of the list, as its header shows them.
const char* ui_column_name(int column);

// ---- The run ------------------------------------------------------------------
// Open, start, metrics endpoint, wait for Exit, stop the endpoint, let the
// engine finish, report the service stopped, close: the same for every front
// end, which only says how it waits and where its messages go.

struct ui_run_hooks {
    // A line for the user (standard output); when empty nothing is shown.
    std::function<void(const std::string&)> print;
    // An error line, "Trevalo: ..." (standard error).
    std::function<void(const std::string&)> print_error;
    // A new text for the status bar's message panel.
    std::function<void(const std::string&)> status;
    // Another process runs on the home folder: text says so ("Trevalo
    // already runs on HOME (pid N)"). Empty: print_error shows it.
    std::function<void(const std::string&)> home_taken;
    // The settings or the home folder are not to be trusted: text names the
    // path and why ("Trevalo: PATH: not trusted: WHY"), and the run ends
    // with status 1 before anything is read or run. Empty: print_error
    // shows it.
    std::function<void(const std::string&)> refused;
    // After the engine was opened (its settings read) and the home folder
    // claimed, before it starts.
    std::function<void()> opened;
    // Blocks until the program is to exit; returns the exit status so far
    // (0, or 1 when the front end has already found something unsaved).
    std::function<int()> wait_for_exit;
    // Called while the engine finishes after Exit, about once a tick: waits
    // a tick, and closes what may still hold a test (the window's dialogs).
    std::function<void()> finishing_tick;
};

// The whole run with hooks: returns the exit status, 0, or 1 when the
// engine could not start or something could not be saved. A front end whose
// exit begins inside its own event handlers (the window) calls the steps
// below from there; the run then takes up after the exit it has begun.
int ui_run(const engine_options& options, const ui_run_hooks& hooks);

// The steps of ui_run, in order.
// Opens the engine, claims the home folder, starts the engine, then the
// metrics endpoint. False when another process runs on the home folder or
// the engine could not start: reported, and the engine closed again.
bool ui_run_start(const engine_options& options, const ui_run_hooks& hooks);
// File > Exit: stops the metrics endpoint (no scrape reads the tests while
// the engine ends), asks the engine to finish its runs in progress and starts
// no other, and shows that in the status bar.
void ui_run_begin_exit(const ui_run_hooks& hooks);
// Whether the engine has finished and saved; once it has, reports what could
// not be saved and sets *status to 1. Never blocks.
bool ui_run_finished(const ui_run_hooks& hooks, int* status);
// After the engine has finished: reports the service stopped and closes the
// engine. Returns status.
int ui_run_end(int status);

// ---- Service mode -------------------------------------------------------------
// The program runs as the service "trevalo" when the service layer started it.

// Whether the service layer started this process. Call from the main thread
// before other threads start.
bool ui_started_as_service();

struct ui_service_hooks {
    // Called on a service-layer thread when the service is to end: start the
    // exit sequence on the front end's own thread (File > Exit's sequence).
    std::function<void()> close_program;
    // Called every 500 ms while the service runs (the tray icon); may be empty.
    std::function<void()> keep_tray;
    // Called on the engine thread once connected as a service: rename the
    // Exit items "Shutdown Trevalo Service" and minimise; may be empty.
    std::function<void()> entered;
};
// Fills the options of a program started as a service: the service's home
// folder and the engine-thread hook that connects to the service layer.
void ui_service_options(engine_options* options, const ui_service_hooks& hooks);
// Whether the program is connected as a service (after the engine thread's
// start); false outside a service.
bool ui_service_mode();
// Exit in service mode: asks the service layer to stop the service, without
// waiting; close_program then comes on a layer thread. Stopping trevalo
// stops trvlmon first.
void ui_service_request_exit();
// The session is ending (logoff, shutdown): the service ends without
// stopping trvlmon, which starts it again after a logoff. Not from a signal
// handler.
void ui_session_ending();
// After the engine has finished and everything was saved: reports the
// service stopped (nothing outside service mode). The process should end
// soon after.
void ui_service_stopped();

// ---- Commands on the tests ---------------------------------------------------
// What the command line asks of the tests, run where the tests are: in the
// running monitor (through its control channel) or on the store a command
// loaded itself (engine_store_open).

struct ui_command {
    std::string name;       // "list", "show", "add", "set", "enable", "disable", "delete", "clear", "run"
    std::vector<int> ids;   // the tests it names
    bool json = false;      // answer in JSON
    std::string type;       // add: the type's store name ("FTP")
    std::vector<std::pair<std::string, std::string>> assignments;  // add, set: NAME=VALUE in order
    bool replace = false;   // import: instead of every test there is
    std::string input;      // import: the file's text
};
inline ui_command ui_command_named(std::string name, std::vector<int> ids = {}, bool json = false) {
    ui_command c;
    c.name = std::move(name);
    c.ids = std::move(ids);
    c.json = json;
    return c;
}
struct ui_command_result {
    int status = 0;         // the command line's exit status
    std::string out;        // for standard output
    std::string err;        // for standard error, "trevalo: ..." lines
    bool changed = false;   // a test was changed: the store is to be saved
    // What changed, for the monitor to make durable before it answers (not
    // sent to the command line): these tests, or with changed_all every one.
    std::vector<int> changed_ids;
    bool changed_all = false;
};
// Runs c on the tests the engine holds; waits for a busy engine's tests
// lock for a few seconds at most. Any thread but a window's.
ui_command_result ui_command_execute(const ui_command& c);
// Makes what r changed durable (tst_commit_ids, or a save of the whole store)
// before r is reported: a change the command line was told of survives a
// crash. On failure r's status becomes 1 and its err says so.
void ui_command_commit(ui_command_result* r);
// A command as one line of JSON, and back (false: not one).
std::string ui_command_to_json(const ui_command& c);
bool ui_command_from_json(const std::string& text, ui_command* c);
// A result travels as a header, one line of JSON with the status, err,
// changed and the byte length of out, followed by exactly those bytes of
// out as they are: a listing of many tests is megabytes, which need no
// escaping on the way and no parsing at the other end.
std::string ui_result_header(const ui_command_result& r);
// Reads a header: *r without its out, and out's length. False: not one.
bool ui_result_header_read(const std::string& text, ui_command_result* r, size_t* out_bytes);

// ---- The control channel -----------------------------------------------------
// A running monitor serves commands on HOMEDIR/trevalo.sock to its own user
// and root, each connection's peer checked.

std::string ui_control_path(const std::string& home);
// Serves the channel on a thread of its own (after the home folder was
// claimed). False, with *err, when it cannot: the monitor runs on without.
bool ui_control_start(std::string* err);
// Stops taking commands and removes the socket; never waits for the
// commands in progress (File > Exit on a window's thread).
void ui_control_stop();
// Stops, then waits for the commands in progress to end (before the engine
// closes).
void ui_control_finish();
// What a "raise" request does (the window comes to the front); empty: none.
void ui_control_set_raise(std::function<void()> raise);
// The longest request a monitor takes: an import of a few hundred thousand
// tests. A longer one is refused by the command line before it is sent.
inline constexpr size_t UI_CONTROL_MAX_REQUEST = size_t{256} << 20;
// Sends command to the monitor running on home and waits for its result.
// False, with *err, when no monitor answers there; *not_listening (when
// given) then says whether nothing listened on the socket yet (a monitor
// that has claimed the home folder listens soon after).
bool ui_control_call(const std::string& home, const ui_command& command, ui_command_result* result,
                     std::string* err, bool* not_listening = nullptr);
