// Script language: variable lists and their escaped form, expansion of
// %NAME% references, the line-by-line executor with IF/ELSE/ENDIF and
// WHILE/WEND, the built-in functions and the registry of commands.
//
// Nothing here knows the engine: a run carries the caller's record as an
// opaque pointer, and the engine hands in its date formatter, stop check and
// failure callback. Runs in different threads share nothing except the
// command registry, which is filled before the first run and only read after.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class lib_folder;

// ---- Variable lists ---------------------------------------------------------

// One NAME=value entry. Names are compared exactly (case counts).
struct var_entry {
    std::string name;
    std::string value;
    // Non-zero: a default or a value computed by the program; never stored.
    int default_flag = 0;
    var_entry* next = nullptr;
};

// An ordered list of entries, newest first. Never holds two entries with the
// same name when changed only through the var_ operations. No lock of its own:
// the owner of the list serialises access.
//
// The list owns its entries from head up to shared. From shared on, its tail
// may be a list that many lists use at once (var_share: a type's defaults,
// which thousands of tests would otherwise each copy); those entries are
// read through the list like its own but never changed or freed through it.
// A change to one of them first copies the entries up to it into the list
// (var_own), so the order of the entries is the same as with a copy.
struct var_list {
    var_entry* head = nullptr;
    var_entry* shared = nullptr;  // first entry of the shared tail, or null

    var_list() = default;
    ~var_list();
    var_list(const var_list&) = delete;
    var_list& operator=(const var_list&) = delete;
    var_list(var_list&& other) noexcept
        : head(std::exchange(other.head, nullptr)), shared(std::exchange(other.shared, nullptr)) {}
    var_list& operator=(var_list&& other) noexcept;
};

// Makes list, which must be empty, read base's entries as its own tail. base
// must never change and must outlive every list that shares it.
void var_share(var_list& list, const var_list& base);
// The entry e of list made the list's own: e itself when the list owns it,
// else its copy (the shared entries before it copied too, in order). nullptr
// when memory ran out (the list is unchanged) or e is null.
var_entry* var_own(var_list& list, const var_entry* e);

// Sets name to value. raw 0 decodes backslash escapes in the stored copy,
// raw 1 stores the value unchanged. An existing entry whose value already
// equals value (as passed) is left alone, default flag included; a changed
// entry loses its default flag; a new entry goes to the front with flag 0.
// Returns the entry, the list's own, or nullptr when memory ran out.
var_entry* var_set(var_list& list, std::string_view name, std::string_view value, int raw = 0);
// Puts a new entry name = value (raw, flag 0) at the front without looking
// for an existing one: for a caller that keeps its own index of the names and
// knows there is none. Returns the entry, or nullptr when memory ran out.
var_entry* var_add(var_list& list, std::string_view name, std::string_view value);

// The value of name; the fixed texts for "crlf", "lf", "cr" and "qt"; empty
// text when the name is absent. The reference lives until the list changes.
const std::string& var_get(const var_list& list, std::string_view name);

// The entry named name, or nullptr (no special names). Read only: the entry
// may be shared (var_find_own gives one to change).
const var_entry* var_find(const var_list& list, std::string_view name);
// The entry named name made the list's own (var_own), or nullptr when there is
// none or memory ran out.
var_entry* var_find_own(var_list& list, std::string_view name);

// Applies "NAME=value&NAME&..." in raw form and sets the default flag of each
// entry touched; an item without "=" sets its name to "1", empty items are
// skipped. Returns the number of items applied.
int var_apply_defaults(var_list& list, std::string_view params);

// Sets "0" to the whole line and "1", "2", ... to its words (split at runs of
// spaces and TABs), ordinary form; higher numbers keep older values. Returns
// the number of words.
int var_set_words(var_list& list, std::string_view line);

// A new list with a copy of every entry, prefix put before its name (the name
// cut to 999 characters) and the default flag set to flag; in reverse order.
var_list var_copy_prefixed(const var_list& list, std::string_view prefix, int flag);

// A copy of list in the same order with the same flags; a shared tail is
// shared by the copy too.
var_list var_copy(const var_list& list);

// For every source entry in order: sets its name and value into target (the
// value taken as stored, not decoded again) and gives the target entry the
// source entry's default flag. Returns target's head.
var_entry* var_merge(var_list& target, const var_list& source);

// Every entry whose name begins with prefix gets an empty value; none is removed.
void var_clear_prefixed(var_list& list, std::string_view prefix);

// Frees all entries; the list is empty afterwards.
void var_free_all(var_list& list);

// Replaces "\r", "\n", "\t" and "\\" by CR, LF, TAB and one backslash in
// place; a backslash before any other character, or at the end, is kept.
// Returns text.
std::string& var_decode_escapes(std::string& text);

// Writes the escaped form of text in place (CR, LF, TAB and backslash become
// "\r", "\n", "\t", "\\"). Decoding the result gives the value back. Returns text.
std::string& var_encode_escapes(std::string& text);

// ---- Runs, handlers and the registry ------------------------------------------

struct script_run;

// The ten argument texts of the current line; a slot the line did not fill
// is empty text.
using scr_args = std::array<std::string, 10>;

// A command: non-zero result means true. Called in the thread of the run.
using cmd_handler = int (*)(script_run& run, const scr_args& args);

// Called by a command that must fail the run's test, with the message; the
// engine installs its FAILURE here. Returns what FAILURE returns.
using scr_fail_fn = int (*)(script_run& run, const char* message);

// Called after every line with the run's test; true stops the run.
using scr_stop_fn = bool (*)(void* test);

// Formats the current local time for "%DATE%" (at most 254 characters).
using scr_date_fn = std::string (*)();

// One execution of a script. The caller default-constructs it, sets test,
// text (its own copy of the script), test_vars and, for a traced run,
// trace_path, and may set user and fail; scr_run fills the rest.
struct script_run {
    void* test = nullptr;            // the caller's record; given to the stop check
    void* user = nullptr;            // free for the caller's commands
    scr_fail_fn fail = nullptr;      // the test's failure callback, or none
    std::string text;                // whole script; cut at its first NUL when run
    size_t pos = 0;                  // start of the current line in text
    int repeat_line = 0;             // line already holds the next line (after WEND)
    int running = 0;                 // 1 while the run goes on; commands clear it to end
    static constexpr int line_size = 1024;
    // Longest line read, its NUL included; longer lines are cut. A caller
    // that runs a script it wrote itself may raise it to read lines whole.
    size_t line_limit = line_size;
    char* line = nullptr;            // current line, cut into pieces (in line_storage)
    std::vector<char> line_storage;  // sized by scr_run from line_limit
    int line_len = 0;                // length of the trimmed line before cutting
    var_list* test_vars = nullptr;   // the test's variables, not owned
    var_list locals;                 // the run's own variables, freed at the end
    FILE* trace = nullptr;           // open trace file, or none
    std::string trace_path;          // where to append the trace; empty for none
    // When set, trace_path is a name in this folder, opened relative to it
    // and never through a link; the folder outlives the run.
    const lib_folder* trace_folder = nullptr;
    int last_keyword = 0;            // 0 none, 1 IF true, 2 ELSE, 3 ENDIF/WEND, 4 WHILE true
    int depth = 0;                   // open IF and WHILE levels
    int active_depth = 0;            // level below which lines run
    int executing = 1;               // non-zero while lines run
    cmd_handler handler = nullptr;   // command named by the current line
    scr_args args;                   // current line's arguments, expanded
    int argc = 0;                    // number of argument slots the line filled

    // Executor scratch, reused from line to line.
    std::string date;                // storage of the last "%DATE%" lookup
    std::string expand_buf;          // scratch of scr_expand
    std::vector<std::pair<size_t, int>> while_results;  // WHILE position -> last result
};

// Runs the script: run.text, or the file at path when path is given. Returns
// 1 when the run took place (also when the file could not be read), 0 when
// it could not start. Locals are freed at the end; a variable SCRIPTOUT gets
// a final LF. Call in the thread that owns run.
int scr_run(script_run& run, const char* path = nullptr);

// One thing in a script that would not run as written.
struct scr_problem {
    int line;          // 1-based line number
    std::string text;  // what is wrong, e.g. "unknown command SNED"
};

// Checks a script without running it: every line is a comment ("#"), an
// output line ("!"), IF [NOT] CALL THEN, ELSE, ENDIF, WHILE [NOT] CALL,
// WEND, or a call NAME(...) of a command registered now (so register the
// program's commands first); IF/ELSE/ENDIF and WHILE/WEND pair up; quotes
// and brackets close; no line is longer than the executor's line buffer.
// True when nothing is wrong; the problems, in line order, go to problems
// (may be null). Any thread.
bool scr_check(std::string_view text, std::vector<scr_problem>* problems);

// Installs the predicate called after every line (one for the program;
// nullptr for none). Any thread; install before runs start.
void scr_set_stop_check(scr_stop_fn check);

// Installs the "%DATE%" formatter (nullptr restores the default, "%#c").
void scr_set_date_formatter(scr_date_fn formatter);

// Writes one line, formatted into at most 1999 characters, to the run's
// trace file when it is open. level is accepted and not used.
void scr_trace(script_run& run, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Special names ("crlf", "lf", "cr", "qt", "DATE"), then the locals, then
// the test's variables; nullptr when the name is nowhere. The result lives
// until the next lookup of "DATE" or change of the list it came from.
const std::string* scr_lookup(script_run& run, std::string_view name);

// The stored value of name in the locals, else in the test's variables, for
// change in place; nullptr when absent. No special names.
std::string* scr_find_slot(script_run& run, std::string_view name);

// Replaces every %NAME% reference in text: "%%" gives "%", an unknown name
// falls back to the environment and then to empty text; inserted values are
// not scanned again; a "%" without a partner stays.
void scr_expand(script_run& run, std::string& text);

// When name exists (as scr_find_slot finds it): its value becomes old value,
// LF, line, and the new value is returned; otherwise nullptr.
std::string* scr_append(script_run& run, std::string_view name, std::string_view line);

// One named command.
struct cmd_entry {
    std::string name;                // upper case
    int argc = 0;                    // declared argument count, recorded only
    cmd_handler handler = nullptr;
    cmd_entry* next = nullptr;       // next registered command (registry only)
};

// Adds a command at the front of the registry, which is searched before the
// built-ins. Call before any run starts. Returns 1, or 0 when memory ran out.
int scr_register(std::string_view name, int argc, cmd_handler handler);

// The handler of the first command (registry newest first, then built-ins)
// whose name piece begins with, directly followed by "("; nullptr for none.
cmd_handler scr_find_command(const char* piece);
