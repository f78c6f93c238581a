// The commands on the tests from the command line: through the control
// channel of the monitor that runs on the home folder, or, when none does,
// on the store itself under the home folder's lock.
#include <cstdio>

#include "ui/console/console.h"

namespace {

void print_message(int level, const char* text) {
    std::fprintf(stderr, "trevalo: %s: %s\n", lib_level_tag(level), text);
}

// Sends c to the monitor with pid owner on home.
ui_command_result through_monitor(const std::string& home, int owner, const ui_command& c) {
    ui_command_result r;
    std::string err;
    if (ui_control_call(home, c, &r, &err)) return r;
    r = ui_command_result{};
    r.status = 1;
    r.err = "trevalo: Trevalo runs on " + home + (owner > 0 ? " (pid " + std::to_string(owner) + ")" : "") +
            " but cannot be reached: " + err + "\n";
    return r;
}

}  // namespace

bool ui_forward_to_monitor(const ui_command& c, int* status) {
    const int owner = engine_home_owner();
    if (owner == 0) return false;
    ui_command_result r = through_monitor(engine_home_folder(), owner, c);
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    *status = r.status;
    return true;
}

int ui_run_command(int argc, char** argv, const ui_command& c) {
    engine_options options;
    options.argc = argc;
    options.argv = argv;
    options.messages = print_message;
    std::string err;
    if (!engine_open(options, &err)) std::fprintf(stderr, "trevalo: %s\n", err.c_str());
    const std::string home = engine_home_folder();
    ui_command_result r;
    int owner = engine_home_owner();
    if (owner != 0) {
        r = through_monitor(home, owner, c);
    } else if (!engine_store_open(&err)) {
        // A monitor started in between.
        r = through_monitor(home, engine_home_owner(), c);
    } else {
        r = ui_command_execute(c);
        if (!engine_store_close(r.changed, &err)) {
            r.err += "trevalo: " + err + "\n";
            r.status = 1;
        }
    }
    engine_close();
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    return r.status;
}
