// The service mode of trevalo: the engine thread connects through
// svc_enter; the service's main routine starts the monitor service, waits
// for a stop, stops the monitor again unless the session is ending, and has
// the front end close the program, whose exit sequence reports stopped.
#include <atomic>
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
    if (!svc_dispatch("trvl4", svc_main, &error)) lib_message(LIB_ERR, "Cannot start service dispatcher\n");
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
    if (!svc_register(name, svc_handler)) return;
    svc_status(SVC_START_PENDING);
    svc_status(SVC_RUNNING);
}

void svc_session_ending() {
    mode().session_ending = true;
    mode().stop_requested = true;
}
