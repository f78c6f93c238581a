// The console front end of trevalo: `trevalo --headless`, and `trevalo` on a
// machine without a display. The window is the program trevalo-window
// (ui/window/window.h), which trevalo starts when a display is present.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/engine.h"
#include "ui/shared/shared.h"

// The engine's screen on a console: keeps the state as memory_screen does,
// and writes every change of a status text or a row cell to out as one
// readable line, message boxes and nothing else to err. Lines are flushed as
// they are written, unless batched. Any thread.
class console_screen : public memory_screen {
public:
    // rows false: status texts and row changes are kept but not printed
    // (a single foreground run prints its log instead).
    console_screen(FILE* out, FILE* err, bool rows = true);

    row_handle row_add(const row_texts& texts, bool checked, int test_id, bool select,
                       const test_row_state* state) override;
    void row_remove(row_handle row) override;
    void row_set_text(row_handle row, int column, const std::string& text) override;
    void row_set_checked(row_handle row, bool checked) override;
    // Prints what changed in the row since its last update as one line.
    void row_updated(row_handle row, const test_row_state* state) override;
    void set_status_text(int panel, const std::string& text) override;
    void message_box(const std::string& title, const std::string& text) override;
    void log_append(const std::string& line) override;
    void log_set_text(const std::string& text) override;

    // Writes one line (a LF is added) to out, or to err.
    void print(const std::string& line);
    void print_error(const std::string& line);
    // Batched: lines to out are left in its buffer for flush(), which the
    // owner calls on a short tick; a busy monitor then writes its lines in a
    // few large writes instead of one each. Lines to err are always flushed.
    void set_batched(bool on);
    void flush();

private:
    // "test 12 \"Web server\"" for the row's test.
    std::string row_label(row_handle row);
    // Notes a change of the row, printed at its next update.
    void note_change(row_handle row, const std::string& change);
    // Prints and forgets the row's noted changes.
    void print_changes(row_handle row);

    FILE* out_;
    FILE* err_;
    bool rows_;
    bool batched_ = false;  // written before the engine starts
    std::mutex print_mu_;
    std::mutex changes_mu_;
    std::unordered_map<row_handle, std::string> changes_;  // "Status = Running; Passed = 3"
};

// The console monitor: runs the engine until SIGINT or SIGTERM, which act as
// File > Exit (stop, wait for running tests, save the store and the
// settings); a second signal aborts the runs still going. SIGHUP (the
// session ends) exits the same way. Started by the service layer it runs as
// the service "trevalo": Exit then stops the service through the layer,
// which stops trvlmon first (not when the session ends), and the exit
// reports the service stopped. Call from the main
// thread before any other thread starts. Returns the exit status: 0, or 1
// when the engine could not start or something could not be saved.
int ui_run_headless(int argc, char** argv);

// Runs test id once in the foreground as the engine runs it, printing its
// log lines to standard output, then saves the store. While a monitor runs
// on the home folder, that monitor runs it (an enabled test only) and its
// log is printed when the run has ended. Exit status: 0 after a
// success, 1 after a failure (a script that ended without a result
// included), 2 when the run counted nothing (aborted, or its test busy), 3
// when no test has that id.
int ui_run_once(int argc, char** argv, int id);

// trevalo check-script FILE: checks the script in FILE as the test dialog's
// Check does (scr_check, with the program's commands registered). Prints
// "FILE: the script loads" and returns 0, or prints each problem as
// "FILE:LINE: text" to standard error and returns 1 (also when FILE cannot
// be read).
int ui_check_script(const char* path);

// trevalo list, enable, disable, delete, clear: runs c through the control
// channel of the monitor that runs on the home folder, or, when none does,
// on the store under the home folder's lock (saved when c changed it).
// Prints the result and returns its exit status.
int ui_run_command(int argc, char** argv, const ui_command& c);
// After engine_open: when a monitor runs on the home folder, sends c to it,
// prints the result, sets *status and returns true; false when none runs.
bool ui_forward_to_monitor(const ui_command& c, int* status);
// trevalo export [FILE]: every test as JSON to FILE (written whole or not
// at all) or to standard output. trevalo import [--replace] FILE: the tests
// of FILE ("-": standard input), all or nothing. Both as ui_run_command.
int ui_export_tests(int argc, char** argv, const std::string& file);
int ui_import_tests(int argc, char** argv, const std::string& file, bool replace);
