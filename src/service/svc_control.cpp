// The service-control routines both programs use: install, start, stop,
// delete and start on demand, with the texts their callers show.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/lib.h"
#include "service/service_internal.h"

extern char** environ;

namespace {
constexpr int START_WAIT_MS = 30000;
constexpr int STOP_STEP_MS = 500;
constexpr int STOP_WAIT_MS = 60000;
constexpr size_t MAX_PATH_CHARS = 4095;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The installing process's values of the variables a service may see. A
// service root installs runs as root: a folder named there that another
// user could change would let that user choose what root reads and runs,
// so it is left out, with a warning in *warnings.
std::vector<std::string> recorded_environment(std::string* warnings) {
    bool as_root = geteuid() == 0;
    std::vector<std::string> env;
    for (char** var = environ; var && *var; ++var) {
        std::string text = *var;
        size_t eq = text.find('=');
        if (eq == std::string::npos || text.find('\n') != std::string::npos) continue;
        std::string key = text.substr(0, eq), value = text.substr(eq + 1);
        if (!scm_env_allowed(key)) continue;
        bool folder = key == "HOME" || key == "SystemRoot" || key.rfind("XDG_", 0) == 0;
        if (as_root && key == "PATH") {
            std::string kept;
            size_t start = 0;
            for (;;) {
                size_t colon = value.find(':', start);
                std::string entry = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                std::string why = scm_folder_changeable(entry);
                if (why.empty()) kept += (kept.empty() ? "" : ":") + entry;
                else *warnings += "Warning: PATH entry \"" + entry + "\" left out: " + why + "\n";
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (!kept.empty()) env.push_back("PATH=" + kept);
            continue;
        }
        if (as_root && folder) {
            std::string why = scm_folder_changeable(value);
            if (!why.empty()) {
                *warnings += "Warning: " + key + "=" + value + " left out: " + why + "\n";
                continue;
            }
        }
        env.push_back(text);
    }
    return env;
}

// A display name already used by another service, as its name or display name.
bool display_taken(const std::string& display) {
    for (const std::string& other : svc_list()) {
        scm_record rec;
        if (strcasecmp(other.c_str(), display.c_str()) == 0) return true;
        if (scm_read_record(other, &rec) == SVC_OK && strcasecmp(rec.display.c_str(), display.c_str()) == 0)
            return true;
    }
    return false;
}

// Whether the program at path may be recorded or run: for root, it and
// every folder on its path owned by root or the caller and writable by
// nobody else; for everyone, no link of another user on the way. A
// service runs as whoever starts it, so whoever could change the file
// could run anything as root. SVC_OK or a refusal.
int program_trusted(const std::string& path) {
    lib_path_refusal why;
    if (lib_check_path(path, lib_trust_strict(), &why)) return SVC_OK;
    return scm_refuse(why.path, why.why);
}

int create_service(const char* name, const std::string& path, const char* display, std::string* warnings) {
    std::string service = name ? name : "";
    if (!scm_valid_name(service)) return SVC_ERR_INVALID_NAME;
    if (!scm_socket_path_fits(service)) {
        scm_refuse(svc_root(), "too long a path for the control socket of " + service + " (at most " +
                                   std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " characters for " +
                                   scm_file(service, SCM_SOCK_NEW_SUFFIX) + ")");
        return SVC_ERR_INVALID_PARAMETER;
    }
    std::string shown = display && *display ? display : service;
    if (path.empty() || path.size() > MAX_PATH_CHARS || path.find('\n') != std::string::npos ||
        shown.find('\n') != std::string::npos)
        return SVC_ERR_INVALID_PARAMETER;
    if (access(svc_root().c_str(), W_OK) != 0) return SVC_ERR_ACCESS_DENIED;
    int rc = program_trusted(path);
    if (rc != SVC_OK) return rc;
    scm_record existing;
    rc = scm_open_service(service, &existing, nullptr);
    if (rc == SVC_OK) return existing.deleted ? SVC_ERR_MARKED_FOR_DELETE : SVC_ERR_EXISTS;
    if (rc == SVC_ERR_UNTRUSTED) return rc;
    if (display_taken(shown)) return SVC_ERR_DUPLICATE_DISPLAY_NAME;
    scm_record rec;
    rec.name = service;
    rec.display = shown;
    rec.path = path;
    rec.env = recorded_environment(warnings);
    return scm_write_record(rec, true);
}

// This thread's refusal as a line of its own, or nothing.
std::string refusal_line() {
    std::string why = svc_refusal();
    return why.empty() ? why : why + "\n";
}

const char* creation_reason(int error) {
    switch (error) {
    case SVC_ERR_ACCESS_DENIED: return "Access Denied\n";
    case SVC_ERR_DUPLICATE_DISPLAY_NAME: return "Dup Name\n";
    case SVC_ERR_INVALID_NAME: return "Invalid name\n";
    case SVC_ERR_INVALID_PARAMETER: return "Invalid Parameter\n";
    case SVC_ERR_EXISTS: return "Service exists\n";
    default: return "";
    }
}

// Whether the process behind pidfd has ended (a zombie not yet reaped
// counts as ended).
bool process_ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// Launches the service and waits until its dispatcher has connected: its
// lock is held and its status names the process. A program that has not
// connected in time is ended, so that nothing runs that the layer does not
// manage.
int launch_and_wait(const scm_record& rec, int lock_fd) {
    int pid = 0, pidfd = -1;
    int rc = scm_launch(rec, &pid, &pidfd);
    if (rc != SVC_OK) return rc;
    fd_holder process(pidfd);
    int64_t end = tick_ms() + START_WAIT_MS;
    while (tick_ms() < end) {
        scm_status status;
        if (scm_lock_held(lock_fd) && scm_read_status(rec.name, &status) && status.pid == pid) return SVC_OK;
        if (process_ended(pidfd)) return SVC_ERR_REQUEST_TIMEOUT;
        sleep_ms(10);
    }
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    return SVC_ERR_REQUEST_TIMEOUT;
}

int start_service(const std::string& name, const scm_record& rec, int lock_fd) {
    if (rec.deleted) return SVC_ERR_MARKED_FOR_DELETE;
    // One start at a time per service: two starters must not both find it
    // stopped and launch it twice.
    int start_fd = -1;
    int rc = scm_open_trusted(scm_file(name, ".start"), O_RDWR | O_CREAT, &start_fd);
    if (rc != SVC_OK) return rc;
    fd_holder starting(start_fd);
    int64_t end = tick_ms() + START_WAIT_MS;
    while (flock(starting.get(), LOCK_EX | LOCK_NB) != 0) {
        if (tick_ms() > end) return SVC_ERR_REQUEST_TIMEOUT;
        sleep_ms(10);
    }
    if (scm_lock_held(lock_fd)) return SVC_ERR_ALREADY_RUNNING;
    // Looked at again at every start: a file replaced since the install
    // must not run. Nobody but root or the caller can change the path once
    // it passed, so the program started is the one looked at.
    rc = program_trusted(rec.path);
    if (rc != SVC_OK) return rc;
    return launch_and_wait(rec, lock_fd);
}

}  // namespace

std::string svc_error_text(int error) {
    std::string text;
    if (error >= SVC_ERR_SYSTEM) {
        text = std::strerror(error - SVC_ERR_SYSTEM);
    } else {
        switch (error) {
        case SVC_OK: text = "No error."; break;
        case SVC_ERR_ACCESS_DENIED: text = "Access denied."; break;
        case SVC_ERR_INVALID_DATA: text = "The service's record is damaged."; break;
        case SVC_ERR_INVALID_PARAMETER: text = "A parameter is not usable."; break;
        case SVC_ERR_INVALID_NAME: text = "The service name is not usable."; break;
        case SVC_ERR_REQUEST_TIMEOUT: text = "The service did not answer in time."; break;
        case SVC_ERR_ALREADY_RUNNING: text = "The service is running already."; break;
        case SVC_ERR_DOES_NOT_EXIST: text = "The service is not installed."; break;
        case SVC_ERR_CANNOT_ACCEPT_CONTROL: text = "The service cannot take controls now."; break;
        case SVC_ERR_NOT_ACTIVE: text = "The service is not running."; break;
        case SVC_ERR_NO_CONTROLLER: text = "The process was not started as a service."; break;
        case SVC_ERR_MARKED_FOR_DELETE: text = "The service is marked for deletion."; break;
        case SVC_ERR_EXISTS: text = "The service exists already."; break;
        case SVC_ERR_DUPLICATE_DISPLAY_NAME: text = "The display name is in use."; break;
        default: text = "Error " + std::to_string(error) + "."; break;
        }
    }
    size_t cut = text.find_first_of("\r\n");
    if (cut != std::string::npos) text.resize(cut);
    if (text.size() > 100) text.resize(100);
    return text;
}

int svc_install(const char* name, const char* program, const char* display, std::string* text) {
    std::string unused;
    if (!text) text = &unused;
    text->clear();
    if (scm_open_manager(true) != SVC_OK) {
        *text = "Open scmanager failed\n" + refusal_line();
        return 0;
    }
    std::string prog = program ? program : "";
    std::string path = prog.find('/') != std::string::npos ? prog : "/usr/bin/" + prog;
    std::string warnings;
    int rc = create_service(name, path, display, &warnings);
    if (rc != SVC_OK) *text = std::string("Creation of service failed \n") + creation_reason(rc) + refusal_line();
    else *text = warnings;
    return 1;
}

bool svc_start(const char* name, std::string* text) {
    std::string unused;
    if (!text) text = &unused;
    text->clear();
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        *text = "Open scmanager failed, probably not running NT\n" + refusal_line();
        return false;
    }
    scm_record rec;
    int lock_fd = -1;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, &lock_fd);
    fd_holder lock(lock_fd);
    if (rc == SVC_ERR_UNTRUSTED) {
        *text = format("Could not start %s service, ", service.c_str()) + refusal_line();
        return false;
    }
    if (rc == SVC_ERR_ACCESS_DENIED) {
        *text = format("Could not start %s service, access denied\n", service.c_str());
        return false;
    }
    if (rc == SVC_ERR_DOES_NOT_EXIST) {
        *text = format("The %s service does not exist locally, cannot start it\n", service.c_str());
        return false;
    }
    if (rc != SVC_OK) {
        std::string reason = svc_error_text(rc);
        *text = format("OpenService %s (%s) %s\n", service.c_str(), reason.c_str(), reason.c_str());
        return false;
    }
    rc = start_service(service, rec, lock.get());
    if (rc == SVC_OK) return true;
    if (rc == SVC_ERR_ALREADY_RUNNING) *text = format("The %s service is running already\n", service.c_str());
    else if (rc == SVC_ERR_UNTRUSTED) *text = format("Could not start %s service, ", service.c_str()) + refusal_line();
    else *text = format("StartService %s %s\n", service.c_str(), svc_error_text(rc).c_str());
    return false;
}

bool svc_stop(const char* name) {
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n%s", refusal_line().c_str());
        return false;
    }
    scm_record rec;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, nullptr);
    if (rc == SVC_ERR_ACCESS_DENIED) lib_message(LIB_ERR, "Could not start %s service, access denied\n", service.c_str());
    else if (rc == SVC_ERR_DOES_NOT_EXIST)
        lib_message(LIB_ERR, "The %s service does not exist locally, cannot stop it\n", service.c_str());
    else if (rc != SVC_OK)
        lib_message(LIB_ERR, "failure: OpenService %s (%d)\n%s", service.c_str(), rc, refusal_line().c_str());
    if (rc != SVC_OK) return false;

    bool stopped = false;
    rc = scm_send_control(service, SVC_CONTROL_STOP);
    if (rc != SVC_OK) {
        if (rc != SVC_ERR_NOT_ACTIVE)
            lib_message(LIB_ERR, "svc: service stop error : (%d)%s\n", rc, svc_error_text(rc).c_str());
    } else {
        int64_t end = tick_ms() + STOP_WAIT_MS;
        bool done = false;
        while (!done) {
            if (tick_ms() >= end) {
                lib_message(LIB_ERR, "svc: service stop error : stop timed out\n");
                break;
            }
            sleep_ms(STOP_STEP_MS);
            rc = scm_send_control(service, SVC_CONTROL_STOP);
            if (rc == SVC_OK) {
                lib_message(LIB_ERR, "svc: service stop error : controlservice call didn't fail\n");
            } else if (rc == SVC_ERR_NOT_ACTIVE || (rc == SVC_ERR_DOES_NOT_EXIST && rec.deleted)) {
                // Marked for deletion, it is removed as soon as it has ended.
                stopped = done = true;
            } else if (rc != SVC_ERR_CANNOT_ACCEPT_CONTROL) {
                lib_message(LIB_ERR, "svc: service stop error : (%d)%s\n", rc, svc_error_text(rc).c_str());
                done = true;
            }
        }
    }
    if (!stopped)
        lib_message(LIB_ERR, "failure: StopService %s failed (%d)%s\n", service.c_str(), rc, svc_error_text(rc).c_str());
    else if (rec.deleted) {
        // The program may let go of its lock just after the last look found
        // it still held; one more look removes the record now that it ended.
        scm_record gone;
        scm_open_service(service, &gone, nullptr);
    }
    return stopped;
}

bool svc_del(const char* name) {
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n%s", refusal_line().c_str());
        return false;
    }
    scm_record rec;
    int lock_fd = -1;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, &lock_fd);
    fd_holder lock(lock_fd);
    if (rc != SVC_OK) {
        lib_message(LIB_ERR, "failure: OpenService (%d)\n%s", rc, refusal_line().c_str());
        return false;
    }
    if (rec.deleted) {
        rc = SVC_ERR_MARKED_FOR_DELETE;
    } else if (scm_remove_stopped(service, lock.get())) {
        return true;
    } else {
        // Running: it goes when it stops (the next look at it removes it).
        rec.deleted = true;
        rc = scm_write_record(rec, false);
    }
    if (rc == SVC_OK) return true;
    lib_message(LIB_ERR, "failure: DeleteService (%d)\n", rc);
    lib_message(LIB_ERR, "failure : svc_del (%d)%s\n", rc, svc_error_text(rc).c_str());
    return false;
}

bool svc_set_demand(const char* name) {
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n%s", refusal_line().c_str());
        return false;
    }
    scm_record rec;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, nullptr);
    if (rc != SVC_OK) {
        lib_message(LIB_ERR, "failure: OpenService (%d)\n%s", rc, refusal_line().c_str());
        return false;
    }
    rec.start_type = SVC_DEMAND_START;
    rec.display = rec.name;
    rc = scm_write_record(rec, false);
    if (rc == SVC_OK) return true;
    lib_message(LIB_ERR, "failure: ChangeServiceConfig (%d)\n", rc);
    return false;
}
