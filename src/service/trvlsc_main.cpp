// trvlsc: the operator's tool for the services of the service layer, and
// what init runs at system start and shutdown.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/lib.h"
#include "service/service.h"

namespace {
// Kept apart from 1, which stands for a command that was understood but failed; a script can tell
// a mistyped call from a service in trouble.
constexpr int EXIT_USAGE = 64;
constexpr int RUNNING_WAIT_MS = 30000;
// Counted anew for each service waited for, so a shutdown with two services that hang can take up
// to about 240 seconds.
constexpr int SHUTDOWN_WAIT_MS = 120000;

void print_usage(FILE* to) {
    std::fputs(
        "usage: trvlsc start|stop|pause|continue|status NAME\n"
        "       trvlsc list | boot | shutdown | logoff\n"
        "  start NAME     start the service; returns once it has connected\n"
        "  stop NAME      stop it and wait (at most 60 s) until it has ended\n"
        "  pause NAME, continue NAME   send that control\n"
        "  status NAME    show its record and state; exit status 0 running,\n"
        "                 3 stopped, 1 not installed\n"
        "  list           every installed service and its state\n"
        "  boot           start every automatic service (at system start)\n"
        "  shutdown       send every running service the shutdown control and\n"
        "                 wait until they have ended (at system shutdown)\n"
        "  logoff         tell every running service the session ends (SIGHUP\n"
        "                 to the process that holds the service's lock)\n"
        "The services live in $TREVALO_SVC_ROOT (default /var/lib/trevalo/services).\n",
        to);
}

// Callers ask for a name only while info.running is set and print "stopped" otherwise, whatever
// state holds. "stopped" can still come from here, for a service that has reported its stop but
// whose process has not ended.
const char* state_name(int state) {
    switch (state) {
    case SVC_STOPPED: return "stopped";
    case SVC_START_PENDING: return "start pending";
    case SVC_STOP_PENDING: return "stop pending";
    case SVC_RUNNING: return "running";
    default: return "unknown";
    }
}

// The reason of a failed call: the refusal when the layer did not trust a
// file, else the error's text.
void report_error(const std::string& name, int error) {
    std::string why = svc_refusal();
    std::fprintf(stderr, "trvlsc: %s: %s\n", name.c_str(), why.empty() ? svc_error_text(error).c_str() : why.c_str());
}

// A service folder that is refused: says why; true when it was.
bool folder_refused() {
    // svc_list returns names and no error, so this is how a caller tells a refused folder from one
    // without services.
    if (svc_refusal().empty()) return false;
    std::fprintf(stderr, "trvlsc: %s\n", svc_refusal().c_str());
    return true;
}

// The exit status follows info.running and not the reported state: a service still in "start
// pending" or "stop pending" gives 0.
int show_status(const char* name) {
    svc_info info;
    int error = 0;
    if (!svc_query(name, &info, &error)) {
        report_error(name, error);
        return 1;
    }
    std::printf("%s (%s): %s", info.name.c_str(), info.display.c_str(),
                info.running ? state_name(info.state) : "stopped");
    if (info.running) std::printf(", pid %d, check point %d, wait hint %d ms", info.pid, info.check_point, info.wait_hint);
    if (info.path.empty()) {
        std::printf("\n  (its record is its owner's alone)\n");  // another user asks
        return info.running ? 0 : 3;
    }
    std::printf("\n  program %s\n  start %s%s\n", info.path.c_str(),
                info.start_type == SVC_AUTO_START ? "automatic" : "on demand",
                info.marked_for_delete ? ", marked for deletion" : "");
    return info.running ? 0 : 3;
}

// A service that cannot be queried costs only its own line: the rest are still listed, and the
// exit status becomes 1.
int list_services() {
    std::vector<std::string> names = svc_list();
    if (!svc_refusal().empty()) {
        std::fprintf(stderr, "trvlsc: %s\n", svc_refusal().c_str());
        return 1;
    }
    int status = 0;
    for (const std::string& name : names) {
        svc_info info;
        int error = 0;
        if (!svc_query(name.c_str(), &info, &error)) {
            report_error(name, error);
            status = 1;
            continue;
        }
        // The longest state name, "start pending", has 13 characters and so fits the column of 14.
        std::printf("%-16s %-14s %s\n", name.c_str(), info.running ? state_name(info.state) : "stopped",
                    info.path.empty()                  ? ""
                    : info.start_type == SVC_AUTO_START ? "automatic"
                                                        : "on demand");
    }
    return status;
}

// Asks every 50 ms until done holds. The query comes before the clock is read, so the service is
// asked at least once, and once more after the time has run out, before the answer is false.
bool wait_until(const std::string& name, bool (*done)(const svc_info&), int ms) {
    int64_t end = tick_ms() + ms;
    for (;;) {
        svc_info info;
        int error = 0;
        // A failed query ends the wait as well, so true means there is nothing left to wait for,
        // not that done was met.
        if (!svc_query(name.c_str(), &info, &error) || done(info)) return true;
        if (tick_ms() > end) return false;
        sleep_ms(50);
    }
}

// Starts every automatic service that is not running and waits until each
// reports running, so that what comes after the boot finds them up.
int boot() {
    int status = 0;
    std::vector<std::string> names = svc_list();
    // No return here, unlike in shutdown_all and logoff_all: that would skip the readiness message
    // at the end, which a notify unit waits for.
    if (folder_refused()) status = 1;
    for (const std::string& name : names) {
        svc_info info;
        int error = 0;
        if (!svc_query(name.c_str(), &info, &error)) {
            report_error(name, error);
            status = 1;
            continue;
        }
        if (info.start_type != SVC_AUTO_START || info.running || info.marked_for_delete) continue;
        std::string text;
        if (!svc_start(name.c_str(), &text)) {
            std::fputs(text.c_str(), stderr);
            status = 1;
            continue;
        }
        // A service that has already ended also finishes the wait; otherwise one that dies early
        // would hold up the boot for the full 30 seconds. Running out of time only prints a
        // message and leaves the exit status alone.
        if (!wait_until(name, [](const svc_info& i) { return !i.running || i.state == SVC_RUNNING; }, RUNNING_WAIT_MS))
            std::fprintf(stderr, "trvlsc: %s has not reported running yet\n", name.c_str());
    }
    // Under a systemd unit of Type=notify: the boot is done.
    svc_notify_init("READY=1");
    return status;
}

// Sends the control to all services before waiting for the first, so they end side by side: three
// that need 20 seconds each can be done in about 20, not 60.
int shutdown_all() {
    std::vector<std::string> running;
    std::vector<std::string> names = svc_list();
    if (folder_refused()) return 1;
    for (const std::string& name : names) {
        int rc = svc_control(name.c_str(), SVC_CONTROL_SHUTDOWN);
        // A service that cannot accept the control may already be stopping, as serve_control
        // answers in that state. Its process is still there, so it is waited for too.
        if (rc == SVC_OK || rc == SVC_ERR_CANNOT_ACCEPT_CONTROL) running.push_back(name);
    }
    int status = 0;
    for (const std::string& name : running) {
        // Waits for the end of running, not for the stopped state, which a service reports while
        // its process is still alive.
        if (!wait_until(name, [](const svc_info& i) { return !i.running; }, SHUTDOWN_WAIT_MS)) {
            std::fprintf(stderr, "trvlsc: %s has not ended\n", name.c_str());
            status = 1;
        }
    }
    return status;
}

// The hang-up reaches the process that holds each service's lock, whatever
// a status file names.
int logoff_all() {
    std::vector<std::string> names = svc_list();
    if (folder_refused()) return 1;
    int status = 0;
    for (const std::string& name : names) {
        int rc = svc_signal(name.c_str(), SIGHUP);
        // A service that is not active has no process to tell, so that result is no failure.
        if (rc != SVC_OK && rc != SVC_ERR_NOT_ACTIVE) {
            report_error(name, rc);
            status = 1;
        }
    }
    return status;
}

int send_control(const char* name, int control) {
    int rc = svc_control(name, control);
    if (rc == SVC_OK) return 0;
    report_error(name, rc);
    return 1;
}

}  // namespace

// The commands without a name are matched before the argument count is checked, so further
// arguments to them are ignored; the others need exactly one name.
int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        print_usage(stdout);
        return 0;
    }
    if (command == "list") return list_services();
    if (command == "boot") return boot();
    if (command == "shutdown") return shutdown_all();
    if (command == "logoff") return logoff_all();
    if (argc != 3) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    const char* name = argv[2];
    if (command == "start") {
        std::string text;
        if (svc_start(name, &text)) return 0;
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    if (command == "stop") {
        if (svc_stop(name)) return 0;
        // svc_stop only says yes or no, so the refusal is asked for separately; without one, "not
        // running" and "did not stop" share a message.
        if (!svc_refusal().empty()) std::fprintf(stderr, "trvlsc: %s\n", svc_refusal().c_str());
        else std::fprintf(stderr, "trvlsc: %s was not running or did not stop\n", name);
        return 1;
    }
    if (command == "pause") return send_control(name, SVC_CONTROL_PAUSE);
    if (command == "continue") return send_control(name, SVC_CONTROL_CONTINUE);
    if (command == "status") return show_status(name);
    // Reached by an unknown command followed by one argument; with any other count the check above
    // has already answered.
    print_usage(stderr);
    return EXIT_USAGE;
}
