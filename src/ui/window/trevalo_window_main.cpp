// trevalo-window: the monitor with its window. trevalo starts it when a
// display is present.
#include "ui/shared/shared.h"
#include "ui/window/window.h"

int main(int argc, char** argv) {
    window_options options;
    // Started by the service layer: Exit stops the service through it, and
    // the exit then comes back from the layer.
    if (ui_started_as_service()) {
        options.service_mode = true;
        options.stop_service = ui_service_request_exit;
    }
    options.session_ending = ui_session_ending;
    return ui_run_window(argc, argv, options);
}
