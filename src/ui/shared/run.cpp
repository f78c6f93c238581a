// One run of the engine under a front end, from its start to the end of
// its exit.
#include <syslog.h>

#include <atomic>

#include "metrics/metrics.h"
#include "ui/shared/shared.h"

namespace {
// Set once the exit has begun, by the run or by the front end's own exit.
std::atomic<bool> exit_begun{false};

void report(const std::function<void(const std::string&)>& to, const std::string& text) {
    if (to) to(text);
}
}  // namespace

bool ui_run_start(const engine_options& options, const ui_run_hooks& hooks) {
    exit_begun = false;
    std::string err;
    bool opened = engine_open(options, &err);
    // Settings or a home folder another user could change: nothing is read
    // or run. A service's own output goes nowhere: the system log has it.
    if (!engine_refusal().empty()) {
        if (ui_started_as_service()) syslog(LOG_ERR, "trevalo: %s", err.c_str());
        report(hooks.refused ? hooks.refused : hooks.print_error, "Trevalo: " + err);
        engine_close();
        return false;
    }
    if (!opened) report(hooks.print_error, "Trevalo: " + err);
    // A second monitor on the same home folder would run every test twice
    // and overwrite the first one's store when it exits.
    if (!engine_claim_home(&err)) {
        if (hooks.home_taken) hooks.home_taken(err);
        else report(hooks.print_error, err);
        engine_close();
        return false;
    }
    if (hooks.opened) hooks.opened();
    if (!engine_start(&err)) {
        report(hooks.print_error, "Trevalo: " + err);
        engine_close();
        return false;
    }
    // Without the control channel the monitor runs on; the command line
    // then says it cannot reach it.
    if (!ui_control_start(&err)) report(hooks.print_error, "Trevalo: " + err);
    // Without the endpoint the monitor runs on; the reason goes to the log,
    // and to the status bar, where the user of the window sees it.
    if (!metrics_start(&err)) {
        report(hooks.print_error, "Trevalo: " + err);
        report(hooks.status, err);
    } else if (metrics_port() != 0)
        report(hooks.print, "Metrics at port " + std::to_string(metrics_port()) + ", GET /metrics");
    return true;
}

void ui_run_begin_exit(const ui_run_hooks& hooks) {
    exit_begun = true;
    metrics_stop();
    ui_control_stop();
    engine_request_exit();
    report(hooks.status, "Exiting - Waiting for remaining tests complete.");
}

bool ui_run_finished(const ui_run_hooks& hooks, int* status) {
    std::string err;
    if (!engine_finished(&err)) return false;
    if (!err.empty()) {
        report(hooks.print_error, "Trevalo: " + err);
        *status = 1;
    }
    return true;
}

int ui_run_end(int status) {
    ui_control_finish();
    ui_service_stopped();
    engine_close();
    return status;
}

int ui_run(const engine_options& options, const ui_run_hooks& hooks) {
    if (!ui_run_start(options, hooks)) return 1;
    int status = hooks.wait_for_exit ? hooks.wait_for_exit() : 0;
    // A front end that has begun the exit itself has, as a rule, also seen
    // the engine finish: the engine then answers at once.
    if (!exit_begun) ui_run_begin_exit(hooks);
    while (!ui_run_finished(hooks, &status))
        if (hooks.finishing_tick) hooks.finishing_tick();
    return ui_run_end(status);
}
