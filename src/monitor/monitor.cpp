// The monitor service program: installation and removal of both services,
// and the service itself, which starts "trevalo" again after a logoff.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/lib.h"
#include "monitor/monitor.h"
#include "service/service.h"

namespace {
constexpr const char* MONITOR = "trvlmon";
constexpr const char* MAIN_SERVICE = "trevalo";
constexpr int REGISTER_DELAY_MS = 4000;
constexpr int LOOP_STEP_MS = 1000;
constexpr unsigned RESTART_EVERY_STEPS = 60;
constexpr int MAIN_STEP_MS = 500;
#ifdef TREVALO_SANITIZED
constexpr size_t DISPATCHER_STACK = 256 * 1024;  // the sanitizers' frames are larger
#else
constexpr size_t DISPATCHER_STACK = 30000;
#endif

// Single words written by one thread (or the signal handler) and polled by
// another.
std::atomic<bool> restart_pending{false};  // lock-free: safe in a signal handler
std::atomic<bool> stop_requested{false};
std::atomic<int> dispatch_error{SVC_OK};
std::mutex refusal_mu;
std::string dispatch_refusal;  // under refusal_mu

// The logoff event: the session ends, and "trevalo" with it; start it again.
void on_logoff(int) { restart_pending = true; }

void handler(int control) {
    if (control == 1 || control == 5) {
        svc_status(SVC_STOP_PENDING);
        stop_requested = true;
    } else {
        svc_status(SVC_RUNNING);
    }
}

void service_main() {
    while (!stop_requested) sleep_ms(MAIN_STEP_MS);
    svc_status(SVC_STOPPED);
    std::fflush(nullptr);
    _exit(0);  // the main loop is not told; the end of the process stops it
}

void* dispatcher(void*) {
    int error = 0;
    if (!svc_dispatch(MONITOR, service_main, &error)) {
        {
            std::lock_guard<std::mutex> guard(refusal_mu);
            dispatch_refusal = svc_refusal();
        }
        dispatch_error = error;
        lib_message(LIB_ERR, "Cannot start service dispatcher\n");
        if (error == SVC_ERR_INVALID_DATA) lib_message(LIB_ERR, "Invalid Data\n");
        else if (error == SVC_ERR_ALREADY_RUNNING) lib_message(LIB_ERR, "Service Already Running\n");
        else lib_message(LIB_ERR, "Unknwon error\n");
    }
    return nullptr;
}

bool start_dispatcher() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t stack = (DISPATCHER_STACK + page - 1) / page * page;
    if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, dispatcher, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

std::string current_folder() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

std::string running_program_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return current_folder();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

mon_paths mon_install_paths(const char* argv0) {
    std::string word = argv0 ? argv0 : MONITOR;
    size_t slash = word.rfind('/');
    std::string folder, file;
    if (slash == std::string::npos) {
        // Found on PATH: the folder it was found in, not where we stand.
        folder = running_program_folder();
        file = word;
    } else {
        folder = word.substr(0, slash);  // empty: the root folder
        file = word.substr(slash + 1);
        // A service starts in "/": a relative folder would name another place.
        if (!folder.empty() && folder[0] != '/') folder = current_folder() + "/" + folder;
    }
    return {folder + "/" + file, folder + "/trevalo"};
}

int mon_install(const char* argv0, FILE* out) {
    mon_paths paths = mon_install_paths(argv0);
    std::string text;
    // A step refused for a folder or program another user could change
    // makes the whole install fail; an existing service does not.
    bool refused = false;
    std::fprintf(out, "Installing Trevalo Monitor Service as %s\n", paths.monitor.c_str());
    refused |= svc_install(MONITOR, paths.monitor.c_str(), "Trevalo Monitor", &text) == 0 || !svc_refusal().empty();
    if (!text.empty()) std::fprintf(out, "%s\n", text.c_str());
    text.clear();
    std::fprintf(out, "Installing Trevalo Service as %s\n", paths.main_program.c_str());
    refused |= svc_install(MAIN_SERVICE, paths.main_program.c_str(), "Trevalo", &text) == 0 || !svc_refusal().empty();
    if (!text.empty()) std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
    svc_set_demand(MONITOR);
    return refused ? 1 : 0;
}

int mon_uninstall() {
    // Silent, unless the service folder is not to be trusted: then each
    // step says what it refused.
    auto refused = [](bool) {
        std::string why = svc_refusal();
        if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    };
    refused(svc_stop(MONITOR));
    refused(svc_stop(MAIN_SERVICE));
    refused(svc_del(MONITOR));
    refused(svc_del(MAIN_SERVICE));
    return 0;
}

int mon_run_service() {
    struct sigaction logoff;
    std::memset(&logoff, 0, sizeof logoff);
    logoff.sa_handler = on_logoff;
    sigemptyset(&logoff.sa_mask);
    logoff.sa_flags = SA_RESTART;
    if (sigaction(SIGHUP, &logoff, nullptr) != 0) return 1;
    svc_started_by_layer();  // reads the service's name before other threads start
    if (!start_dispatcher()) return 1;
    sleep_ms(REGISTER_DELAY_MS);
    if (!svc_register(MONITOR, handler)) {
        // Started by the layer but not connected to it: say why and end
        // rather than run unmanaged. Started by hand it ends silently.
        if (svc_started_by_layer()) {
            std::lock_guard<std::mutex> guard(refusal_mu);
            std::string why = dispatch_error == SVC_ERR_UNTRUSTED ? dispatch_refusal : svc_error_text(dispatch_error);
            std::fprintf(stderr, "trvlmon: started as a service but cannot connect to the service layer: %s\n",
                         why.c_str());
        }
        return 1;
    }
    svc_status(SVC_START_PENDING);
    svc_status(SVC_RUNNING);
    unsigned restart_counter = 1;
    for (;;) {
        if (restart_pending) {
            std::string text;
            if (restart_counter % RESTART_EVERY_STEPS == 0 && svc_start(MAIN_SERVICE, &text)) restart_pending = false;
            ++restart_counter;
        }
        sleep_ms(LOOP_STEP_MS);
    }
}
