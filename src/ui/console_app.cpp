// The console front end's programs: start-up, the console monitor and a
// single run of one test in the foreground.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "channel/channel.h"
#include "ping/ping.h"
#include "ui/ui.h"

namespace {
constexpr int CLOSE_TICK_MS = 100;

std::string date_now() { return cfg_date_text(tst_now()); }

// Log-window lines of a foreground run go to standard output.
void print_log_line(void* context, const char* line) { static_cast<console_screen*>(context)->print(line); }
}  // namespace

bool ui_startup(int argc, char** argv) {
    crash_install_handler();
    bool loaded = cfg_startup(argc, argv);
    crash_set_folder(cfg_get("HOMEDIR"));
    scr_set_date_formatter(date_now);
    tst_set_computername();
    tst_register_commands();
    tst_set_sound_player(tst_command_sound_player);
    return loaded;
}

int ui_run_headless() {
    // Every thread inherits the blocked signals; only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    console_screen scr(stdout, stderr);
    tst_set_screen(&scr);
    scr.print("Trevalo console monitor; settings " + cfg_file_path() + ", home folder " + cfg_get("HOMEDIR"));
    if (!tst_engine_start()) {
        scr.print_error("Trevalo: the engine could not start");
        tst_set_screen(nullptr);
        return 1;
    }

    int sig = 0;
    sigwait(&signals, &sig);

    // File > Exit: the engine finishes the runs in progress and starts no
    // other; further signals stay blocked meanwhile.
    tst_request_stop();
    scr.set_status_text(PANEL_MESSAGE, "Exiting - Waiting for remaining tests complete.");
    while (tst_stop_state() != -1) sleep_ms(CLOSE_TICK_MS);
    ping_stop();

    int status = 0;
    if (!tst_save()) status = 1;
    if (!cfg_save()) {
        scr.print_error("Trevalo: the settings could not be saved to " + cfg_file_path());
        status = 1;
    }
    tst_free_all();
    tst_set_screen(nullptr);
    return status;
}

int ui_run_once(int id) {
    console_screen scr(stdout, stderr, false);
    tst_set_screen(&scr);
    tst_engine_prepare();
    tst_install_load_hooks();
    tst_load();

    int status = 3;
    test_rec* test = tst_find(id);
    if (!test) {
        scr.print_error("Trevalo: no test has the id " + std::to_string(id));
    } else {
        log_set_window_hook(print_log_line, &scr);
        int good = test->good_recent, bad = test->bad_recent;
        test->status = TST_RUNNING;
        test->run_started = tst_now();
        test->live_log = 1;
        tcp_new(&test->channel);
        tst_run(test);
        if (test->channel) {
            tcp_set_exit(test->channel);
            tcp_free(&test->channel);
        }
        log_set_window_hook(nullptr, nullptr);
        status = test->good_recent > good ? 0 : test->bad_recent > bad ? 1 : 2;
        if (!tst_save()) scr.print_error("Trevalo: the test store could not be saved");
    }
    ping_stop();
    tst_free_all();
    tst_set_screen(nullptr);
    return status;
}
