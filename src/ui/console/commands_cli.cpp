// The commands on the tests from the command line: through the control
// channel of the monitor that runs on the home folder, or, when none does,
// on the store itself under the home folder's lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ui/console/console.h"

namespace {

void print_message(int level, const char* text) {
    std::fprintf(stderr, "trevalo: %s: %s\n", lib_level_tag(level), text);
}

// How long a command waits for a monitor that holds the home folder to
// listen: it claims the folder first and opens its socket right after.
constexpr int kListenWaitMs = 30000;
constexpr int kListenPollMs = 50;

// Sends c to the monitor with pid owner on home. A monitor that is starting
// (the home folder is its, its socket not there yet) is waited for.
ui_command_result through_monitor(const std::string& home, int owner, const ui_command& c) {
    ui_command_result r;
    std::string err;
    bool not_listening = false;
    for (int waited = 0;; waited += kListenPollMs) {
        if (ui_control_call(home, c, &r, &err, &not_listening)) return r;
        if (!not_listening || waited >= kListenWaitMs || engine_home_owner() == 0) break;
        sleep_ms(kListenPollMs);
    }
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
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fputs(r.err.c_str(), stderr);
    *status = r.status;
    return true;
}

namespace {

// Runs c where the tests are and returns the result, printing nothing.
ui_command_result run_where_the_tests_are(int argc, char** argv, const ui_command& c) {
    engine_options options;
    options.argc = argc;
    options.argv = argv;
    options.messages = print_message;
    std::string err;
    ui_command_result r;
    if (!engine_open(options, &err)) {
        // Settings or a home folder another user could change: nothing is
        // read, and no monitor there is asked.
        if (!engine_refusal().empty()) {
            r.err = "trevalo: " + err + "\n";
            r.status = 1;
            engine_close();
            return r;
        }
        std::fprintf(stderr, "trevalo: %s\n", err.c_str());
    }
    const std::string home = engine_home_folder();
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
    return r;
}

int print(const ui_command_result& r) {
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fputs(r.err.c_str(), stderr);
    return r.status;
}

// Writes text to path whole or not at all: a file beside it, then renamed.
bool write_whole(const std::string& path, const std::string& text, std::string* err) {
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    if (ok) ok = fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        *err = path + ": " + strerror(saved);
    }
    return ok;
}

}  // namespace

int ui_run_command(int argc, char** argv, const ui_command& c) { return print(run_where_the_tests_are(argc, argv, c)); }

int ui_export_tests(int argc, char** argv, const std::string& file) {
    ui_command_result r = run_where_the_tests_are(argc, argv, ui_command_named("export"));
    if (r.status != 0 || file.empty() || file == "-") return print(r);
    std::string err;
    if (!write_whole(file, r.out, &err)) {
        std::fprintf(stderr, "trevalo: %s; nothing was exported\n", err.c_str());
        return 1;
    }
    r.out.clear();
    return print(r);
}

int ui_import_tests(int argc, char** argv, const std::string& file, bool replace) {
    std::ostringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "trevalo: %s: %s; nothing was imported\n", file.c_str(), strerror(errno));
            return 1;
        }
        text << in.rdbuf();
    }
    ui_command c = ui_command_named("import");
    c.replace = replace;
    c.input = text.str();
    if (c.input.size() > UI_CONTROL_MAX_REQUEST) {
        std::fprintf(stderr, "trevalo: %s is larger than %zu MiB; nothing was imported\n", file.c_str(),
                     UI_CONTROL_MAX_REQUEST >> 20);
        return 1;
    }
    return print(run_where_the_tests_are(argc, argv, c));
}
