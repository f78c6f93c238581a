// Editing tests, as front ends do it: by id, never holding a test record.
// A dialog edits a working copy (test_edit) that OK hands back under the
// test's own lock, so a run never sees a half-written test and a save never
// sees a half-replaced action list.
//
// The calls here that a window makes from its own thread wait at most
// wait_ms for an engine lock. What cannot be done at once is either
// answered busy (the window tries again a little later, keeping its events
// flowing) or handed to the engine, which does it at its next pass.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/test_types.h"
#include "script/script.h"

// The title of the box that says the store could not be saved.
inline constexpr const char* SAVE_ERROR_TITLE = "Save Error";

// How long a window's call waits for an engine lock before it answers busy.
inline constexpr int TST_FRONT_WAIT_MS = 5;

struct test_edit {
    int id = 0;
    int type = 0;
    int script_kind = 0;
    bool is_new = false;             // the test was new when opened (Cancel deletes it)
    bool enabled = true;
    int interval = 0;                // seconds; negative: the test keeps its schedule
    var_list vars;                   // the parameters as the dialog shows and changes them
    action_rec* actions = nullptr;   // the working actions, owned
    std::vector<int> pending_depends;
    bool pending_valid = false;      // the dependencies dialog left a list
    var_list opened;                 // the parameters as opened: only what changed goes back

    test_edit() = default;
    ~test_edit();
    test_edit(const test_edit&) = delete;
    test_edit& operator=(const test_edit&) = delete;
};

enum edit_open_result { OPEN_PINNED, OPEN_NONE, OPEN_ACTIVE, OPEN_BUSY };
// Opens the test with id for a dialog: fills edit with copies and pins the
// test, which the engine then never frees until tst_edit_end. OPEN_NONE
// when there is no such test or it is marked for deletion; OPEN_ACTIVE
// (nothing pinned) when refuse_active is set and the test is running or
// queued; OPEN_BUSY when the tests lock could not be had within wait_ms.
edit_open_result tst_edit_begin(int id, bool refuse_active, test_edit* edit, int wait_ms);
// Creates a test of type (status new, at the front of the list, its row
// added) and opens it as tst_edit_begin does. OPEN_NONE when the type is
// not in the table; OPEN_BUSY, with nothing created, when the tests lock
// could not be had within wait_ms.
edit_open_result tst_edit_begin_new(int type, test_edit* edit, int wait_ms);
enum edit_result { EDIT_APPLIED, EDIT_BUSY, EDIT_SAVE_FAILED };
// The edit of a test that does not exist yet, for a front end that builds a
// test whole before it adds it (the command line's add): the type's
// defaults, enabled, every 300 seconds, no id. False for a type not in the
// table. Nothing is created: a test that is refused leaves no trace.
bool tst_edit_prepare_new(int type, test_edit* edit);
// Adds the test edit describes (prepared by tst_edit_prepare_new, checked
// by tst_edit_check) with a new id, set in edit.id, and its row, which does
// not take the selection, in one hold of the tests lock. EDIT_BUSY, nothing
// added, when the lock could not be had within wait_ms or no id is left.
// The save is the engine's next pass's.
edit_result tst_edit_add(test_edit& edit, int wait_ms);
// OK for the test edit.id: as tst_edit_apply does inside the engine, but
// waiting at most wait_ms for the test's lock (EDIT_BUSY, nothing changed,
// when a run holds it) and leaving the save to the engine's next pass,
// which shows a failure in a message box titled SAVE_ERROR_TITLE. Never
// EDIT_SAVE_FAILED.
edit_result tst_edit_commit(test_edit& edit, int wait_ms);
// Lets go of the test that tst_edit_begin pinned (after OK or Cancel); a
// test that was new and was never applied is deleted with its row. Never
// waits: when the tests lock is taken, the engine lets go at its next pass.
void tst_edit_end(const test_edit& edit, bool applied);
// The dependencies dialog's gateway box for the test with id: takes effect
// at once, or at the engine's next pass when the tests lock is taken.
void tst_set_gateway_id(int id, bool on);

// Another test as the dependencies dialog lists it.
struct depends_choice {
    int id = 0;
    std::string description;
    std::vector<int> depends;   // its own dependencies
};
// Every test but id with its dependencies, and id's own dependencies and
// gateway box; false when the tests lock could not be had within wait_ms.
bool tst_depends_choices(int id, std::vector<depends_choice>* others, std::vector<int>* depends,
                         bool* gateway, int wait_ms);
// 1 when id is in list, -1 when reachable through the listed tests'
// dependencies (wins over 1), 0 otherwise.
int tst_depends_relation(const std::vector<int>& list, int id);

// ---- What a test must be before it is stored --------------------------------
// Every front end that makes or changes a test (the window's dialog, the
// command line's add and set, an import) goes through these, so that they
// accept and refuse the same things and store the same values.

// The parameter names a test of script_kind takes (DESCRIPTION among them).
// A custom-script test takes these and any other well-formed name: its
// script reads whatever variables it likes.
std::vector<std::string> tst_param_names(int script_kind);
// The longest parameter name the store keeps.
inline constexpr size_t TST_PARAM_NAME_MAX = 1023;
// Why name cannot be a parameter name in the store (empty, with "=", a line
// end or a NUL, starting like a comment or a blank, too long), or empty.
std::string tst_param_name_problem(std::string_view name);
// Sets parameter name of edit's kind to value: escapes decoded as typed on
// a command line, or with raw the value as it is (an import's JSON). Empty
// when set, else the reason naming it ("unknown parameter X for a FTP
// test"), edit unchanged.
std::string tst_edit_set_param(test_edit& edit, std::string_view name, std::string_view value, bool raw);
// Sets NAME=value on edit as a front end would: ENABLED (0 or 1), INTERVAL
// (seconds, or a number with s, m, h, d or w; at least 60 s), or one of the
// kind's parameters (tst_edit_set_param). Empty when set, else the reason
// naming it ("unknown parameter X for a FTP test", "bad INTERVAL 5: ..."),
// edit unchanged.
std::string tst_edit_set(test_edit& edit, std::string_view name, std::string_view value);
// What OK does before a test is stored. First the values are written as the
// test dialog writes its boxes: a host that carries a port ("[::1]:8080")
// gives the port to the port field; a port may be a service name ("http");
// flags are "1" or "0"; the raw kind's "look for the success string in"
// settings are one choice; the page of an HTTP (Web) test is "/", that of an
// HTTP (Specific Page) test starts with "/"; the e-mail loop's empty ports
// are 25 and 110. Then the checks: its hosts are there, its ports are ports,
// a script of its own loads. Empty when it may be stored, after giving a
// test without a description its default one; else the reason.
std::string tst_edit_check(test_edit& edit);
// The description a test gets when it has none: "FTP host:21", "Ping host".
std::string tst_default_description(const test_edit& edit);

// ---- Every test out and back in (export, import) --------------------------------
struct test_definition {
    struct action {
        std::string keyword;         // "EMAIL"
        bool enabled = false;
        int after = 3;               // after this many sequential failures
        bool repeat = false;
        int repeat_every = 3;
        bool notify_success = false;
        std::vector<std::pair<std::string, std::string>> params;
    };
    int id = 0;
    std::string type;                // the store's name of the type ("FTP")
    bool enabled = true;
    int interval = 300;              // seconds; -1 on a schedule
    std::string schedule;            // with interval -1: "30m", "8h0m", ...
    // The parameters given (not the type's defaults), by name.
    // The POP password is never among them: password_set says whether the
    // test has one.
    std::vector<std::pair<std::string, std::string>> params;
    bool password_set = false;
    std::vector<action> actions;
    std::vector<int> depends;
    bool gateway = false;
    int order = 0;
};
// Every test, in id order; false when the tests lock did not come within
// wait_ms.
bool tst_export(std::vector<test_definition>* out, int wait_ms);
// Adds the tests (with replace, instead of every test there is), all or
// nothing: empty when done, with *ids the ids they got; else the reason,
// naming the test ("test 2 (id 7): HOST is missing"), and nothing changed.
// Each test passes the checks OK makes; its id is kept where free, and the
// dependencies on the tests imported follow them to their new ids. A
// replace waits up to wait_ms for the runs in progress to end, and is
// refused when a test still runs or a dialog has one open.
std::string tst_import(const std::vector<test_definition>& tests, bool replace, int wait_ms, std::vector<int>* ids);

// A deep copy of an action list (parameters included); frees one.
action_rec* tst_actions_copy(const action_rec* actions);
void tst_actions_free(action_rec* actions);
// The drives DISKSPACE knows by letter: index 0 ("c") is the root file
// system "/", then "d", "e", ... the other mounted local file systems in the
// order of /proc/self/mounts (pseudo, network and file bind mounts left
// out). DISKSPACE also takes an absolute path. Any thread.
std::vector<std::string> tst_drive_roots();
// The syntax check of a user's script against the script commands of tests
// (registered first when they are not yet): true when it loads, else the
// problems with their line numbers. Any thread; takes no engine lock.
bool tst_check_script(std::string_view text, std::vector<scr_problem>* problems);
