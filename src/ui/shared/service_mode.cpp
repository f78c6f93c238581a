// Service mode for every front end: whether the program was started as a
// service, the engine options that connect it to the service layer, and
// Exit through the layer.
#include <thread>

#include "service/service.h"
#include "ui/shared/shared.h"

bool ui_started_as_service() { return svc_started_by_layer(); }

void ui_service_options(engine_options* options, const ui_service_hooks& hooks) {
    options->service = true;
    svc_mode_hooks mode{hooks.close_program, hooks.keep_tray};
    std::function<void()> entered = hooks.entered;
    options->engine_thread_start = [mode, entered] {
        svc_enter("trevalo", mode);
        if (svc_service_mode() && entered) entered();
    };
}

bool ui_service_mode() { return svc_service_mode(); }

void ui_service_request_exit() {
    // svc_stop waits until the service has ended, which needs the caller's
    // thread to run the exit sequence: it waits on a thread of its own.
    std::thread([] { svc_stop("trevalo"); }).detach();
}

void ui_session_ending() { svc_session_ending(); }

void ui_service_stopped() { svc_status(SVC_STOPPED); }
