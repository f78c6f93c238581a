// The service mode of trevalo: the engine thread connects through
// svc_enter; the service's main routine starts the monitor service, waits
// for a stop, stops the monitor again unless the session is ending, and has
// the front end close the program, whose exit sequence reports stopped.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "lib/lib.h"
#include "service/service.h"

namespace {
constexpr int WAIT_POLL_MS = 10;
constexpr int MAIN_STEP_MS = 500;
constexpr const char* MONITOR_SERVICE = "trvlmon";

// Single words written by one side and polled by the other. Lives as long
// as the process: the layer's threads may outlive main.
struct mode_state {
    std::atomic<bool> waiting{true};
    std::atomic<int> dispatch_error{SVC_OK};
    std::string dispatch_refusal;  // under hooks_mu
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> session_ending{false};
    std::mutex hooks_mu;
    svc_mode_hooks hooks;
};
mode_state& mode() {
    static mode_state* m = new mode_state;
    return *m;
}

void svc_handler(int control) {
    switch (control) {
    case 1:
    case 5:
        lib_message(LIB_INFO, "Service stop or shutdown requested\n");
        svc_status(SVC_STOP_PENDING);
        mode().stop_requested = true;
        break;
    case 2:
    case 3:
    case 4:
        lib_message(LIB_INFO, "lib: Service pause,continue or interrogate\n");
        svc_status(SVC_RUNNING);
        break;
    default:
        svc_status(SVC_RUNNING);
        break;
    }
}

svc_mode_hooks current_hooks() {
    std::lock_guard<std::mutex> guard(mode().hooks_mu);
    return mode().hooks;
}

void svc_main() {
    mode_state& m = mode();
    m.waiting = false;
    std::string text;
    svc_start(MONITOR_SERVICE, &text);
    svc_mode_hooks hooks = current_hooks();
    while (!m.stop_requested) {
        sleep_ms(MAIN_STEP_MS);
        if (hooks.keep_tray) hooks.keep_tray();
    }
    if (!m.session_ending) svc_stop(MONITOR_SERVICE);
    if (hooks.close_program) hooks.close_program();
}

void dispatcher_thread(void*) {
    lib_message(LIB_INFO, "Start service dispatcher");
    int error = 0;
    if (!svc_dispatch("trvl4", svc_main, &error)) {
        lib_message(LIB_ERR, "Cannot start service dispatcher\n");
        std::lock_guard<std::mutex> guard(mode().hooks_mu);
        mode().dispatch_refusal = svc_refusal();
        mode().dispatch_error = error;
    }
    mode().waiting = false;
}

}  // namespace

void svc_enter(const char* name, const svc_mode_hooks& hooks) {
    mode_state& m = mode();
    {
        std::lock_guard<std::mutex> guard(m.hooks_mu);
        m.hooks = hooks;
    }
    thread_holder* dispatcher = thread_start(dispatcher_thread, nullptr);
    if (!dispatcher) return;
    thread_forget(&dispatcher);
    while (m.waiting) sleep_ms(WAIT_POLL_MS);
    if (!svc_register(name, svc_handler)) {
        // Started by the layer but not connected to it: running on would
        // leave a monitor on the service's store that nobody manages.
        if (svc_started_by_layer()) {
            std::string why;
            {
                std::lock_guard<std::mutex> guard(m.hooks_mu);
                why = m.dispatch_error == SVC_ERR_UNTRUSTED ? m.dispatch_refusal : svc_error_text(m.dispatch_error);
            }
            std::fprintf(stderr, "trevalo: started as a service but cannot connect to the service layer: %s\n",
                         why.c_str());
            lib_message(LIB_ERR, "svc: cannot connect to the service layer: %s\n", why.c_str());
            _exit(1);
        }
        return;
    }
    svc_status(SVC_START_PENDING);
    svc_status(SVC_RUNNING);
}

void svc_session_ending() {
    mode().session_ending = true;
    mode().stop_requested = true;
    // The session's end concerns the monitor too, which then starts this
    // service again: a hang-up sent to trevalo alone leads to a restart.
    if (svc_service_mode()) svc_signal(MONITOR_SERVICE, SIGHUP);
}
