// trevalo: the monitor program. With a display it starts the windowed
// monitor beside it; without one, or with --headless, it runs the engine with
// the console front end.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/console/console.h"

namespace {

constexpr int EXIT_USAGE = 64;

void print_usage(FILE* to) {
    std::fputs(
        "usage: trevalo [-conf=PATH] [--headless | --run ID | --help]\n"
        "       trevalo check-script FILE\n"
        "  -conf=PATH  read and save the settings in PATH instead of trevalo.ini\n"
        "              in the settings folder (first argument only)\n"
        "  (none)      open the window when a display is present (DISPLAY or\n"
        "              WAYLAND_DISPLAY set), else run the console monitor\n"
        "  --headless  run the console monitor: status and\n"
        "              row changes on standard output, messages on standard error;\n"
        "              SIGINT, SIGTERM or SIGHUP waits for running tests, saves\n"
        "              and exits\n"
        "  --run ID    run the test with that id once in the foreground, printing\n"
        "              its log; exit status 0 passed, 1 failed, 2 nothing\n"
        "              counted (aborted), 3 no such test\n"
        "  --help      show this text\n"
        "  check-script FILE  check the script in FILE as a custom-script test's\n"
        "              would be checked; exit status 0 when it loads, 1 with its\n"
        "              problems (FILE:LINE: text) on standard error\n",
        to);
}

// A test id: decimal digits only, within int.
bool parse_id(const char* text, int* id) {
    if (!text || !*text) return false;
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 2147483647LL) return false;
    }
    *id = static_cast<int>(v);
    return true;
}

// Replaces this process by trevalo-window from the same folder, with the
// same arguments; returns only when that program cannot be started.
void exec_window(char** argv) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "trevalo-window";
    execv(path.c_str(), argv);
    std::fprintf(stderr, "trevalo: the window could not start (%s); running the console monitor\n", path.c_str());
}

bool display_present() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
    int first = argc > 1 && strncasecmp(argv[1], "-conf=", 6) == 0 ? 2 : 1;
    if (argc > first && std::strcmp(argv[first], "check-script") == 0) {
        if (argc != first + 2) {
            std::fputs("trevalo: check-script needs one file\n", stderr);
            print_usage(stderr);
            return EXIT_USAGE;
        }
        return ui_check_script(argv[first + 1]);
    }
    bool run_once = false;
    bool headless = false;
    int id = 0;
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--run") == 0) {
            if (i + 1 >= argc || !parse_id(argv[i + 1], &id)) {
                std::fputs("trevalo: --run needs a test id (a number)\n", stderr);
                print_usage(stderr);
                return EXIT_USAGE;
            }
            run_once = true;
            ++i;
        }
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
        // Other arguments are ignored, as they always were.
    }
    if (!run_once && !headless && display_present()) exec_window(argv);

    return run_once ? ui_run_once(argc, argv, id) : ui_run_headless(argc, argv);
}
