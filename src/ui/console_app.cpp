// The console front end's programs: the console monitor and a single run of
// one test in the foreground, each a thin shell over the engine's life cycle.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "ui/ui.h"

namespace {
constexpr int CLOSE_TICK_MS = 100;

// The engine's log lines go to standard error, where messages go.
void print_message(int level, const char* text) {
    std::fprintf(stderr, "trevalo: %s: %s\n", lib_level_tag(level), text);
    std::fflush(stderr);
}

// Log-window lines of a foreground run go to standard output.
void print_log_line(void* context, const char* line) { static_cast<console_screen*>(context)->print(line); }

engine_options console_options(int argc, char** argv, console_screen* scr) {
    engine_options o;
    o.argc = argc;
    o.argv = argv;
    o.scr = scr;
    o.player = tst_command_sound_player;
    o.messages = print_message;
    return o;
}
}  // namespace

int ui_run_headless(int argc, char** argv) {
    // Every thread inherits the blocked signals; only the main thread's
    // sigtimedwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    crash_install_handler();
    console_screen scr(stdout, stderr);
    std::string err;
    if (!engine_open(console_options(argc, argv, &scr), &err)) scr.print_error("Trevalo: " + err);
    scr.print("Trevalo console monitor; settings " + cfg_file_path() + ", home folder " + cfg_get("HOMEDIR"));
    if (!engine_start(&err)) {
        scr.print_error("Trevalo: " + err);
        engine_close();
        return 1;
    }

    int sig = 0;
    sigwait(&signals, &sig);

    // File > Exit: the engine finishes the runs in progress and starts no
    // other. A second signal aborts them; the store is saved either way.
    engine_request_exit();
    scr.set_status_text(PANEL_MESSAGE, "Exiting - Waiting for remaining tests complete.");
    const timespec tick = {0, CLOSE_TICK_MS * 1000000L};
    while (!engine_finished(&err)) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0) engine_request_exit();
    }
    int status = 0;
    if (!err.empty()) {
        scr.print_error("Trevalo: " + err);
        status = 1;
    }
    engine_close();
    return status;
}

int ui_run_once(int argc, char** argv, int id) {
    crash_install_handler();
    console_screen scr(stdout, stderr, false);
    std::string err;
    engine_open(console_options(argc, argv, &scr), &err);
    log_set_window_hook(print_log_line, &scr);
    run_outcome outcome = engine_run_once(id, &err);
    log_set_window_hook(nullptr, nullptr);
    if (!err.empty()) scr.print_error("Trevalo: " + err);
    engine_close();
    return outcome;
}
