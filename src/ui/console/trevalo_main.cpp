// trevalo: the monitor program. With a display it starts the windowed
// monitor beside it; without one, or with --headless, it runs the engine with
// the console front end.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ui/console/console.h"

namespace {

// Lies outside the 0 to 3 that --run returns, so a script can tell an unreadable command line from
// a test's outcome.
constexpr int EXIT_USAGE = 64;

// --help sends the text to standard output; a refused command line sends it to standard error, so
// a program reading the output of a command does not get usage text as data.
void print_usage(FILE* to) {
    std::fputs(
        "usage: trevalo [-conf=PATH] [--headless | --run ID | --help]\n"
        "       trevalo [-conf=PATH] list [--json]\n"
        "       trevalo [-conf=PATH] enable|disable|delete|clear ID...\n"
        "       trevalo [-conf=PATH] run ID\n"
        "       trevalo [-conf=PATH] show ID [--json]\n"
        "       trevalo [-conf=PATH] add TYPE [NAME=VALUE...]\n"
        "       trevalo [-conf=PATH] set ID NAME=VALUE...\n"
        "       trevalo [-conf=PATH] export [FILE]\n"
        "       trevalo [-conf=PATH] import [--replace] FILE\n"
        "       trevalo check-script FILE\n"
        "  -conf=PATH  read and save the settings in PATH instead of trevalo.ini\n"
        "              in the settings folder (first argument only)\n"
        "  (none)      open the window when a display is present (DISPLAY or\n"
        "              WAYLAND_DISPLAY set), else run the console monitor\n"
        "  --headless  run the console monitor: status and\n"
        "              row changes on standard output, messages on standard error;\n"
        "              SIGINT, SIGTERM or SIGHUP waits for running tests, saves\n"
        "              and exits\n"
        "  --run ID    run the test with that id once in the foreground, printing\n"
        "              its log; exit status 0 passed, 1 failed, 2 nothing\n"
        "              counted (aborted), 3 no such test; beside a running\n"
        "              monitor, that monitor runs it\n"
        "  --help      show this text\n"
        "  check-script FILE  check the script in FILE as a custom-script test's\n"
        "              would be checked; exit status 0 when it loads, 1 with its\n"
        "              problems (FILE:LINE: text) on standard error\n"
        "  list        every test with its id and the list's columns; --json for\n"
        "              scripts\n"
        "  enable, disable, delete, clear ID...\n"
        "              the list's commands for the tests with these ids\n"
        "  run ID      as --run ID\n"
        "  show ID     one test whole: parameters, interval, actions,\n"
        "              dependencies (the POP password only as set or not)\n"
        "              and its statistics\n"
        "  add TYPE NAME=VALUE...  a new test of TYPE (FTP, HTTP, PING, ...);\n"
        "              prints its id\n"
        "  set ID NAME=VALUE...  changes a test; ENABLED=0|1, INTERVAL=300 (or\n"
        "              5m, 1h, 1d, 1w) and the type's parameters (HOST, PORT, ...);\n"
        "              a test that fails the test dialog's checks is refused\n"
        "  export [FILE]  every test as JSON, to FILE or standard output (no\n"
        "              passwords)\n"
        "  import [--replace] FILE  adds the tests of an exported FILE (- for\n"
        "              standard input), or replaces every test with them; all or\n"
        "              nothing\n"
        "  The commands go to the monitor that runs on the home folder, or, when\n"
        "  none does, to its store. Only one monitor runs on a home folder.\n"
        "  Exit status 64: the command line could not be read.\n",
        to);
}

// Replaces this process by trevalo-window from the same folder, with the
// same arguments; returns only when that program cannot be started.
void exec_window(char** argv) {
    char self[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
    // at self[n].
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::string path(self);
    // The + 1 keeps the slash: /usr/bin/trevalo becomes /usr/bin/trevalo-window.
    path = path.substr(0, path.rfind('/') + 1) + "trevalo-window";
    // On success execv does not return, so the message below is reached only on failure, and main
    // then goes on to the console monitor.
    execv(path.c_str(), argv);
    std::fprintf(stderr, "trevalo: the window could not start (%s); running the console monitor\n", path.c_str());
}

bool display_present() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
    // -conf=PATH stays where the settings read it: first, and for the
    // engine. The rest is parsed here; anything unknown is refused rather
    // than starting a monitor on the user's real home folder.
    int first = argc > 1 && strncasecmp(argv[1], "-conf=", 6) == 0 ? 2 : 1;
    CLI::App app{"trevalo"};
    // Called without a name, this removes CLI11's own help flag, so that -h and --help can be
    // defined below as a plain flag and answered with print_usage.
    app.set_help_flag();
    // Keeps an argument that begins with a slash, such as /tmp/tests.json, a file name instead of
    // an option.
    app.allow_windows_style_options(false);
    bool help = false, headless = false, json = false;
    // Filled by --run and by the ID of run, show and set. Being optional, it tells "no id given"
    // from id 0.
    std::optional<int> run_id;
    std::string script_file;
    std::vector<int> ids;
    app.add_flag("-h,--help", help);
    app.add_flag("--headless", headless);
    // There is no range check here, unlike the ID of the subcommands; a negative number gets
    // through the parser and is refused further down with its own message.
    app.add_option("--run", run_id);
    // No subcommand is valid too and leads to a monitor or to --run. Since two cannot be given
    // together, the subcommands can share variables such as json, file and run_id.
    app.require_subcommand(0, 1);
    CLI::App* check = app.add_subcommand("check-script");
    check->add_option("FILE", script_file)->required();
    CLI::App* list = app.add_subcommand("list");
    list->add_flag("--json", json);
    CLI::App* show = app.add_subcommand("show");
    show->add_option("ID", run_id)->required()->check(CLI::NonNegativeNumber);
    show->add_flag("--json", json);
    std::string type;
    std::vector<std::string> assignments;
    CLI::App* add = app.add_subcommand("add");
    add->add_option("TYPE", type)->required();
    add->add_option("NAME=VALUE", assignments);
    CLI::App* set = app.add_subcommand("set");
    set->add_option("ID", run_id)->required()->check(CLI::NonNegativeNumber);
    // set must have at least one assignment, while add takes a bare TYPE and leaves the rest at
    // the new test's defaults.
    set->add_option("NAME=VALUE", assignments)->required();
    std::string file;
    bool replace = false;
    CLI::App* export_cmd = app.add_subcommand("export");
    export_cmd->add_option("FILE", file);
    CLI::App* import_cmd = app.add_subcommand("import");
    import_cmd->add_flag("--replace", replace);
    import_cmd->add_option("FILE", file)->required();
    CLI::App* run = app.add_subcommand("run");
    run->add_option("ID", run_id)->required()->check(CLI::NonNegativeNumber);
    std::vector<CLI::App*> on_ids;
    for (const char* name : {"enable", "disable", "delete", "clear"}) {
        CLI::App* sub = app.add_subcommand(name);
        sub->add_option("ID", ids)->required()->check(CLI::NonNegativeNumber);
        on_ids.push_back(sub);
    }
    std::vector<std::string> rest(argv + first, argv + argc);
    // CLI11's parse takes a vector in reverse order, as it reads the arguments from the back.
    // Unreversed, "enable 3 4" would be read as "4 3 enable".
    std::reverse(rest.begin(), rest.end());
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "trevalo: %s\n", e.what());
        print_usage(stderr);
        return EXIT_USAGE;
    }
    if (help) {
        print_usage(stdout);
        return 0;
    }
    // Only FILE is handed on: a -conf= in front is accepted by the parse but plays no part in the
    // check.
    if (check->parsed()) return ui_check_script(script_file.c_str());
    // Commands read only -conf= of the arguments.
    int engine_argc = first;
    // The shortened count hides the command's own words from the engine: for "trevalo -conf=a.ini
    // list --json" engine_argc is 2, without -conf= it is 1.
    if (list->parsed()) return ui_run_command(engine_argc, argv, ui_command_named("list", {}, json));
    // run_id can be read without a test here, as ID is required and the parse would have failed
    // without it.
    if (show->parsed()) return ui_run_command(engine_argc, argv, ui_command_named("show", {*run_id}, json));
    if (export_cmd->parsed()) return ui_export_tests(engine_argc, argv, file);
    if (import_cmd->parsed()) return ui_import_tests(engine_argc, argv, file, replace);
    if (add->parsed() || set->parsed()) {
        ui_command c = ui_command_named(add->parsed() ? "add" : "set");
        c.type = type;
        if (set->parsed()) c.ids.push_back(*run_id);
        for (const std::string& a : assignments) {
            size_t eq = a.find('=');
            // Refuses both a word without '=' and one with an empty name, such as "=5". This
            // happens before the command runs, so one bad assignment stops the others too.
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "trevalo: NAME=VALUE expected, not %s\n", a.c_str());
                print_usage(stderr);
                return EXIT_USAGE;
            }
            // The split is at the first '=', so a value may hold more of them: "URL=a?b=c" gives
            // URL and "a?b=c". "HOST=" gives an empty value.
            c.assignments.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        }
        return ui_run_command(engine_argc, argv, c);
    }
    for (CLI::App* sub : on_ids)
        if (sub->parsed()) return ui_run_command(engine_argc, argv, ui_command_named(sub->get_name(), ids));
    // This test has to come after the show and set branches: they fill run_id as well, and without
    // their returns the test would be run instead of shown or changed.
    if (run_id) {  // --run ID or run ID
        if (*run_id < 0) {
            std::fputs("trevalo: --run needs a test id (a number)\n", stderr);
            print_usage(stderr);
            return EXIT_USAGE;
        }
        return ui_run_once(argc, argv, *run_id);
    }
    // When exec_window returns, the window program did not start and the console monitor takes
    // over.
    if (!headless && display_present()) exec_window(argv);
    return ui_run_headless(argc, argv);
}
