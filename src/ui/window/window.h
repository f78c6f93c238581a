// The windowed front end of trevalo (Qt 6 Widgets): the main window with the
// list of tests, its menus, tool bar, status bar and tray icon, and the test
// dialog. A program of its own, so that the console monitor, --run and the
// service never link Qt.
#pragma once

#include <functional>

struct window_options {
    // Running as the service: the exit items read "Shutdown Trevalo Service"
    // and the window starts minimised.
    bool service_mode = false;
    // In service mode, what the exit items do (ask the service manager to
    // stop the service); when unset they exit as outside service mode.
    std::function<void()> stop_service;
    // The user's session is ending (after the exit has been started).
    std::function<void()> session_ending;
};

// Runs the window and the engine until File > Exit has stopped the engine
// and everything was saved. Call from the main thread before any other
// thread starts. Returns the exit status: 0, or 1 when the engine could not
// start or something could not be saved.
int ui_run_window(int argc, char** argv, const window_options& options);
