// The service-control routines both programs use: install, start, stop,
// delete and start on demand, with the texts their callers show.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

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

// The installing process's variables that place the programs' files.
std::vector<std::string> recorded_environment() {
    static const char* const kept[] = {"PATH", "HOME", "LANG", "LC_ALL", "TZ", "SystemRoot", "XDG_CONFIG_HOME",
                                       "XDG_DATA_HOME"};
    std::vector<std::string> env;
    for (char** var = environ; var && *var; ++var) {
        std::string text = *var;
        size_t eq = text.find('=');
        if (eq == std::string::npos || text.find('\n') != std::string::npos) continue;
        std::string key = text.substr(0, eq);
        bool keep = key.rfind("TREVALO_", 0) == 0 && key != SCM_ENV_NAME && key != SCM_ENV_ROOT;
        for (const char* k : kept) keep = keep || key == k;
        if (keep) env.push_back(text);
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

int create_service(const char* name, const std::string& path, const char* display) {
    std::string service = name ? name : "";
    if (!scm_valid_name(service)) return SVC_ERR_INVALID_NAME;
    std::string shown = display && *display ? display : service;
    if (path.empty() || path.size() > MAX_PATH_CHARS || path.find('\n') != std::string::npos ||
        shown.find('\n') != std::string::npos)
        return SVC_ERR_INVALID_PARAMETER;
    if (access(svc_root().c_str(), W_OK) != 0) return SVC_ERR_ACCESS_DENIED;
    scm_record existing;
    int rc = scm_open_service(service, &existing, nullptr);
    if (rc == SVC_OK) return existing.deleted ? SVC_ERR_MARKED_FOR_DELETE : SVC_ERR_EXISTS;
    if (display_taken(shown)) return SVC_ERR_DUPLICATE_DISPLAY_NAME;
    scm_record rec;
    rec.name = service;
    rec.display = shown;
    rec.path = path;
    rec.env = recorded_environment();
    return scm_write_record(rec, true);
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

// Whether process pid is gone or has ended (a zombie not yet reaped).
bool process_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' || text[paren + 2] == 'X';
}

// Launches the service and waits until its dispatcher has connected: its
// lock is held and its status names the process.
int launch_and_wait(const scm_record& rec, int lock_fd) {
    int pid = 0;
    int rc = scm_launch(rec, &pid);
    if (rc != SVC_OK) return rc;
    int64_t end = tick_ms() + START_WAIT_MS;
    while (tick_ms() < end) {
        scm_status status;
        if (scm_lock_held(lock_fd) && scm_read_status(rec.name, &status) && status.pid == pid) return SVC_OK;
        if (process_ended(pid)) return SVC_ERR_REQUEST_TIMEOUT;
        sleep_ms(10);
    }
    return SVC_ERR_REQUEST_TIMEOUT;
}

int start_service(const std::string& name, const scm_record& rec, int lock_fd) {
    if (rec.deleted) return SVC_ERR_MARKED_FOR_DELETE;
    // One start at a time per service: two starters must not both find it
    // stopped and launch it twice.
    fd_holder starting(open(scm_file(name, ".start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (starting.get() < 0) return errno == EACCES ? SVC_ERR_ACCESS_DENIED : scm_errno(errno);
    int64_t end = tick_ms() + START_WAIT_MS;
    while (flock(starting.get(), LOCK_EX | LOCK_NB) != 0) {
        if (tick_ms() > end) return SVC_ERR_REQUEST_TIMEOUT;
        sleep_ms(10);
    }
    if (scm_lock_held(lock_fd)) return SVC_ERR_ALREADY_RUNNING;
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
        *text = "Open scmanager failed\n";
        return 0;
    }
    std::string prog = program ? program : "";
    std::string path = prog.find('/') != std::string::npos ? prog : "/usr/bin/" + prog;
    int rc = create_service(name, path, display);
    if (rc != SVC_OK) *text = std::string("Creation of service failed \n") + creation_reason(rc);
    return 1;
}

bool svc_start(const char* name, std::string* text) {
    std::string unused;
    if (!text) text = &unused;
    text->clear();
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        *text = "Open scmanager failed, probably not running NT\n";
        return false;
    }
    scm_record rec;
    int lock_fd = -1;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, &lock_fd);
    fd_holder lock(lock_fd);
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
    else *text = format("StartService %s %s\n", service.c_str(), svc_error_text(rc).c_str());
    return false;
}

bool svc_stop(const char* name) {
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n");
        return false;
    }
    scm_record rec;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, nullptr);
    if (rc == SVC_ERR_ACCESS_DENIED) lib_message(LIB_ERR, "Could not start %s service, access denied\n", service.c_str());
    else if (rc == SVC_ERR_DOES_NOT_EXIST)
        lib_message(LIB_ERR, "The %s service does not exist locally, cannot stop it\n", service.c_str());
    else if (rc != SVC_OK) lib_message(LIB_ERR, "failure: OpenService %s (%d)\n", service.c_str(), rc);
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
            } else if (rc == SVC_ERR_NOT_ACTIVE) {
                stopped = done = true;
            } else if (rc != SVC_ERR_CANNOT_ACCEPT_CONTROL) {
                lib_message(LIB_ERR, "svc: service stop error : (%d)%s\n", rc, svc_error_text(rc).c_str());
                done = true;
            }
        }
    }
    if (!stopped)
        lib_message(LIB_ERR, "failure: StopService %s failed (%d)%s\n", service.c_str(), rc, svc_error_text(rc).c_str());
    return stopped;
}

bool svc_del(const char* name) {
    std::string service = name ? name : "";
    int rc = scm_open_manager(false);
    if (rc != SVC_OK && rc != SVC_ERR_DOES_NOT_EXIST) {
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n");
        return false;
    }
    scm_record rec;
    int lock_fd = -1;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, &lock_fd);
    fd_holder lock(lock_fd);
    if (rc != SVC_OK) {
        lib_message(LIB_ERR, "failure: OpenService (%d)\n", rc);
        return false;
    }
    if (rec.deleted) {
        rc = SVC_ERR_MARKED_FOR_DELETE;
    } else if (scm_lock_held(lock.get())) {
        // Running: it goes when it stops (the next look at it removes it).
        rec.deleted = true;
        rc = scm_write_record(rec, false);
    } else {
        scm_remove_service(service);
        return true;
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
        lib_message(LIB_ERR, "Open scmanager failed, probably not running NT\n");
        return false;
    }
    scm_record rec;
    if (rc == SVC_OK) rc = scm_open_service(service, &rec, nullptr);
    if (rc != SVC_OK) {
        lib_message(LIB_ERR, "failure: OpenService (%d)\n", rc);
        return false;
    }
    rec.start_type = SVC_DEMAND_START;
    rec.display = rec.name;
    rc = scm_write_record(rec, false);
    if (rc == SVC_OK) return true;
    lib_message(LIB_ERR, "failure: ChangeServiceConfig (%d)\n", rc);
    return false;
}
