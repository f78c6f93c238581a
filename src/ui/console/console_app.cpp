// The console front end's programs: the console monitor and a single run of
// one test in the foreground, each a thin shell over the engine's life cycle.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "ui/console/console.h"

namespace {
constexpr int CLOSE_TICK_MS = 100;

// The engine's log lines go to standard error, where messages go.
void print_message(int level, const char* text) {
    std::fprintf(stderr, "trevalo: %s: %s\n", lib_level_tag(level), text);
    std::fflush(stderr);
}

// Log-window lines of a foreground run go to standard output.
void print_log_line(void* context, const char* line) { static_cast<console_screen*>(context)->print(line); }

// Set on a service-layer thread when the service is to end.
std::atomic<bool> service_close{false};

// Waits until the program is to exit: SIGINT or SIGTERM (File > Exit; as a
// service, a stop through the service layer, and a second one exits at
// once), SIGHUP (the session ends), or the service's end.
// The batched console lines are flushed at every tick.
void wait_for_exit(const sigset_t& signals, console_screen& scr) {
    const timespec tick = {0, CLOSE_TICK_MS * 1000000L};
    bool stop_asked = false;
    while (!service_close) {
        scr.flush();
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGHUP) {
            ui_session_ending();
            if (!ui_service_mode()) return;
        } else if (sig == SIGINT || sig == SIGTERM) {
            if (!ui_service_mode() || stop_asked) return;
            stop_asked = true;
            ui_service_request_exit();
        }
    }
}

// One tick of the wait for the runs in progress: a signal now means the user
// does not want to wait, and the engine aborts them.
void finishing_tick(const sigset_t& signals, console_screen& scr) {
    scr.flush();
    const timespec tick = {0, CLOSE_TICK_MS * 1000000L};
    int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) engine_request_exit();
}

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
    // sigtimedwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    crash_install_handler();
    console_screen scr(stdout, stderr);
    // Lines appear within a tick; a monitor running thousands of tests a
    // minute would otherwise make a write for each.
    scr.set_batched(true);
    engine_options options = console_options(argc, argv, &scr);
    if (ui_started_as_service()) ui_service_options(&options, {[] { service_close = true; }, nullptr, nullptr});

    ui_run_hooks hooks;
    hooks.print = [&scr](const std::string& line) { scr.print(line); };
    hooks.print_error = [&scr](const std::string& line) { scr.print_error(line); };
    hooks.status = [&scr](const std::string& text) { scr.set_status_text(PANEL_MESSAGE, text); };
    hooks.opened = [&scr] {
        scr.print("Trevalo console monitor; settings " + cfg_file_path() + ", home folder " + cfg_get("HOMEDIR"));
    };
    hooks.wait_for_exit = [&signals, &scr] {
        wait_for_exit(signals, scr);
        return 0;
    };
    // File > Exit: the engine finishes the runs in progress and starts no
    // other. A second signal aborts them; the store is saved either way.
    hooks.finishing_tick = [&signals, &scr] { finishing_tick(signals, scr); };
    return ui_run(options, hooks);
}

int ui_run_once(int argc, char** argv, int id) {
    crash_install_handler();
    console_screen scr(stdout, stderr, false);
    std::string err;
    if (!engine_open(console_options(argc, argv, &scr), &err) && !engine_refusal().empty()) {
        scr.print_error("Trevalo: " + err);
        engine_close();
        return RUN_NO_RESULT;
    }
    // Beside a running monitor, the monitor runs it: no two processes write
    // the store or the statistics.
    int forwarded = 0;
    if (ui_forward_to_monitor(ui_command_named("run", {id}), &forwarded)) {
        engine_close();
        return forwarded;
    }
    log_set_window_hook(print_log_line, &scr);
    run_outcome outcome = engine_run_once(id, &err);
    log_set_window_hook(nullptr, nullptr);
    if (!err.empty()) scr.print_error("Trevalo: " + err);
    engine_close();
    return outcome;
}
